// What side panels learn of terminals beyond the bound one: the activity feed (busy, ended, folder,
// title), the way to show a terminal or open a tab in its folder, and where a terminal is shown.
// Terminals that only a paired machine's session list knows come from the remote session lookup.
import { Observable, Subject, filter, map, merge } from 'rxjs';
import type { SessionPlacement } from '../ports/hosts.port.js';

export const FOLDER_ON_ANOTHER_MACHINE = 'The folder is on another machine';
/** Remote workspaces sort after every local one. */
export const REMOTE_POSITION_BASE = 1_000_000;

/** A terminal a paired machine lists in its session list. */
export interface RemoteSession {
  machineId: string;
  machineLabel: string;
  placement: SessionPlacement | null;
  /** The remote workspace's colour. */
  color?: string | null;
  tabColor?: string | null;
}

/** Finds terminals of paired machines (provided with the remote machines panel). */
export interface RemoteSessionLookup {
  find(terminalId: string): RemoteSession | null;
  /** Remote sessions that ended while not shown here. */
  readonly ended$: Observable<string>;
  /** Remote sessions or paired machines changed. */
  readonly changes$: Observable<unknown>;
}

/** Brings a terminal into view, wherever it runs (provided with the pane sessions across windows). */
export interface TerminalOpener {
  show(terminalId: string): Promise<void>;
}

export interface Placement {
  workspaceId: string;
  workspaceName: string;
  workspaceColor: string;
  workspacePosition: number;
  tabTitle: string;
  tabColor: string | null;
  tabIndex: number;
  machine?: string;
}

/** Where this window's grid shows a terminal. */
export interface LocalPlacements {
  placementOf(terminalId: string): Placement | null;
  /** Tabs, grids or workspaces changed. */
  readonly changes$: Observable<unknown>;
}

export class PlacementResolver {
  readonly changes$: Observable<unknown>;

  constructor(
    private readonly local: LocalPlacements,
    private readonly remote: RemoteSessionLookup | null,
    private readonly defaultColor: string,
  ) {
    this.changes$ = remote ? merge(local.changes$, remote.changes$) : local.changes$;
  }

  getPlacement(terminalId: string): Placement | null {
    const here = this.local.placementOf(terminalId);
    if (here) return here;
    const r = this.remote?.find(terminalId);
    if (!r) return null;
    const ws = r.placement?.workspace ?? null;
    const tab = r.placement?.tab ?? null;
    return {
      workspaceId: `${r.machineId}:${ws?.id ?? ''}`,
      workspaceName: ws?.name ? `${r.machineLabel}: ${ws.name}` : r.machineLabel,
      workspaceColor: r.color ?? ws?.color ?? this.defaultColor,
      workspacePosition: REMOTE_POSITION_BASE + (ws ? ws.position : REMOTE_POSITION_BASE),
      tabTitle: tab?.title || r.placement?.title || '',
      tabColor: r.tabColor ?? null,
      tabIndex: tab?.position ?? 0,
      machine: r.machineLabel,
    };
  }
}

export interface ActivityDeps {
  facts$: Observable<{ terminalId: string; fact: { type: string; [k: string]: unknown } }>;
  /** The app event "TerminalRemoved". */
  removed$: Observable<string>;
  live(terminalId: string): { directory: string; title: string } | null;
  remote: RemoteSessionLookup | null;
}

export class TerminalActivityFeed {
  readonly activity$: Observable<{ terminalId: string; isBusy: boolean }>;
  readonly terminated$: Observable<string>;
  readonly cwdChanges$: Observable<{ terminalId: string; cwd: string }>;
  readonly titleChanges$: Observable<{ terminalId: string; title: string }>;

  constructor(private readonly deps: ActivityDeps) {
    const of = (type: string) => deps.facts$.pipe(filter((f) => f.fact.type === type));
    this.activity$ = of('busyChanged').pipe(
      map((f) => ({ terminalId: f.terminalId, isBusy: f.fact['isBusy'] === true })),
    );
    this.cwdChanges$ = of('cwdReported').pipe(
      map((f) => ({ terminalId: f.terminalId, cwd: String(f.fact['cwd'] ?? '') })),
    );
    this.titleChanges$ = of('titleChanged').pipe(
      map((f) => ({ terminalId: f.terminalId, title: String(f.fact['title'] ?? '') })),
    );
    this.terminated$ = deps.remote ? merge(deps.removed$, deps.remote.ended$) : deps.removed$;
  }

  getCwd(terminalId: string): string | null {
    const live = this.deps.live(terminalId);
    if (live) return live.directory;
    return this.deps.remote?.find(terminalId)?.placement?.directory ?? null;
  }

  getTitle(terminalId: string): string | null {
    const live = this.deps.live(terminalId);
    if (live) return live.title;
    return this.deps.remote?.find(terminalId)?.placement?.title ?? null;
  }
}

export interface NavigationDeps {
  opener: TerminalOpener | null;
  /** Keeps the keyboard in the side panel until the returned release is called. */
  keepKeyboard(): () => void;
  /** The terminal's workspace, shell profile name and machine, when this window knows it. */
  terminalOf(terminalId: string): { workspaceId: string | null; shellName: string | null; host: string | null } | null;
  showWorkspace(workspaceId: string): void;
  /** Publishes "CreateTab". */
  createTab(pane: { shellName?: string; workingDir: string }): void;
  isRemote(terminalId: string): boolean;
}

export class TerminalNavigation {
  constructor(private readonly deps: NavigationDeps) {}

  async showTerminal(terminalId: string): Promise<void> {
    const release = this.deps.keepKeyboard();
    try {
      await this.deps.opener?.show(terminalId);
    } finally {
      release();
    }
  }

  async openTabAt(folder: string, terminalId: string): Promise<void> {
    const known = this.deps.terminalOf(terminalId);
    if (known?.host || this.deps.isRemote(terminalId)) throw new Error(FOLDER_ON_ANOTHER_MACHINE);
    const release = this.deps.keepKeyboard();
    try {
      if (known?.workspaceId) this.deps.showWorkspace(known.workspaceId);
      this.deps.createTab({ ...(known?.shellName ? { shellName: known.shellName } : {}), workingDir: folder });
    } finally {
      release();
    }
  }
}

/** A remote lookup that knows no machine, until the remote machines panel provides one. */
export function noRemoteSessions(): RemoteSessionLookup {
  return { find: () => null, ended$: new Subject<string>(), changes$: new Subject<unknown>() };
}
