// What the shell integration reads of a terminal's session model and tells it: the model itself
// belongs to the terminals, which stand on the integration.
import type { HandshakeContext, ShellCapabilities } from './shell-context.js';

/** One prompt and the command typed at it: the prompt's fields and the closing message's data. */
export interface CommandRecord {
  id: string;
  directory: string;
  machine: string;
  user: string;
  data: Record<string, string>;
  isFirstCommandOutOfViewport?: boolean;
}

/** The facts the output handlers report; each names its kind in `type`. */
export type ModelFact =
  | { type: 'titleChanged'; title: string }
  | { type: 'cwdReported'; cwd: string }
  | { type: 'commandCompleted'; command: unknown }
  | { type: 'busyChanged'; isBusy: boolean }
  | { type: 'promptReported' }
  | { type: 'untrustedSequencesIgnored'; count: number }
  | { type: 'paddingChanged' }
  | { type: 'filterBlockRequested'; range: unknown }
  | { type: 'commandHistoryRequested' }
  | { type: 'composerRequested'; seedText: string; cursorIndex: number }
  | { type: string; [field: string]: unknown };

/** Marks a prompt message read while earlier output is replayed: it rebuilds state, records nothing. */
export interface MessageOrigin {
  replayed?: boolean;
}

/** The part of the session model the shell's messages drive. */
export interface IntegrationModel {
  readonly sessionToken: string | null;
  recordUntrustedSequence(): void;
  applyHandshake(capabilities: ShellCapabilities, handshake: HandshakeContext): void;
  getCommandDuration(): number | undefined;
  popContextOnCommandEnd(): void;
  endCommand(): void;
  updateCommand(fields: Record<string, string>, origin?: MessageOrigin): void;
  updateCwd(directory: string, origin?: MessageOrigin): void;
  report(fact: ModelFact): void;
  commandStartedByShell(command?: string): void;
}

/** True for the integration's own start-up line, which is never decorated nor kept. */
export function isIntegrationBootstrap(record: Pick<CommandRecord, 'data'>): boolean {
  return (record.data['command'] ?? '').includes('shell-integration');
}
