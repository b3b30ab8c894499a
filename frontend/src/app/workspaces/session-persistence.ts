// The saved session of a window: the snapshots read at start and kept for the panes that start new
// shells, the snapshots written after every save of a workspace's layout, and the commands still
// running when the window goes, recorded as aborted.
import type { PendingSnapshots } from '../terminals/pending-snapshots.js';
import { readSnapshot, type TerminalSnapshot } from '../terminals/snapshot.js';
import type { WorkspaceRepository } from './workspace-repository.js';

export const DEFAULT_SNAPSHOT_LINES = 1000;

export interface SnapshotSource {
  snapshot(limit: number): TerminalSnapshot;
  /** Records the command it runs now as aborted in the history. */
  recordRunningCommandAsAborted?(): Promise<void>;
}

export interface SessionPersistenceDeps {
  repository: Pick<WorkspaceRepository, 'getTerminalSessions' | 'saveTerminalSessions'>;
  pending: PendingSnapshots;
  /** `general.session_restore.enabled`: on unless false. */
  restoreOn(): boolean;
  /** `general.session_restore.scrollback` and `general.session_restore.max_lines`, as set. */
  scrollbackSetting(): unknown;
  maxLinesSetting(): unknown;
  terminalIds(workspaceId: string): string[];
  session(terminalId: string): SnapshotSource | undefined;
  openSessions(): Iterable<SnapshotSource>;
}

/**
 * Of a stored scrollback only its text and its colour sequences (SGR) are drawn again: a damaged
 * or edited row must not replay clipboard writes, titles, mode changes or device queries into the
 * new terminal. Other escape sequences, string sequences (OSC, DCS, APC, PM, SOS, to their end),
 * 8-bit controls and C0 controls other than tab, line feed and carriage return are dropped.
 */
export function keepTextAndColours(text: string): string {
  return text.replace(
    // eslint-disable-next-line no-control-regex
    /(\x1b\[[0-9;:]*m)|(?:\x1b\[|\x9b)[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]?|(?:\x1b[\]PX^_]|[\x90\x98\x9d\x9e\x9f])[\s\S]*?(?:\x07|\x1b\\|\x9c|$)|\x1b[\x20-\x2f]*[\x30-\x7e]?|[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]/g,
    (_all, sgr: string | undefined) => sgr ?? '',
  );
}

/** 0 without scrollback, else the configured count, else 1,000. */
export function snapshotLineCount(scrollback: unknown, maxLines: unknown): number {
  if (scrollback === false) return 0;
  if (typeof maxLines === 'number' && Number.isFinite(maxLines) && maxLines >= 0) return Math.floor(maxLines);
  return DEFAULT_SNAPSHOT_LINES;
}

/** A stored snapshot as it may be drawn; null when it does not parse or has another shape. */
export function loadSnapshot(text: string): TerminalSnapshot | null {
  const snapshot = readSnapshot(text);
  if (!snapshot) return null;
  return { ...snapshot, scrollback: snapshot.scrollback === null ? null : keepTextAndColours(snapshot.scrollback) };
}

export class SessionPersistence {
  constructor(private readonly deps: SessionPersistenceDeps) {}

  async loadPendingSnapshots(workspaceIds: readonly string[]): Promise<void> {
    if (!this.deps.restoreOn()) return;
    for (const id of workspaceIds) {
      for (const row of await this.deps.repository.getTerminalSessions(id)) {
        const snapshot = loadSnapshot(row.sessionData);
        if (snapshot) this.deps.pending.set(row.terminalId, snapshot);
      }
    }
  }

  async persistWorkspace(workspaceId: string): Promise<void> {
    if (!this.deps.restoreOn()) return;
    const lines = snapshotLineCount(this.deps.scrollbackSetting(), this.deps.maxLinesSetting());
    const entries: { terminalId: string; sessionData: string }[] = [];
    for (const terminalId of this.deps.terminalIds(workspaceId)) {
      const session = this.deps.session(terminalId);
      const snapshot = session ? session.snapshot(lines) : this.deps.pending.peek(terminalId);
      if (snapshot) entries.push({ terminalId, sessionData: JSON.stringify(snapshot) });
    }
    await this.deps.repository.saveTerminalSessions(workspaceId, entries);
  }

  forgetPendingSnapshots(): void {
    this.deps.pending.clear();
  }

  async recordAbortedCommands(): Promise<void> {
    await Promise.all([...this.deps.openSessions()].map(async (s) => s.recordRunningCommandAsAborted?.()));
  }
}
