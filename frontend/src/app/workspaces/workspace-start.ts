// What a window does with its workspaces once the database is open: look up the shells the host
// already runs, throw the saved session away when that was asked for, read and repair the saved
// workspaces, build the list with the snapshots of their terminals, open in the background the
// ones that were open, and show the active workspace.
import { reportException, type ReportOptions } from '../ground/error-report.js';
import { DEFAULT_WORKSPACE_ID, newTabId, newTerminalId } from './model/ids.js';
import { mapPaneLeaves, stripPane } from './model/pane-json.js';
import { createDefaultWorkspace, type WorkspaceRecord } from './model/workspace.js';
import type { SessionPersistence } from './session-persistence.js';
import type { ShellsFoundAtStart } from './shells-found-at-start.js';
import type { WorkspaceHost } from './workspace-host.js';
import type { StoredWorkspace, WorkspaceRepository } from './workspace-repository.js';

export interface WorkspaceStartDeps {
  shells: Pick<ShellsFoundAtStart, 'find'>;
  repository: Pick<
    WorkspaceRepository,
    'getAllWorkspaces' | 'upsertWorkspace' | 'clearRestoreData' | 'deleteTerminalSession'
  >;
  host: Pick<
    WorkspaceHost,
    'load' | 'records' | 'getActiveWorkspace' | 'activateWorkspace' | 'openInBackground' | 'carriesSession'
  >;
  /** The main window's. */
  isMain: boolean;
  marker?: { isSet(): boolean; clear(): void };
  persistence?: Pick<SessionPersistence, 'loadPendingSnapshots'>;
  report?(error: unknown, options: ReportOptions): void;
}

export interface Repair {
  workspaces: WorkspaceRecord[];
  /** Ids of the workspaces that changed. */
  changed: string[];
  /** The snapshot rows of renamed terminals: workspace id and the old terminal id. */
  staleSnapshots: [string, string][];
}

/**
 * Ids laid out twice get new ones: a tab id seen before (in this or an earlier workspace) gets a
 * new one and its grid follows; a terminal id seen before starts a new shell under a new id, and
 * its old snapshot row in that workspace goes.
 */
export function repairDuplicateIds(stored: readonly WorkspaceRecord[]): Repair {
  const tabIds = new Set<string>();
  const terminalIds = new Set<string>();
  const changed: string[] = [];
  const staleSnapshots: [string, string][] = [];
  const workspaces = stored.map((w) => {
    let touched = false;
    // per original tab id, the ids its tabs carry now, in row order
    const byOriginal = new Map<string, string[]>();
    const tabs = w.tabs.map((t) => {
      let tabId = t.tabId;
      if (tabIds.has(tabId)) {
        touched = true;
        tabId = newTabId();
      }
      tabIds.add(tabId);
      byOriginal.set(t.tabId, [...(byOriginal.get(t.tabId) ?? []), tabId]);
      return tabId === t.tabId ? t : { ...t, tabId };
    });
    // the grids follow their tabs: the k-th grid of an id belongs to the k-th tab of that id
    const gridsSeen = new Map<string, number>();
    const grids = w.grids.map((g) => {
      const k = gridsSeen.get(g.tabId) ?? 0;
      gridsSeen.set(g.tabId, k + 1);
      const tabId = byOriginal.get(g.tabId)?.[k] ?? g.tabId;
      const pane = mapPaneLeaves(g.pane, (leaf) => {
        const id = leaf.terminalId;
        if (id === undefined) return leaf;
        if (!terminalIds.has(id)) {
          terminalIds.add(id);
          return leaf;
        }
        touched = true;
        staleSnapshots.push([w.id, id]);
        const fresh = newTerminalId();
        terminalIds.add(fresh);
        return stripPane(leaf, fresh);
      });
      return tabId === g.tabId && pane === g.pane ? g : { tabId, pane };
    });
    const stacks = w.stacks.map((s) => {
      const now = s.currentTabId === undefined ? undefined : byOriginal.get(s.currentTabId)?.[0];
      return now === undefined || now === s.currentTabId ? s : { ...s, currentTabId: now };
    });
    if (!touched) return w;
    changed.push(w.id);
    return { ...w, tabs, stacks, grids };
  });
  return { workspaces, changed, staleSnapshots };
}

function stored(w: WorkspaceRecord): StoredWorkspace {
  const s: StoredWorkspace = { id: w.id, name: w.name, color: w.color, tabs: w.tabs, stacks: w.stacks, grids: w.grids };
  if (w.position !== undefined) s.position = w.position;
  return s;
}

/**
 * The shells are looked up before the panes are built, so a restored pane finds its running shell;
 * the read goes on alongside the database work. When the saved workspaces cannot be read (the
 * database did not open), that is reported and the window starts with an empty terminal area.
 */
export async function startWorkspaces(deps: WorkspaceStartDeps): Promise<void> {
  const { shells, repository, host } = deps;
  const report = deps.report ?? reportException;
  const found = shells.find();
  if (deps.isMain && deps.marker?.isSet()) {
    try {
      await repository.clearRestoreData(DEFAULT_WORKSPACE_ID);
      deps.marker.clear();
    } catch (e) {
      report(e, { source: 'WorkspaceHost', context: { operation: 'clearRestoreData' } });
    }
  }
  let list: WorkspaceRecord[] = [];
  try {
    list = await repository.getAllWorkspaces();
  } catch (e) {
    report(e, { source: 'WorkspaceHost', context: { operation: 'getAllWorkspaces' } });
    // nothing saved can be shown: the default workspace comes up without tabs, and new ones still work
    list = [
      {
        ...createDefaultWorkspace(DEFAULT_WORKSPACE_ID, ''),
        tabs: [],
        stacks: [],
        grids: [],
        isOpen: true,
        isActive: true,
      },
    ];
  }
  // a window that does not carry the session neither shows the stored default nor opens anything
  if (!host.carriesSession)
    list = list.filter((w) => w.id !== DEFAULT_WORKSPACE_ID).map((w) => ({ ...w, isOpen: false, isActive: false }));
  const repair = repairDuplicateIds(list);
  for (const w of repair.workspaces.filter((x) => repair.changed.includes(x.id))) {
    try {
      await repository.upsertWorkspace(stored(w));
    } catch (e) {
      report(e, { source: 'WorkspaceHost', context: { operation: 'repairDuplicateIds', workspaceId: w.id } });
    }
  }
  for (const [workspaceId, terminalId] of repair.staleSnapshots) {
    await repository
      .deleteTerminalSession(workspaceId, terminalId)
      .catch((e: unknown) =>
        report(e, { source: 'WorkspaceHost', context: { operation: 'deleteTerminalSession', workspaceId } }),
      );
  }
  await found;
  host.load(repair.workspaces);
  try {
    await deps.persistence?.loadPendingSnapshots(host.records.map((w) => w.id));
  } catch (e) {
    report(e, { source: 'SessionPersistence', context: { operation: 'loadPendingSnapshots' } });
  }
  for (const w of repair.workspaces) {
    if (w.isOpen && !w.isActive) await host.openInBackground(w.id);
  }
  const active = host.getActiveWorkspace();
  if (active) await host.activateWorkspace(active);
}
