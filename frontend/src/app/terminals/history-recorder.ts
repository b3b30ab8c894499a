// What a terminal tells its command history: the history stands on the terminals and provides
// the recorder each session is given.
import type { PathAdapter } from '../shell-integration/path-adapters.js';
import type { ShellContext } from '../shell-integration/shell-context.js';

/** A command that ran, from the prompt that closed it. */
export interface CompletedCommand {
  command: string;
  duration: number;
  directory: string;
  returnCode: number;
  commandExists: boolean;
}

export interface HistoryRecorder {
  initialize(context: ShellContext, adapter: PathAdapter, terminalId: string): void;
  onCwdChanged(path: string): void;
  onCommandExecuted(completed: CompletedCommand): void;
  recordAbortedCommand(completed: CompletedCommand): Promise<void>;
  dispose?(): void;
}

/** The recorder of a terminal without history. */
export const NO_HISTORY: HistoryRecorder = {
  initialize: () => undefined,
  onCwdChanged: () => undefined,
  onCommandExecuted: () => undefined,
  recordAbortedCommand: () => Promise.resolve(),
};
