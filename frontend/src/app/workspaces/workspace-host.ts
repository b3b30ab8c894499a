// A window's list of workspaces and everything that changes it: switching, saving by hand and
// automatically while terminals print, closing, deleting and reordering. The tab rows and pane
// trees live elsewhere (`WorkspaceLayout`); the claims go through the window.
import { BehaviorSubject, type Observable } from 'rxjs';
import { reportException, type ReportOptions } from '../ground/error-report.js';
import { fromText } from './model/colors.js';
import { DEFAULT_WORKSPACE_ID, newStackId, newTabId, newWorkspaceId } from './model/ids.js';
import { mapPaneLeaves, stripPane } from './model/pane-json.js';
import {
  createDefaultWorkspace,
  toWorkspaceEntry,
  type GridConfig,
  type StackConfig,
  type TabConfig,
  type WorkspaceEntry,
  type WorkspaceRecord,
} from './model/workspace.js';
import * as List from './model/workspace-list-model.js';
import type { StoredWorkspace, WorkspaceRepository } from './workspace-repository.js';

/** The tab rows and pane trees of the window, by workspace id. */
export interface WorkspaceLayout {
  getGridConfigs(workspaceId: string): GridConfig[];
  getTabConfigs(workspaceId: string): TabConfig[];
  getTabStackConfigs(workspaceId: string): StackConfig[];
  restoreTabs(workspaceId: string, tabs: readonly TabConfig[], stacks: readonly StackConfig[]): void;
  restoreGridsForWorkspace(grids: readonly GridConfig[], workspaceId: string): void;
  /** Makes the workspace the active one of the tab row and of the pane trees. */
  activateWorkspace(workspaceId: string): void;
  removeWorkspaceRuntime(workspaceId: string): void;
  selectTab(tabId: string): void;
  terminalIdsForWorkspace(workspaceId: string): string[];
}

export interface WorkspaceWindow {
  readonly label: string;
  claimWorkspace(workspaceId: string): Promise<boolean>;
  releaseWorkspace(workspaceId: string): Promise<void>;
}

export interface WorkspaceNotice {
  source: string;
  header: string;
  body: string;
}

export interface WorkspaceHostDeps {
  repository: Pick<
    WorkspaceRepository,
    'upsertWorkspace' | 'saveOpenState' | 'clearRestoreData' | 'deleteWorkspace' | 'reorderWorkspaces'
  >;
  layout: WorkspaceLayout;
  window: WorkspaceWindow;
  /** `general.session_restore.enabled`: on unless false. */
  restoreEnabled(): boolean;
  notify(notice: WorkspaceNotice): void;
  report?(error: unknown, options: ReportOptions): void;
  /** The restore snapshots of the workspace's terminals, written after its layout. */
  saveTerminalSnapshots?(workspaceId: string): Promise<void>;
  /** Marks the saved session as discarded and forgets pending snapshots. */
  discardRestoreData?(): void;
}

export const AUTOSAVE_QUIET_MS = 2_500;
export const AUTOSAVE_LONGEST_MS = 30_000;

const SIGNATURE_KEYS = [
  'tabs',
  'stacks',
  'grids',
  'tabId',
  'stackId',
  'name',
  'color',
  'userTitle',
  'pane',
  'splitDirection',
  'ratio',
  'leftChild',
  'rightChild',
  'shellName',
  'workingDir',
  'host',
];

/** What makes a layout differ: terminal ids, active flags, current tabs and expansion never do. */
export function layoutSignature(layout: Pick<WorkspaceRecord, 'tabs' | 'stacks' | 'grids'>): string {
  return JSON.stringify({ tabs: layout.tabs, stacks: layout.stacks, grids: layout.grids }, SIGNATURE_KEYS);
}

export class WorkspaceHost {
  readonly defaultWorkspace: WorkspaceRecord = createDefaultWorkspace(DEFAULT_WORKSPACE_ID, newTabId());
  private readonly list$ = new BehaviorSubject<WorkspaceRecord[]>([this.defaultWorkspace]);
  private readonly entries$ = new BehaviorSubject<WorkspaceEntry[]>([]);
  private readonly signatures = new Map<string, string>();
  private saving: Promise<void> = Promise.resolve();
  private cycleStarted: ReturnType<typeof setTimeout> | undefined;
  private quiet: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly deps: WorkspaceHostDeps) {
    this.layoutChanged();
  }

  get workspaceList(): Observable<WorkspaceRecord[]> {
    return this.list$;
  }

  get workspaceEntries(): Observable<WorkspaceEntry[]> {
    return this.entries$;
  }

  get records(): readonly WorkspaceRecord[] {
    return this.list$.value;
  }

  get entries(): readonly WorkspaceEntry[] {
    return this.entries$.value;
  }

  get restoreOn(): boolean {
    return this.deps.restoreEnabled();
  }

  get carriesSession(): boolean {
    return this.restoreOn && this.deps.window.label === 'main';
  }

  getWorkspaceById(id: string): WorkspaceRecord | undefined {
    return List.getWorkspaceById(this.records, id);
  }

  getActiveWorkspace(): WorkspaceRecord | undefined {
    return List.getActiveWorkspace(this.records);
  }

  /**
   * The list as it starts, the signatures of the saved ones remembered. A window that carries the
   * session takes the records as stored; any other drops the stored default and opens nothing.
   */
  load(stored: readonly WorkspaceRecord[]): void {
    const records = this.carriesSession
      ? stored
      : stored.filter((w) => w.id !== DEFAULT_WORKSPACE_ID).map((w) => ({ ...w, isOpen: false, isActive: false }));
    for (const w of records) this.signatures.set(w.id, layoutSignature(w));
    this.store(List.createInitialWorkspaceState(records, this.defaultWorkspace));
  }

  /** Entries are derived again: call on every tab-row or pane-tree change. */
  layoutChanged(): void {
    this.entries$.next(this.records.map((w) => toWorkspaceEntry(w, this.isDirty(w))));
  }

  isDirty(record: WorkspaceRecord): boolean {
    if (record.id === DEFAULT_WORKSPACE_ID || !record.isOpen) return false;
    return layoutSignature(this.liveLayout(record.id)) !== this.signatures.get(record.id);
  }

  createWorkspaceDraft(): WorkspaceRecord {
    return List.createWorkspaceDraft(newTabId());
  }

  async activateWorkspace(record: WorkspaceRecord): Promise<void> {
    const result = List.activateWorkspace(this.records, record.id);
    const target = result.workspaceToActivate;
    if (!target) return;
    if (result.shouldRestoreRuntime) {
      if (!(await this.claim(target.id))) return;
      this.deps.layout.restoreTabs(target.id, target.tabs, target.stacks);
      this.deps.layout.restoreGridsForWorkspace(target.grids, target.id);
    }
    this.deps.layout.activateWorkspace(target.id);
    const tabs = result.shouldRestoreRuntime ? target.tabs : this.deps.layout.getTabConfigs(target.id);
    const tab = tabs.find((t) => t.isActive) ?? tabs[0];
    if (tab) this.deps.layout.selectTab(tab.tabId);
    this.store(result.workspaceList);
    await this.persistOpenState();
  }

  /**
   * A workspace that was open when the window last went is opened again without being shown: its
   * tab row and pane trees are built (their terminals start or attach) once this window may hold it.
   */
  async openInBackground(id: string): Promise<boolean> {
    const record = this.getWorkspaceById(id);
    if (!record || record.isOpen || record.isActive) return false;
    if (!(await this.claim(id))) return false;
    this.deps.layout.restoreTabs(id, record.tabs, record.stacks);
    this.deps.layout.restoreGridsForWorkspace(record.grids, id);
    this.store(this.records.map((w) => (w.id === id ? { ...w, isOpen: true } : w)));
    return true;
  }

  /** Shows a workspace; the one active before is saved first. */
  async restoreWorkspace(record: WorkspaceRecord): Promise<void> {
    const active = this.getActiveWorkspace();
    if (active && active.id !== record.id) await this.autoPersistWorkspace(active.id);
    await this.activateWorkspace(record);
  }

  async restoreWorkspaceById(id: string): Promise<void> {
    const record = this.getWorkspaceById(id);
    if (record) await this.restoreWorkspace(record);
  }

  /** The save by hand; returns the workspace id. */
  async save(record: WorkspaceRecord): Promise<string> {
    const color = record.color ?? fromText(record.name);
    const isNew = record.id === '';
    const own = this.getWorkspaceById(record.id);
    const layout = isNew
      ? this.liveLayout(this.getActiveWorkspace()?.id ?? DEFAULT_WORKSPACE_ID)
      : own?.isOpen
        ? this.liveLayout(record.id)
        : { tabs: record.tabs, stacks: record.stacks, grids: record.grids };
    let stored: StoredWorkspace = { id: record.id, name: record.name, color, ...layout };
    if (record.position !== undefined) stored.position = record.position;
    if (isNew) stored = this.freshCopy(stored);
    await this.deps.repository.upsertWorkspace(stored);
    this.signatures.set(stored.id, layoutSignature(stored));
    const { workspaceEntry, workspaceList } = List.upsertWorkspace(this.records, {
      ...record,
      ...stored,
      isOpen: own?.isOpen ?? false,
      isActive: own?.isActive ?? false,
    });
    this.store(workspaceList);
    if (isNew) await this.activateWorkspace(workspaceEntry);
    return stored.id;
  }

  async saveWorkspace(id: string): Promise<void> {
    const entry = this.getWorkspaceById(id);
    if (id === DEFAULT_WORKSPACE_ID || !entry) return;
    await this.save(entry);
  }

  /** Queued behind the save in progress; returns when this one is done. */
  autoPersistWorkspace(id: string): Promise<void> {
    const next = this.saving.then(() => this.persistWorkspaceNow(id));
    this.saving = next;
    return next;
  }

  async persistOpenWorkspaces(): Promise<void> {
    await Promise.all(this.records.filter((w) => w.isOpen).map((w) => this.autoPersistWorkspace(w.id)));
  }

  async persistOpenState(): Promise<void> {
    if (!this.carriesSession) return;
    const open = this.records.filter((w) => w.isOpen).map((w) => w.id);
    await this.deps.repository.saveOpenState(open, this.getActiveWorkspace()?.id);
  }

  reorderWorkspaces(draggedId: string, targetId: string): void {
    this.store(List.reorderWorkspaces(this.records, draggedId, targetId));
  }

  async persistWorkspaceOrder(): Promise<void> {
    await this.deps.repository.reorderWorkspaces(
      this.records.filter((w) => w.id !== DEFAULT_WORKSPACE_ID).map((w) => w.id),
    );
  }

  async closeWorkspace(id: string): Promise<void> {
    const result = List.closeWorkspace(this.records, id);
    if (!result.closedWorkspace) return;
    this.deps.layout.removeWorkspaceRuntime(id);
    await this.release(id);
    this.store(result.workspaceList);
    await this.activateById(result.workspaceToActivateId);
    await this.persistOpenState();
  }

  async deleteWorkspace(id: string): Promise<void> {
    const result = List.deleteWorkspace(this.records, id);
    await this.deps.repository.deleteWorkspace(id);
    this.signatures.delete(id);
    if (result.deletedWorkspace.isOpen) {
      this.deps.layout.removeWorkspaceRuntime(id);
      await this.release(id);
    }
    this.store(result.workspaceList);
    await this.activateById(result.workspaceToActivateId);
  }

  async clearRestoreData(): Promise<void> {
    this.deps.discardRestoreData?.();
    await this.deps.repository.clearRestoreData(DEFAULT_WORKSPACE_ID);
    this.deps.notify({
      source: 'Workspace',
      header: 'Restore data deleted',
      body: 'The saved session was removed. The next launch starts fresh.',
    });
  }

  // ---- the automatic save

  /** The terminal fact "outputReceived": output in the active workspace drives save cycles. */
  outputReceived(terminalId: string): void {
    const active = this.getActiveWorkspace();
    if (!active || !this.deps.layout.terminalIdsForWorkspace(active.id).includes(terminalId)) return;
    if (this.cycleStarted === undefined) this.cycleStarted = setTimeout(() => this.endCycle(), AUTOSAVE_LONGEST_MS);
    clearTimeout(this.quiet);
    this.quiet = setTimeout(() => this.endCycle(), AUTOSAVE_QUIET_MS);
  }

  /** Stops a running cycle (the window goes away). */
  dispose(): void {
    clearTimeout(this.cycleStarted);
    clearTimeout(this.quiet);
    this.cycleStarted = this.quiet = undefined;
  }

  private endCycle(): void {
    this.dispose();
    const active = this.getActiveWorkspace();
    if (active) void this.autoPersistWorkspace(active.id);
  }

  private async persistWorkspaceNow(id: string): Promise<void> {
    if (!this.restoreOn || (id === DEFAULT_WORKSPACE_ID && !this.carriesSession)) return;
    const record = this.getWorkspaceById(id);
    if (!record) return;
    let failed = false;
    try {
      // a workspace that is not open has no live layout: its own record is what stays stored
      const layout = record.isOpen
        ? this.liveLayout(id)
        : { tabs: record.tabs, stacks: record.stacks, grids: record.grids };
      const stored: StoredWorkspace = { id: record.id, name: record.name, color: record.color, ...layout };
      if (record.position !== undefined) stored.position = record.position;
      await this.deps.repository.upsertWorkspace(stored);
      this.signatures.set(id, layoutSignature(stored));
      await this.deps.saveTerminalSnapshots?.(id);
    } catch (e) {
      failed = true;
      (this.deps.report ?? reportException)(e, { source: 'WorkspaceAutosave', context: { workspaceId: id } });
    }
    const now = this.getWorkspaceById(id);
    if (now && (now.autoSaveFailed ?? false) !== failed) {
      this.store(this.records.map((w) => (w.id === id ? { ...w, autoSaveFailed: failed } : w)));
    } else {
      this.layoutChanged();
    }
  }

  // ---- inner steps

  private liveLayout(id: string): Pick<WorkspaceRecord, 'tabs' | 'stacks' | 'grids'> {
    const l = this.deps.layout;
    return { tabs: l.getTabConfigs(id), stacks: l.getTabStackConfigs(id), grids: l.getGridConfigs(id) };
  }

  // A copy that starts its own shells: new workspace, tab and stack ids, no terminals.
  private freshCopy(record: StoredWorkspace): StoredWorkspace {
    const tabIds = new Map(record.tabs.map((t) => [t.tabId, newTabId()]));
    const stackIds = new Map(record.stacks.map((s) => [s.stackId, newStackId()]));
    return {
      id: newWorkspaceId(),
      name: record.name,
      color: record.color,
      position: this.records.filter((w) => w.id !== DEFAULT_WORKSPACE_ID).length,
      tabs: record.tabs.map((t) => {
        const tab: TabConfig = { ...t, tabId: tabIds.get(t.tabId)! };
        if (t.stackId !== undefined) tab.stackId = stackIds.get(t.stackId) ?? t.stackId;
        return tab;
      }),
      stacks: record.stacks.map((s) => {
        const stack: StackConfig = { ...s, stackId: stackIds.get(s.stackId)! };
        if (s.currentTabId !== undefined) stack.currentTabId = tabIds.get(s.currentTabId) ?? s.currentTabId;
        return stack;
      }),
      grids: record.grids.map((g) => ({
        tabId: tabIds.get(g.tabId) ?? newTabId(),
        pane: mapPaneLeaves(g.pane, (leaf) => stripPane(leaf)),
      })),
    };
  }

  private async claim(id: string): Promise<boolean> {
    if (id === DEFAULT_WORKSPACE_ID) return true;
    try {
      return await this.deps.window.claimWorkspace(id);
    } catch (e) {
      (this.deps.report ?? reportException)(e, {
        source: 'WorkspaceHost',
        notify: true,
        context: { operation: 'claimWorkspace', workspaceId: id },
      });
      return false;
    }
  }

  private async release(id: string): Promise<void> {
    if (id !== DEFAULT_WORKSPACE_ID) await this.deps.window.releaseWorkspace(id);
  }

  private async activateById(id: string | undefined): Promise<void> {
    const record = id === undefined ? undefined : this.getWorkspaceById(id);
    if (record) await this.activateWorkspace(record);
  }

  private store(list: WorkspaceRecord[]): void {
    this.list$.next(list);
    this.layoutChanged();
  }
}
