// What a terminal's completed commands and folder changes write into the command history: not
// "cd", ":", "true", "false" or blank lines, only suggestable commands (found, with an allowed
// return code) get statistics and transitions, and a transition only within 30 minutes.
import type { ConfigTree } from '../config/config-tree.js';
import { getAt } from '../config/config-tree.js';
import type { PathAdapter } from '../shell-integration/path-adapters.js';
import type { ShellContext } from '../shell-integration/shell-context.js';
import type { HistoryDatabase, SessionCommandLogOptions } from './session-command-log.js';
import { SessionCommandLog } from './session-command-log.js';

import type { CompletedCommand, HistoryRecorder } from '../terminals/history-recorder.js';

export type { CompletedCommand, HistoryRecorder } from '../terminals/history-recorder.js';
export { NO_HISTORY } from '../terminals/history-recorder.js';

export const TRANSITION_WINDOW_MS = 1_800_000;

export interface HistorySettings {
  maxEntries: number | null;
  ignoreLeadingSpace: boolean;
  importShellHistory: boolean;
  allowedReturnCodes: number[];
  allowedReturnCodesByCommand: Record<string, number[]>;
}

const intList = (v: unknown): number[] => (Array.isArray(v) ? v.filter((x): x is number => Number.isInteger(x)) : []);

export function historySettings(config: ConfigTree | null): HistorySettings {
  const max = getAt(config, ['terminal', 'history', 'max_entries']);
  const byCommand = getAt(config, ['autocomplete', 'allowed_return_codes_by_command']);
  const perCommand: Record<string, number[]> = {};
  if (byCommand && typeof byCommand === 'object' && !Array.isArray(byCommand)) {
    for (const [k, v] of Object.entries(byCommand)) perCommand[k.toLowerCase()] = intList(v);
  }
  return {
    maxEntries: typeof max === 'number' && Number.isFinite(max) && max >= 0 ? Math.floor(max) : null,
    ignoreLeadingSpace: getAt(config, ['terminal', 'history', 'ignore_commands_with_leading_space']) === true,
    importShellHistory: getAt(config, ['terminal', 'history', 'import_shell_history']) === true,
    allowedReturnCodes: intList(getAt(config, ['autocomplete', 'allowed_return_codes'])),
    allowedReturnCodesByCommand: perCommand,
  };
}

const firstWord = (text: string) => (text.trim().split(/\s+/)[0] ?? '').toLowerCase();

export function isRecordable(
  command: string | undefined,
  settings: Pick<HistorySettings, 'ignoreLeadingSpace'>,
): boolean {
  if (!command) return false;
  if (settings.ignoreLeadingSpace && /^\s/.test(command)) return false;
  const text = command.trim();
  if (!text || text === ':' || text === 'true' || text === 'false') return false;
  return firstWord(text) !== 'cd';
}

export function isSuggestable(c: CompletedCommand, settings: HistorySettings): boolean {
  if (!c.commandExists) return false;
  const word = firstWord(c.command);
  const allowed = Object.prototype.hasOwnProperty.call(settings.allowedReturnCodesByCommand, word)
    ? settings.allowedReturnCodesByCommand[word]!
    : settings.allowedReturnCodes;
  if (allowed.length === 0) return true;
  return Number.isInteger(c.returnCode) && allowed.includes(c.returnCode);
}

/** Runs the one-time import of the shell's own history for the first qualifying terminal. */
export interface ShellHistoryImporter {
  maybeImport(log: SessionCommandLog, settings: HistorySettings): Promise<void>;
}

export interface CommandRecorderDeps {
  database: HistoryDatabase;
  /** Resolves once the database is open. */
  databaseReady: Promise<unknown>;
  config: () => ConfigTree | null;
  now?: () => number;
  importer?: ShellHistoryImporter;
  sleep?: SessionCommandLogOptions['sleep'];
}

export class CommandRecorder implements HistoryRecorder {
  private logValue: SessionCommandLog | null = null;
  private lastDirectory: string | null = null;
  private disposed = false;
  private readonly now: () => number;

  constructor(private readonly deps: CommandRecorderDeps) {
    this.now = deps.now ?? Date.now;
  }

  get log(): SessionCommandLog | null {
    return this.logValue;
  }

  private get settings(): HistorySettings {
    return historySettings(this.deps.config());
  }

  initialize(context: ShellContext, adapter: PathAdapter, terminalId: string): void {
    const log = new SessionCommandLog(this.deps.database, context, adapter, terminalId, {
      now: this.now,
      maxEntries: () => this.settings.maxEntries,
      sleep: this.deps.sleep,
    });
    this.logValue = log;
    this.deps.databaseReady.then(
      async () => {
        if (this.disposed || !(await log.open())) return;
        await this.deps.importer?.maybeImport(log, this.settings);
      },
      () => undefined,
    );
  }

  onCwdChanged(path: string): void {
    const log = this.logValue;
    if (!log || path === this.lastDirectory) return;
    this.lastDirectory = path;
    log.write((l) => l.writeDirectoryVisit(path));
  }

  onCommandExecuted(c: CompletedCommand): void {
    const log = this.logValue;
    const settings = this.settings;
    if (!log || !isRecordable(c.command, settings)) return;
    const suggestable = isSuggestable(c, settings);
    const command = c.command.trim();
    log.write((l) =>
      l.writeExecution({
        command,
        directory: c.directory,
        durationMs: c.duration,
        returnCode: c.returnCode,
        withStats: suggestable,
      }),
    );
    if (!suggestable) return;
    const now = this.now();
    const previous = log.transitionSourceCommand();
    if (previous && now - previous.at < TRANSITION_WINDOW_MS)
      log.write((l) => l.writeTransition(previous.command, command));
    log.recordExecutionForTransition(command, now);
  }

  async recordAbortedCommand(c: CompletedCommand): Promise<void> {
    const log = this.logValue;
    if (!log || !isRecordable(c.command, this.settings)) return;
    await log.writeAndAwait((l) =>
      l.writeExecution({
        command: c.command,
        directory: c.directory,
        durationMs: c.duration,
        returnCode: null,
        withStats: true,
      }),
    );
  }

  dispose(): void {
    this.disposed = true;
  }
}
