// Snapshots loaded at start and not used yet, by terminal id; a pane that starts a new shell takes
// its own once.
import type { TerminalSnapshot } from './snapshot.js';

export class PendingSnapshots {
  private readonly map = new Map<string, TerminalSnapshot>();

  set(terminalId: string, snapshot: TerminalSnapshot): void {
    this.map.set(terminalId, snapshot);
  }

  /** Returns the snapshot and forgets it. */
  take(terminalId: string): TerminalSnapshot | undefined {
    const s = this.map.get(terminalId);
    this.map.delete(terminalId);
    return s;
  }

  peek(terminalId: string): TerminalSnapshot | undefined {
    return this.map.get(terminalId);
  }

  clear(): void {
    this.map.clear();
  }
}
