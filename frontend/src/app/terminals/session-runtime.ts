// A terminal's run-time status and the table of its changes.
import type { OtherZelto, TerminalExit } from '../ports/pty.port.js';

export type Runtime =
  | { status: 'allocated' }
  | { status: 'starting' }
  | { status: 'running' }
  | { status: 'takenOver'; takenBy: OtherZelto }
  | { status: 'exited'; exit: TerminalExit }
  | { status: 'failed'; reason: string }
  | { status: 'closing' }
  | { status: 'closed' };

export type RuntimeEvent =
  | { kind: 'start' }
  | { kind: 'startShownElsewhere'; by: OtherZelto }
  | { kind: 'started' }
  | { kind: 'startFailed'; reason: string }
  | { kind: 'connectionGone' }
  | { kind: 'takenOver'; by: OtherZelto }
  | { kind: 'exit'; exit: TerminalExit }
  | { kind: 'retry' }
  | { kind: 'close' }
  | { kind: 'closed' };

export function isEnding(r: Runtime): boolean {
  return r.status === 'closing' || r.status === 'closed';
}

/** Failed, or exited for another reason than the shell's own exit: a new start may help. */
export function isRetryable(r: Runtime): boolean {
  return r.status === 'failed' || (r.status === 'exited' && r.exit.kind !== 'exited');
}

/** The runtime after the event, or null when the event does not apply in this status. */
export function nextRuntime(r: Runtime, e: RuntimeEvent): Runtime | null {
  switch (e.kind) {
    case 'start':
      return r.status === 'allocated' ? { status: 'starting' } : null;
    case 'startShownElsewhere':
      return r.status === 'allocated' ? { status: 'takenOver', takenBy: e.by } : null;
    case 'started':
      return r.status === 'starting' ? { status: 'running' } : null;
    case 'startFailed':
      return r.status === 'starting' ? { status: 'failed', reason: e.reason } : null;
    case 'connectionGone':
      return r.status === 'starting' ? { status: 'exited', exit: { kind: 'connectionLost' } } : null;
    case 'takenOver':
      return r.status === 'starting' || r.status === 'running' || r.status === 'takenOver'
        ? { status: 'takenOver', takenBy: e.by }
        : null;
    case 'exit':
      return isEnding(r) || r.status === 'allocated' ? null : { status: 'exited', exit: e.exit };
    case 'retry':
      return isRetryable(r) ? { status: 'starting' } : null;
    case 'close':
      return isEnding(r) ? null : { status: 'closing' };
    case 'closed':
      return r.status === 'closing' ? { status: 'closed' } : null;
  }
}
