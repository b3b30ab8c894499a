// The workspace panel's selection and commands over the window's workspace host: switching,
// saving, closing and deleting (with the busy question), reordering, clearing the saved session and
// the create and edit dialogs.
import { combineLatest, BehaviorSubject, map, type Observable } from 'rxjs';
import type { DialogConfig } from '../../ground/dialog.js';
import { DEFAULT_WORKSPACE_ID } from '../model/ids.js';
import type { WorkspaceEntry, WorkspaceRecord } from '../model/workspace.js';
import type { TerminalBusyState } from '../terminal-busy-state.js';
import type { WorkspaceHost } from '../workspace-host.js';
import { moveInGrid, type GridDirection } from './workspace-grid.js';

export interface PanelEntry extends WorkspaceEntry {
  isSelected: boolean;
}

export type PanelHost = Pick<
  WorkspaceHost,
  | 'workspaceEntries'
  | 'entries'
  | 'getWorkspaceById'
  | 'restoreWorkspaceById'
  | 'saveWorkspace'
  | 'deleteWorkspace'
  | 'closeWorkspace'
  | 'reorderWorkspaces'
  | 'persistWorkspaceOrder'
  | 'clearRestoreData'
  | 'createWorkspaceDraft'
>;

export interface ConfirmData {
  message: string;
  confirmLabel: string;
  cancelLabel: string;
}

export interface WorkspacePanelDeps {
  host: PanelHost;
  busy: Pick<TerminalBusyState, 'confirmProceedIfNoBusyTerminalsInWorkspace'>;
  confirm(config: DialogConfig<ConfirmData>): Promise<boolean | undefined>;
  /** Opens the edit dialog over a record (a draft or a copy). */
  openEditor(config: DialogConfig<WorkspaceRecord>): void;
}

export const EDIT_DIALOG_WIDTH = '420px';

export const CLEAR_RESTORE_DATA_DIALOG: DialogConfig<ConfirmData> = {
  title: 'Delete restore data',
  hasBackdrop: true,
  width: '32rem',
  maxWidth: 'calc(100vw - 2rem)',
  data: {
    message:
      'Delete the saved session? The terminals that are open now stay as they are. The next launch starts fresh.',
    confirmLabel: 'Delete',
    cancelLabel: 'Cancel',
  },
};

/** The selected id while it is listed, else the active workspace, else the first. */
export function selectedIndex(entries: readonly WorkspaceEntry[], selectedId: string | undefined): number {
  const chosen = entries.findIndex((e) => e.id === selectedId);
  if (chosen >= 0) return chosen;
  const active = entries.findIndex((e) => e.isActive);
  return active >= 0 ? active : 0;
}

export class WorkspacePanelService {
  private readonly selected$ = new BehaviorSubject<string | undefined>(undefined);
  private columnCount: (() => number) | undefined;

  readonly entries$: Observable<PanelEntry[]>;

  constructor(private readonly deps: WorkspacePanelDeps) {
    this.entries$ = combineLatest([deps.host.workspaceEntries, this.selected$]).pipe(
      map(([entries, selected]) => {
        const at = selectedIndex(entries, selected);
        return entries.map((e, i) => ({ ...e, isSelected: i === at }));
      }),
    );
  }

  get selectedId(): string | undefined {
    const entries = this.deps.host.entries;
    return entries[selectedIndex(entries, this.selected$.value)]?.id;
  }

  select(id: string): void {
    this.selected$.next(id);
  }

  selectNext(direction: GridDirection): void {
    const entries = this.deps.host.entries;
    if (entries.length === 0) return;
    const at = selectedIndex(entries, this.selected$.value);
    const next = moveInGrid(at, entries.length, this.columnCount?.() ?? 1, direction);
    this.selected$.next(entries[next]!.id);
  }

  registerColumnCount(count: () => number): void {
    this.columnCount = count;
  }

  unregisterColumnCount(count: () => number): void {
    if (this.columnCount === count) this.columnCount = undefined;
  }

  async restoreSelectedWorkspace(): Promise<void> {
    const id = this.selectedId;
    if (id !== undefined) await this.restoreWorkspace(id);
  }

  restoreWorkspace(id: string): Promise<void> {
    return this.deps.host.restoreWorkspaceById(id);
  }

  saveWorkspace(id: string): Promise<void> {
    return this.deps.host.saveWorkspace(id);
  }

  async deleteWorkspace(id: string): Promise<void> {
    if (await this.deps.busy.confirmProceedIfNoBusyTerminalsInWorkspace('delete this workspace', id)) {
      await this.deps.host.deleteWorkspace(id);
    }
  }

  async closeWorkspace(id: string): Promise<void> {
    if (await this.deps.busy.confirmProceedIfNoBusyTerminalsInWorkspace('close this workspace', id)) {
      await this.deps.host.closeWorkspace(id);
    }
  }

  /** The default workspace neither moves nor takes another's place. */
  reorderWorkspaces(draggedId: string, targetId: string): void {
    if (draggedId === DEFAULT_WORKSPACE_ID || targetId === DEFAULT_WORKSPACE_ID || draggedId === targetId) return;
    this.deps.host.reorderWorkspaces(draggedId, targetId);
  }

  persistWorkspaceOrder(): Promise<void> {
    return this.deps.host.persistWorkspaceOrder();
  }

  async clearRestoreData(): Promise<void> {
    if ((await this.deps.confirm(CLEAR_RESTORE_DATA_DIALOG)) === true) await this.deps.host.clearRestoreData();
  }

  openCreateWorkspaceDialog(): void {
    this.deps.openEditor({
      title: 'Create workspace',
      width: EDIT_DIALOG_WIDTH,
      showCloseButton: true,
      data: this.deps.host.createWorkspaceDraft(),
    });
  }

  openEditWorkspaceDialog(id: string): void {
    const record = this.deps.host.getWorkspaceById(id);
    if (!record) return;
    this.deps.openEditor({
      title: `Edit ${record.name}`,
      width: EDIT_DIALOG_WIDTH,
      showCloseButton: true,
      data: structuredClone(record),
    });
  }
}
