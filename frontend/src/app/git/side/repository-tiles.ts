// Which repository every terminal of the window stands in, for the repositories panel and for
// finding a terminal in a worktree's folder. Reads are automatic, so they pass the repository's
// fsmonitor hook off like every read of the git service.
import { computed, signal } from '@angular/core';
import { Observable, Subscription } from 'rxjs';
import { machineKey, type SessionEntry } from '../../terminals/side-panel-session.js';
import type { Placement } from '../../terminals/panel-terminals.js';
import type { GitAvailability } from '../git-availability.js';
import { samePath, trimmedOutput } from '../git-helpers.js';
import type { ChangeSummary } from '../git-model.js';
import { changeSummary, classifyDiscovery, parseStatus } from '../git-parsers.js';
import * as R from '../git-reads.js';
import { runGit } from '../git-run.js';

export const TILE_READ_TIMEOUT_MS = 60_000;
const NO_MONITOR = ['-c', 'core.fsmonitor=false'];

export interface RepositoryTile {
  terminalId: string;
  machine: string;
  root: string;
  branch: string | null;
  sha: string | null;
  counts: ChangeSummary;
  placement: Placement | null;
}

export interface TileTab {
  tabIndex: number;
  title: string;
  color: string | null;
  terminalIds: string[];
}

export interface TileGroup extends RepositoryTile {
  terminalIds: string[];
  tabs: TileTab[];
}

export interface TileSources {
  sessions$: Observable<readonly SessionEntry[]>;
  cwdChanges$: Observable<{ terminalId: string }>;
  activity$: Observable<{ terminalId: string; isBusy: boolean }>;
  placementChanges$: Observable<unknown>;
  placementOf(terminalId: string): Placement | null;
  focusChanged$: Observable<boolean>;
  /** The git service's explicit refreshes. */
  explicitRefreshes$: Observable<void>;
  boundTerminalId(): string | null;
  availability: GitAvailability;
}

/** Tiles sorted by tab index (unplaced last) and grouped by workspace, machine and root. */
export function groupTiles(tiles: readonly RepositoryTile[]): TileGroup[] {
  const sorted = [...tiles].sort((a, b) => (a.placement?.tabIndex ?? Infinity) - (b.placement?.tabIndex ?? Infinity));
  const groups = new Map<string, TileGroup>();
  for (const tile of sorted) {
    const id = JSON.stringify([tile.placement?.workspaceId ?? null, tile.machine, tile.root]);
    let group = groups.get(id);
    if (!group) {
      group = { ...tile, terminalIds: [], tabs: [] };
      groups.set(id, group);
    }
    group.terminalIds.push(tile.terminalId);
    if (tile.placement) {
      const p = tile.placement;
      let tab = group.tabs.find((t) => t.tabIndex === p.tabIndex);
      if (!tab) {
        tab = { tabIndex: p.tabIndex, title: p.tabTitle, color: p.tabColor, terminalIds: [] };
        group.tabs.push(tab);
      }
      tab.terminalIds.push(tile.terminalId);
    }
  }
  return [...groups.values()];
}

interface ReadSlot {
  running: Promise<void>;
  pending: boolean;
}

export class RepositoryTiles {
  private readonly byTerminal = signal<ReadonlyMap<string, RepositoryTile>>(new Map());
  readonly tiles = computed(() => groupTiles([...this.byTerminal().values()]));

  private active = false;
  private sessions = new Map<string, SessionEntry>();
  /** Machines git has run on in this activation. */
  private readonly ranOn = new Set<string>();
  private readonly reads = new Map<string, ReadSlot>();
  private readonly subscriptions = new Subscription();

  constructor(private readonly sources: TileSources) {
    this.subscriptions.add(sources.sessions$.subscribe((list) => this.onSessions(list)));
    this.subscriptions.add(sources.cwdChanges$.subscribe((c) => void this.read(c.terminalId)));
    this.subscriptions.add(sources.activity$.subscribe((a) => !a.isBusy && void this.read(a.terminalId)));
    this.subscriptions.add(sources.placementChanges$.subscribe(() => this.replace()));
    this.subscriptions.add(sources.focusChanged$.subscribe((focused) => focused && void this.readAll()));
    this.subscriptions.add(
      sources.explicitRefreshes$.subscribe(() => {
        const id = sources.boundTerminalId();
        if (id !== null) void this.read(id);
      }),
    );
  }

  dispose(): void {
    this.subscriptions.unsubscribe();
  }

  start(): Promise<void> {
    if (this.active) return Promise.resolve();
    this.active = true;
    this.ranOn.clear();
    return this.readAll();
  }

  stop(): void {
    this.active = false;
    this.byTerminal.set(new Map());
  }

  refresh(): Promise<void> {
    this.sources.availability.reset();
    return this.readAll();
  }

  /** Reads every terminal: in parallel on machines where git ran, one at a time elsewhere. */
  readAll(): Promise<void> {
    return this.readMany([...this.sessions.keys()]);
  }

  private async readMany(ids: readonly string[]): Promise<void> {
    if (!this.active) return;
    const entries = ids.map((id) => this.sessions.get(id)).filter((e): e is SessionEntry => !!e);
    const known = entries.filter((e) => e.shellContext && this.ranOn.has(machineKey(e.shellContext)));
    const others = entries.filter((e) => !known.includes(e));
    await Promise.all([
      ...known.map((e) => this.read(e.terminalId)),
      (async () => {
        for (const e of others) await this.read(e.terminalId);
      })(),
    ]);
  }

  /** One coalesced read of a terminal: a request while it runs repeats it once afterwards. */
  read(terminalId: string): Promise<void> {
    const slot = this.reads.get(terminalId);
    if (slot) {
      slot.pending = true;
      return slot.running;
    }
    const fresh: ReadSlot = { running: Promise.resolve(), pending: false };
    fresh.running = (async () => {
      try {
        do {
          fresh.pending = false;
          await this.readOnce(terminalId).catch(() => undefined);
        } while (fresh.pending);
      } finally {
        this.reads.delete(terminalId);
      }
    })();
    this.reads.set(terminalId, fresh);
    return fresh.running;
  }

  /** The first terminal of the repository at `path` on the terminal's machine, preferring its workspace. */
  knownIn(path: string, terminalId: string): string | null {
    const machine = this.machineOf(terminalId);
    if (machine === null) return null;
    const workspace = this.sources.placementOf(terminalId)?.workspaceId ?? null;
    const candidates = this.tiles().filter((g) => g.machine === machine && samePath(g.root, path));
    const group = candidates.find((g) => (g.placement?.workspaceId ?? null) === workspace) ?? candidates[0];
    return group?.terminalIds[0] ?? null;
  }

  /** Like `knownIn`, with the found terminal read again until the answer holds. */
  async terminalIn(path: string, terminalId: string): Promise<string | null> {
    let found = this.knownIn(path, terminalId);
    for (let round = 0; found !== null && round < 8; round++) {
      await this.read(found);
      const again = this.knownIn(path, terminalId);
      if (again === found) return found;
      found = again;
    }
    return found;
  }

  private machineOf(terminalId: string): string | null {
    const tile = this.byTerminal().get(terminalId);
    if (tile) return tile.machine;
    const context = this.sessions.get(terminalId)?.shellContext;
    return context ? machineKey(context) : null;
  }

  private onSessions(list: readonly SessionEntry[]): void {
    const before = this.sessions;
    this.sessions = new Map(list.map((e) => [e.terminalId, e]));
    const gone = [...this.byTerminal().keys()].filter((id) => !this.sessions.has(id));
    if (gone.length > 0) this.drop(...gone);
    void this.readMany(list.filter((e) => !before.has(e.terminalId)).map((e) => e.terminalId));
  }

  private replace(): void {
    const current = this.byTerminal();
    if (current.size === 0) return;
    const next = new Map<string, RepositoryTile>();
    for (const [id, tile] of current) next.set(id, { ...tile, placement: this.sources.placementOf(id) });
    this.byTerminal.set(next);
  }

  private drop(...ids: string[]): void {
    const current = this.byTerminal();
    if (!ids.some((id) => current.has(id))) return;
    const next = new Map(current);
    for (const id of ids) next.delete(id);
    this.byTerminal.set(next);
  }

  private async readOnce(terminalId: string): Promise<void> {
    if (!this.active) return;
    const entry = this.sessions.get(terminalId);
    const context = entry?.shellContext;
    if (!entry || !context) return;
    const machine = machineKey(context);
    const availability = this.sources.availability;
    if (availability.isMissing(machine)) return;
    const top = await runGit(entry, [...NO_MONITOR, 'rev-parse', '--show-toplevel'], TILE_READ_TIMEOUT_MS);
    if (!top) return this.drop(terminalId);
    const root = top.exitCode === 0 ? top.stdout.trim() : '';
    if (top.exitCode !== 0 && classifyDiscovery(top.exitCode, top.stderr) === 'not_installed') {
      availability.markMissing(machine);
      return this.drop(terminalId);
    }
    this.ranOn.add(machine);
    if (root === '') return this.drop(terminalId);
    const inRoot = (args: readonly string[]) => runGit(entry, R.inRoot(root, args), TILE_READ_TIMEOUT_MS);
    const [branch, sha, status] = await Promise.all([inRoot(R.HEAD_BRANCH), inRoot(R.HEAD_SHA), inRoot(R.STATUS)]);
    if (!branch || !sha || !status || status.exitCode !== 0) return this.drop(terminalId);
    if (!this.active || !this.sessions.has(terminalId)) return;
    const tile: RepositoryTile = {
      terminalId,
      machine,
      root,
      branch: trimmedOutput(branch),
      sha: trimmedOutput(sha),
      counts: changeSummary(parseStatus(status.stdout)),
      placement: this.sources.placementOf(terminalId),
    };
    const next = new Map(this.byTerminal());
    next.set(terminalId, tile);
    this.byTerminal.set(next);
  }
}
