// Panes of paired machines that wait for their shell: connect to the machine, then look for the
// shell there; each step is a new attempt, and the answer of an older attempt is ignored.
import { HostInfo, SessionInfo } from '../ports/hosts.port.js';
import { HostError, toHostError } from '../ports/host-error.js';

export type WaitingState =
  | { status: 'connecting' }
  | { status: 'lookingForShell' }
  | { status: 'connectFailed'; failure: HostError }
  | { status: 'noAnswer'; message: string }
  | { status: 'shellGone' };

export interface WaitingPorts {
  connect(id: string): Promise<HostInfo>;
  session(host: string, terminalId: string): Promise<SessionInfo>;
}

export interface WaitingPaneInfo {
  terminalId: string;
  host: string;
}

export type ShellFound = (session: SessionInfo, os: string) => void;

interface Entry {
  pane: WaitingPaneInfo;
  found: ShellFound | null;
  state: WaitingState;
  attempt: number;
  os: string;
}

/** Whether the pane offers a retry, and how the button reads. */
export function retryLabel(state: WaitingState): 'Connect' | 'Retry' | null {
  if (state.status === 'noAnswer') return 'Retry';
  if (state.status !== 'connectFailed' || state.failure.code === 'notPaired') return null;
  return state.failure.code === 'hungUp' ? 'Connect' : 'Retry';
}

/** The pane's line for its state, with `host` the machine's label. */
export function waitingText(state: WaitingState, host: string): { title: string; reason: string | null } {
  switch (state.status) {
    case 'connecting':
      return { title: `Connecting to ${host}…`, reason: null };
    case 'lookingForShell':
      return { title: `Looking for the shell on ${host}…`, reason: null };
    case 'connectFailed':
      return state.failure.code === 'hungUp'
        ? { title: `Not connected to ${host}`, reason: null }
        : { title: `Could not connect to ${host}`, reason: state.failure.message };
    case 'noAnswer':
      return { title: `${host} did not say whether the shell runs`, reason: state.message };
    case 'shellGone':
      return { title: `The shell no longer runs on ${host}`, reason: null };
  }
}

export class WaitingPanes {
  private readonly entries = new Map<string, Entry>();

  constructor(
    private readonly ports: WaitingPorts,
    private readonly changed: (terminalId: string, state: WaitingState | null) => void,
  ) {}

  isWaiting(terminalId: string): boolean {
    return this.entries.has(terminalId);
  }

  stateOf(terminalId: string): WaitingState | undefined {
    return this.entries.get(terminalId)?.state;
  }

  hostOf(terminalId: string): string | undefined {
    return this.entries.get(terminalId)?.pane.host;
  }

  /** Starts waiting for the pane's shell; a pane that waits already keeps its entry. */
  wait(pane: WaitingPaneInfo, found: ShellFound): void {
    if (this.entries.has(pane.terminalId)) return;
    this.entries.set(pane.terminalId, { pane, found, state: { status: 'connecting' }, attempt: 0, os: '' });
    void this.connect(pane.terminalId);
  }

  /** Shows that the pane's shell is gone; nothing opens it any more. */
  showGone(pane: WaitingPaneInfo): void {
    const entry = this.entries.get(pane.terminalId);
    if (entry) {
      entry.attempt++;
      entry.found = null;
      this.set(entry, { status: 'shellGone' });
      return;
    }
    const e: Entry = { pane, found: null, state: { status: 'shellGone' }, attempt: 0, os: '' };
    this.entries.set(pane.terminalId, e);
    this.changed(pane.terminalId, e.state);
  }

  stop(terminalId: string): void {
    if (this.entries.delete(terminalId)) this.changed(terminalId, null);
  }

  /** The pane's retry button. */
  retry(terminalId: string): void {
    const entry = this.entries.get(terminalId);
    if (entry && retryLabel(entry.state) !== null && entry.found) void this.connect(terminalId);
  }

  /** A machine connected: its panes that failed to connect try again. */
  machineConnected(machine: string): void {
    for (const e of this.entries.values()) {
      if (e.pane.host === machine && e.state.status === 'connectFailed' && e.found)
        void this.connect(e.pane.terminalId);
    }
  }

  /** Pairing was switched on: panes refused with `pairingOff` try again. */
  pairingSwitchedOn(): void {
    for (const e of this.entries.values()) {
      if (e.state.status === 'connectFailed' && e.state.failure.code === 'pairingOff' && e.found)
        void this.connect(e.pane.terminalId);
    }
  }

  /** Every waiting pane again (the labels changed). */
  refresh(): void {
    for (const e of this.entries.values()) this.changed(e.pane.terminalId, e.state);
  }

  private set(entry: Entry, state: WaitingState): void {
    entry.state = state;
    this.changed(entry.pane.terminalId, state);
  }

  private current(terminalId: string, attempt: number): Entry | undefined {
    const entry = this.entries.get(terminalId);
    return entry && entry.attempt === attempt ? entry : undefined;
  }

  private async connect(terminalId: string): Promise<void> {
    const entry = this.entries.get(terminalId);
    if (!entry) return;
    const attempt = ++entry.attempt;
    this.set(entry, { status: 'connecting' });
    let info: HostInfo;
    try {
      info = await this.ports.connect(entry.pane.host);
    } catch (e) {
      const now = this.current(terminalId, attempt);
      if (now) this.set(now, { status: 'connectFailed', failure: toHostError(e) });
      return;
    }
    const now = this.current(terminalId, attempt);
    if (!now) return;
    now.os = info.os;
    await this.look(terminalId);
  }

  private async look(terminalId: string): Promise<void> {
    const entry = this.entries.get(terminalId);
    if (!entry) return;
    const attempt = ++entry.attempt;
    this.set(entry, { status: 'lookingForShell' });
    try {
      const session = await this.ports.session(entry.pane.host, terminalId);
      const now = this.current(terminalId, attempt);
      if (!now) return;
      const found = now.found;
      this.entries.delete(terminalId);
      this.changed(terminalId, null);
      found?.(session, now.os);
    } catch (e) {
      const now = this.current(terminalId, attempt);
      if (!now) return;
      const err = toHostError(e);
      if (err.code === 'sessionNotFound') this.set(now, { status: 'shellGone' });
      else if (err.code === 'notConnected' || err.code === 'connectionLost') await this.connect(terminalId);
      else this.set(now, { status: 'noAnswer', message: err.message });
    }
  }
}
