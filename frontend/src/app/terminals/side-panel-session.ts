// What side panels see of a terminal: its binding to the panels, the session handle that runs
// programs in the terminal's context and reads its files, and the outcomes of those calls.
import type { Observable } from 'rxjs';
import type { ProcessTreeSnapshot, RunResult, TextFile } from '../ports/hosts.port.js';
import type { RunAnswers } from './command-runner.js';
import { isWslContext, type ShellContext } from '../shell-integration/shell-context.js';

export type { ShellContext } from '../shell-integration/shell-context.js';
export { isWslContext } from '../shell-integration/shell-context.js';

/** JSON of [host id or "", WSL distribution or ""]: the machine a context's files live on. */
export function machineKey(c: ShellContext): string {
  return JSON.stringify([c.host ?? '', isWslContext(c) ? (c.wslDistroName ?? '') : '']);
}

export interface SessionIdentity {
  terminalId: string;
  sessionToken: string;
}

export type RejectReason = 'unbound' | 'stale-context' | 'unknown-context' | 'starting' | 'unreachable';

export interface PanelRunRequest {
  executable: string;
  args: readonly string[];
  /** The context revision the caller saw. */
  contextRevision: number;
  timeoutMs?: number;
  stdin?: string;
  maxOutputBytes?: number;
  answers?: RunAnswers;
}

export type RunOutcome = { status: 'ran'; result: RunResult } | { status: 'rejected'; reason: RejectReason };

export type InsertOutcome =
  { status: 'inserted' } | { status: 'rejected'; reason: RejectReason | 'busy' | 'unsafe-input' };

export interface SessionFs {
  readTextFile(path: string, options?: { maxBytes?: number }): Promise<TextFile>;
  /** Null when the path has no canonical form in the context. */
  normalizePath(path: string): string | null;
  displayPath(path: string): string;
  watch$(path: string): Observable<void>;
}

/** A terminal as every panel may use it (one per registry entry). */
export interface SessionEntry {
  terminalId: string;
  /** Null while the context is not known. */
  readonly shellContext: ShellContext | null;
  readonly contextRevision: number;
  run(request: PanelRunRequest): Promise<RunOutcome>;
}

export interface SessionHandle {
  readonly identity: SessionIdentity;
  readonly mode: 'following' | 'held';
  /** Empty while unknown. */
  readonly cwd: string;
  /** Fails with "Bound session has ended." once the terminal is gone. */
  readonly shellContext: ShellContext;
  /** -1 once the terminal is gone. */
  readonly contextRevision: number;
  run(request: PanelRunRequest): Promise<RunOutcome>;
  insertInput(text: string, contextRevision: number): Promise<InsertOutcome>;
  readonly fs: SessionFs;
  processTree(): Promise<ProcessTreeSnapshot>;
  terminateProcess(processId: number): Promise<void>;
}

export type Binding =
  | { status: 'unbound' }
  | { status: 'active'; identity: SessionIdentity; mode: 'following' | 'held'; handle: SessionHandle }
  | { status: 'closing'; identity: SessionIdentity }
  | { status: 'closed'; identity: SessionIdentity };

export function sameIdentity(a: SessionIdentity, b: SessionIdentity): boolean {
  return a.terminalId === b.terminalId && a.sessionToken === b.sessionToken;
}

export function sameBinding(a: Binding, b: Binding): boolean {
  if (a.status !== b.status) return false;
  if (a.status === 'unbound' || b.status === 'unbound') return true;
  if (!sameIdentity(a.identity, b.identity)) return false;
  return a.status !== 'active' || b.status !== 'active' || a.mode === b.mode;
}
