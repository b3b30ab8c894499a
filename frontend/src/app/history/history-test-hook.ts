// The end-to-end tests' view of each terminal's shell context, directory, command records and
// facts, and of its history queries, on the page's test hook when it has one.
import type { SessionHost } from '../terminals/session-host.js';
import type { CommandRecord, ModelFact } from '../terminals/session-model.js';
import type { ShellContext } from '../shell-integration/shell-context.js';
import type { ZeltoTestHook } from '../workbench/test-hook.js';
import { CommandRecorder } from './command-recorder.js';
import type { RecentScope, SessionCommandLog } from './session-command-log.js';
import { HistoryCommandProvider, type Suggestion } from './suggest/history-suggestions.js';

export interface TerminalTestView {
  readonly context: ShellContext | null;
  readonly revision: number;
  readonly directory: string;
  readonly commands: readonly CommandRecord[];
  readonly facts: { type: string; [field: string]: unknown }[];
}

export interface HistoryTestApi {
  searchCommands(terminalId: string, query: string, cwd?: string, limit?: number): Promise<unknown[]>;
  /** The "history-command" provider's answer for a typed line (the whole line before the cursor). */
  suggestCommands(terminalId: string, input: string, cwd?: string): Promise<Suggestion[]>;
  getRecentCommands(terminalId: string, scope: RecentScope, cwd?: string): Promise<unknown[]>;
  searchDirectories(terminalId: string, fragment: string): Promise<unknown[]>;
  searchCommandPatterns(terminalId: string, query: string): Promise<unknown[]>;
  hasAnyCommands(terminalId: string): Promise<boolean | null>;
  /** `SELECT 1` through the terminal's database port: the round trip the queries are measured against. */
  selectOne(terminalId: string): Promise<unknown[]>;
}

declare module '../workbench/test-hook.js' {
  interface ZeltoTestHook {
    /** Per terminal id: its shell context, directory, commands and the facts it reported. */
    terminals?: Record<string, TerminalTestView>;
    history?: HistoryTestApi;
  }
}

const sessions = new Map<string, SessionHost>();

function logOf(terminalId: string): SessionCommandLog | null {
  const recorder = sessions.get(terminalId)?.model.historyRecorder;
  return recorder instanceof CommandRecorder ? recorder.log : null;
}

const api: HistoryTestApi = {
  searchCommands: async (id, q, cwd, limit) =>
    (await logOf(id)?.searchCommands(q, cwd ?? sessions.get(id)?.model.state.directory ?? '', limit)) ?? [],
  suggestCommands: async (id, input, cwd) => {
    const log = logOf(id);
    const context = sessions.get(id)?.model.shellContext;
    if (!log || !context) return [];
    return new HistoryCommandProvider(log).suggest({
      mode: 'command',
      beforeCursor: input,
      inputText: input,
      cursorIndex: input.length,
      query: input.trim(),
      cwd: cwd ?? sessions.get(id)?.model.state.directory ?? '',
      shellContext: context,
      terminalId: id,
      replaceStart: 0,
      replaceEnd: input.length,
    });
  },
  getRecentCommands: async (id, scope, cwd) =>
    (await logOf(id)?.getRecentCommands(scope, cwd ?? sessions.get(id)?.model.state.directory ?? '')) ?? [],
  searchDirectories: async (id, f) => (await logOf(id)?.searchDirectories(f)) ?? [],
  searchCommandPatterns: async (id, q) => (await logOf(id)?.searchCommandPatterns(q)) ?? [],
  hasAnyCommands: async (id) => (await logOf(id)?.hasAnyCommands()) ?? null,
  selectOne: async (id) => (await logOf(id)?.selectOne()) ?? [],
};

export function followTerminalInTestHook(
  target: { zeltoTest?: ZeltoTestHook },
  terminalId: string,
  session: SessionHost,
): void {
  const hook = target.zeltoTest;
  if (!hook) return;
  sessions.set(terminalId, session);
  const facts: ModelFact[] = [];
  const model = session.model;
  const view: TerminalTestView = {
    get context() {
      return model.shellContext ?? null;
    },
    get revision() {
      return model.contextRevision;
    },
    get directory() {
      return model.state.directory;
    },
    get commands() {
      return model.commands.map((c) => ({ ...c, data: { ...c.data } }));
    },
    get facts() {
      return facts.map((f) => ({ ...f }));
    },
  };
  (hook.terminals ??= {})[terminalId] = view;
  hook.history ??= api;
  session.facts$.subscribe({
    next: (f) => {
      if (f.type !== 'outputReceived') facts.push(f as ModelFact);
    },
    complete: () => {
      if (sessions.get(terminalId) === session) sessions.delete(terminalId);
    },
  });
}
