// One terminal's shell-integration session model: who the shell is (id, type, profile, machine and
// token), what its integration announced, where it is (directory, title, input line), whether a
// command runs, the unread-notification mark and the list of commands with their prompts. The
// output handlers report what they see through it as facts.
import { BehaviorSubject, Observable, Subject } from 'rxjs';
import type { ShellProfile, ShellType } from '../ports/pty.port.js';
import type { CompletedCommand, HistoryRecorder } from './history-recorder.js';
import { NO_HISTORY } from './history-recorder.js';
import { PathAdapter, renderPathForInsertion } from '../shell-integration/path-adapters.js';
import {
  ContextStack,
  HandshakeContext,
  ShellCapabilities,
  ShellContext,
  isContextChangingCommand,
  startContext,
} from '../shell-integration/shell-context.js';

export type { ShellCapabilities, ShellContext, HandshakeContext } from '../shell-integration/shell-context.js';
import type {
  CommandRecord,
  IntegrationModel,
  MessageOrigin,
  ModelFact,
} from '../shell-integration/integration-model.js';
export type { CommandRecord, MessageOrigin, ModelFact } from '../shell-integration/integration-model.js';
import { isIntegrationBootstrap } from '../shell-integration/integration-model.js';
export { isIntegrationBootstrap };

/** Which machine the terminal's shell runs on, as the host sees it. */
export interface TerminalBackend {
  os: string;
  /** The paired machine's id; absent for this machine. */
  host?: string | null;
}

export interface SessionModelState {
  terminalId: string;
  shellContext: ShellContext | null;
  /** The top context entry's revision, 0 for the start entry. */
  contextRevision: number;
  isContextKnown: boolean;
  directory: string;
  title: string;
  input: string;
  isCommandRunning: boolean;
  capabilities: ShellCapabilities | null;
  hasUnreadNotification: boolean;
  /** Counts the republications of the command records. */
  commandsRevision: number;
}

export interface SessionModelInit {
  terminalId: string;
  shellType: ShellType;
  profile: ShellProfile;
  os: string;
  host?: string | null;
}

export interface SessionModelOptions {
  /** The history of the terminal; a model without one records nothing (a read-along copy). */
  recorder?: HistoryRecorder;
  now?: () => number;
}

export const UNTRUSTED_WARNING_AT = 3;

export class SessionModel implements IntegrationModel {
  private init: SessionModelInit | null = null;
  private token: string | null = null;
  private commandList: CommandRecord[] = [];
  // How many records at the list's start came with a restored scrollback.
  private restoredCount = 0;
  private restoring = false;
  private stack: ContextStack | null = null;
  private untrusted = 0;
  private commandStart: number | null = null;
  private normalizedDirectory: string | null = null;
  private recorder: HistoryRecorder;
  private readonly now: () => number;
  private readonly facts = new Subject<ModelFact>();
  private readonly states = new BehaviorSubject<SessionModelState>({
    terminalId: '',
    shellContext: null,
    contextRevision: 0,
    isContextKnown: false,
    directory: '',
    title: '',
    input: '',
    isCommandRunning: false,
    capabilities: null,
    hasUnreadNotification: false,
    commandsRevision: 0,
  });

  readonly facts$: Observable<ModelFact> = this.facts.asObservable();
  readonly state$: Observable<SessionModelState> = this.states.asObservable();

  constructor(options: SessionModelOptions = {}) {
    this.recorder = options.recorder ?? NO_HISTORY;
    this.now = options.now ?? Date.now;
  }

  /** The terminal's history, set before `initialize`. */
  useRecorder(recorder: HistoryRecorder): void {
    this.recorder = recorder;
  }

  initialize(init: SessionModelInit): void {
    this.init = { ...init };
    const context = startContext(init.shellType, init.profile, init.os, init.host);
    this.stack = new ContextStack(context);
    this.publishContext({ terminalId: init.terminalId });
    const adapter = this.stack.pathAdapter;
    if (adapter) this.recorder.initialize(context, adapter, init.terminalId);
  }

  // --- the shell context

  get shellContext(): ShellContext | undefined {
    return this.stack?.shellContext;
  }

  get sessionCapabilities(): ShellCapabilities | undefined {
    return this.stack?.capabilities;
  }

  get contextRevision(): number {
    return this.stack?.revision ?? 0;
  }

  get isContextKnown(): boolean {
    return this.stack?.isContextKnown ?? false;
  }

  /** One known context and no nested shell: commands and folders go to the history. */
  get isInBaseContext(): boolean {
    return this.stack?.isInBaseContext ?? false;
  }

  get pathAdapter(): PathAdapter | undefined {
    return this.stack?.pathAdapter;
  }

  get historyRecorder(): HistoryRecorder {
    return this.recorder;
  }

  enterUnknownContext(): void {
    if (!this.stack) return;
    this.stack.enterUnknownContext();
    this.publishContext({});
  }

  popContextOnCommandEnd(): void {
    if (this.stack?.popContextOnCommandEnd()) this.publishContext({});
  }

  renderPathForInsertion(path: string): string | null {
    return renderPathForInsertion(this.pathAdapter, path);
  }

  // --- messages and the command lifecycle

  get untrustedCount(): number {
    return this.untrusted;
  }

  /** A message without the session's token; the third is reported, once. */
  recordUntrustedSequence(): void {
    this.untrusted++;
    if (this.untrusted === UNTRUSTED_WARNING_AT)
      this.report({ type: 'untrustedSequencesIgnored', count: this.untrusted });
  }

  /** Milliseconds since the running command started, when one runs. */
  getCommandDuration(): number | undefined {
    return this.commandStart === null ? undefined : Math.max(0, this.now() - this.commandStart);
  }

  /**
   * Enter at the prompt, or a command the window runs itself with its text. An Enter while a
   * command runs is the program's input (vim's ":q", a line for `cat`): the command runs on as it was.
   */
  startCommand(text?: string): void {
    if (this.state.isCommandRunning && text === undefined) return;
    const last =
      this.commandList.length > this.restoredCount ? this.commandList[this.commandList.length - 1] : undefined;
    const command = text ?? this.state.input.trim();
    if (last) last.data = { ...last.data, command };
    this.commandStart = this.now();
    this.patch({ input: '' });
    if (this.state.isCommandRunning) this.report({ type: 'busyChanged', isBusy: true });
    else this.setCommandRunning(true);
    if (this.stack?.depth === 1 && isContextChangingCommand(command)) this.enterUnknownContext();
  }

  /**
   * The shell began to run a line (its start message), with the line as it read it: one typed ahead
   * had no Enter at a prompt, and one typed at the prompt may have been read off the screen only in part.
   */
  commandStartedByShell(command?: string): void {
    if (!this.state.isCommandRunning) {
      this.startCommand(command ?? '');
      return;
    }
    const last =
      this.commandList.length > this.restoredCount ? this.commandList[this.commandList.length - 1] : undefined;
    if (last && command) last.data = { ...last.data, command };
  }

  endCommand(): void {
    this.commandStart = null;
    this.setCommandRunning(false);
    this.setTitle('');
  }

  /** The fields of a prompt message: the previous prompt's command completes, a new prompt opens. */
  updateCommand(fields: Record<string, string>, origin: MessageOrigin = {}): void {
    const id = fields['id'] ?? '';
    if (this.commandList.some((r) => r.id === id)) return;
    const last =
      this.commandList.length > this.restoredCount ? this.commandList[this.commandList.length - 1] : undefined;
    let completed: CompletedCommand | null = null;
    if (last) {
      last.data = { ...fields };
      const command = last.data['command'];
      if (command && last.directory) {
        completed = {
          command,
          duration: parseInt(last.data['duration'] ?? '', 10),
          directory: last.directory,
          returnCode: parseInt(last.data['returnCode'] ?? '', 10),
          commandExists: last.data['commandExists'] === 'true',
        };
      }
    }
    this.commandList.push({
      id,
      directory: fields['directory'] ?? '',
      machine: fields['machine'] ?? '',
      user: fields['user'] ?? '',
      data: {},
    });
    if (!this.isInBaseContext || origin.replayed || this.restoring || !completed) return;
    if (last && isIntegrationBootstrap(last)) return;
    this.recorder.onCommandExecuted(completed);
    this.report({ type: 'commandCompleted', command: completed });
  }

  /** The shell's reported folder: normalised where the adapter can, else kept as raw text. */
  updateCwd(directory: string, origin: MessageOrigin = {}): void {
    const adapter = this.pathAdapter;
    let normalized: string | null = null;
    if (adapter) {
      try {
        normalized = adapter.normalize(directory);
      } catch {
        normalized = null;
      }
    }
    this.setDirectory(normalized ?? directory);
    if (normalized === null || normalized === this.normalizedDirectory) return;
    this.normalizedDirectory = normalized;
    if (this.isInBaseContext && !origin.replayed && !this.restoring) this.recorder.onCwdChanged(normalized);
    let rendered: string | null = null;
    try {
      rendered = adapter!.render(normalized, { purpose: 'backend_fs' });
    } catch {
      rendered = null;
    }
    if (rendered !== null) this.report({ type: 'cwdReported', cwd: rendered });
  }

  /** At quit: the running command goes to the history as aborted, and is waited for. */
  async recordRunningCommandAsAborted(): Promise<void> {
    if (!this.state.isCommandRunning || !this.isInBaseContext) return;
    const last = this.commandList[this.commandList.length - 1];
    const command = last?.data['command'];
    if (!last || !command) return;
    await this.recorder.recordAbortedCommand({
      command,
      duration: this.getCommandDuration() ?? NaN,
      directory: last.directory,
      returnCode: NaN,
      commandExists: true,
    });
  }

  get state(): SessionModelState {
    return this.states.value;
  }

  get terminalId(): string | undefined {
    return this.init?.terminalId;
  }

  get shellType(): ShellType | undefined {
    return this.init?.shellType;
  }

  get profile(): ShellProfile | undefined {
    return this.init?.profile;
  }

  get os(): string | undefined {
    return this.init?.os;
  }

  get host(): string | null {
    return this.init?.host ?? null;
  }

  get sessionToken(): string | null {
    return this.token;
  }

  setSessionToken(token: string): void {
    this.token = token;
  }

  get capabilities(): ShellCapabilities | null {
    return this.state.capabilities;
  }

  /** What the integration announced, with the shell, machine and distribution it named. */
  applyHandshake(capabilities: ShellCapabilities, handshake: HandshakeContext): void {
    if (!this.stack) {
      this.patch({ capabilities });
      return;
    }
    this.stack.applyHandshake(capabilities, handshake, this.state.isCommandRunning);
    this.publishContext({ capabilities });
  }

  get isRestoring(): boolean {
    return this.restoring;
  }

  beginRestore(): void {
    this.restoring = true;
  }

  endRestore(): void {
    this.restoring = false;
  }

  get commands(): readonly CommandRecord[] {
    return this.commandList;
  }

  /**
   * The commands of a restored scrollback. They belong to the shell before: the new shell's first
   * prompt closes none of them, so a command that never ended there keeps no exit code and no duration.
   */
  replaceCommands(records: CommandRecord[]): void {
    this.commandList = records.map((r) => ({ ...r, data: { ...r.data } }));
    this.restoredCount = this.commandList.length;
  }

  /** The records changed in place (the out-of-view mark): published again with the state. */
  updateCommands(): void {
    this.patch({ commandsRevision: this.state.commandsRevision + 1 });
  }

  addCommand(record: CommandRecord): void {
    this.commandList.push(record);
  }

  /** The newest command whose prompt scrolled above the visible rows, when one is marked. */
  firstCommandOutOfViewport(): CommandRecord | undefined {
    return this.commandList.find((c) => c.isFirstCommandOutOfViewport);
  }

  setDirectory(directory: string): void {
    this.patch({ directory });
  }

  setTitle(title: string): void {
    if (title === this.state.title) return;
    this.patch({ title });
    this.report({ type: 'titleChanged', title });
  }

  setInput(input: string): void {
    this.patch({ input });
  }

  setCommandRunning(running: boolean): void {
    if (running === this.state.isCommandRunning) return;
    this.patch({ isCommandRunning: running });
    this.report({ type: 'busyChanged', isBusy: running });
  }

  markUnread(): void {
    this.patch({ hasUnreadNotification: true });
  }

  clearUnread(): void {
    if (this.state.hasUnreadNotification) this.patch({ hasUnreadNotification: false });
  }

  report(fact: ModelFact): void {
    if (!this.facts.closed) this.facts.next(fact);
  }

  dispose(): void {
    this.recorder.dispose?.();
    this.facts.complete();
    this.states.complete();
  }

  private publishContext(change: Partial<SessionModelState>): void {
    const stack = this.stack!;
    this.patch({
      ...change,
      shellContext: stack.shellContext ?? null,
      contextRevision: stack.revision,
      isContextKnown: stack.isContextKnown,
    });
  }

  private patch(change: Partial<SessionModelState>): void {
    if (this.states.closed) return;
    this.states.next({ ...this.states.value, ...change });
  }
}
