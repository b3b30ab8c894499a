// The pure operations on a window's list of workspaces. Each returns new records and leaves its
// input alone. The default workspace stays first: it is never closed, deleted or reordered.
import { DEFAULT_WORKSPACE_ID } from './ids.js';
import { createWorkspaceDraft, type WorkspaceRecord } from './workspace.js';

export { createWorkspaceDraft };

export interface ActivateResult {
  /** The target was not open, so its tabs and terminals must be built. */
  shouldRestoreRuntime: boolean;
  workspaceList: WorkspaceRecord[];
  workspaceToActivate?: WorkspaceRecord;
}

export interface UpsertResult {
  wasExisting: boolean;
  workspaceEntry: WorkspaceRecord;
  workspaceList: WorkspaceRecord[];
}

export interface CloseResult {
  closedWorkspace?: WorkspaceRecord;
  workspaceList: WorkspaceRecord[];
  workspaceToActivateId?: string;
}

export interface DeleteResult {
  deletedWorkspace: WorkspaceRecord;
  workspaceList: WorkspaceRecord[];
  workspaceToActivateId?: string;
}

const isDefault = (id: string): boolean => id === DEFAULT_WORKSPACE_ID;

function namedCount(list: readonly WorkspaceRecord[]): number {
  return list.filter((w) => !isDefault(w.id)).length;
}

/**
 * The list at start: the stored default workspace (else the given one) first, then the other stored
 * ones in stored order, none open. One entry is active: the first stored as active, else the first.
 */
export function createInitialWorkspaceState(
  stored: readonly WorkspaceRecord[],
  defaultWorkspace: WorkspaceRecord,
): WorkspaceRecord[] {
  const head = stored.find((w) => isDefault(w.id)) ?? defaultWorkspace;
  let active = false;
  const list = [head, ...stored.filter((w) => !isDefault(w.id))].map((w) => {
    const isActive = !active && (w.isActive ?? false);
    active ||= isActive;
    return { ...w, isOpen: false, isActive };
  });
  if (!active) list[0] = { ...list[0]!, isActive: true };
  return list;
}

export function activateWorkspace(list: readonly WorkspaceRecord[], id: string): ActivateResult {
  const target = list.find((w) => w.id === id);
  if (!target) return { shouldRestoreRuntime: false, workspaceList: [...list] };
  const workspaceList = list.map((w) =>
    w.id === id ? { ...w, isActive: true, isOpen: true } : { ...w, isActive: false },
  );
  return {
    shouldRestoreRuntime: !target.isOpen,
    workspaceList,
    workspaceToActivate: workspaceList.find((w) => w.id === id),
  };
}

/**
 * The record in place of the entry with its id (for a draft's id "", with its name), keeping that
 * entry's active and open flags; otherwise appended as the one active workspace.
 */
export function upsertWorkspace(list: readonly WorkspaceRecord[], record: WorkspaceRecord): UpsertResult {
  const at = list.findIndex((w) => (record.id === '' ? w.name === record.name : w.id === record.id));
  if (at >= 0) {
    const old = list[at]!;
    const workspaceEntry = { ...record, isActive: old.isActive, isOpen: old.isOpen };
    const workspaceList = list.map((w, i) => (i === at ? workspaceEntry : { ...w }));
    return { wasExisting: true, workspaceEntry, workspaceList };
  }
  const workspaceEntry = { ...record, position: record.position ?? namedCount(list), isActive: true, isOpen: false };
  return {
    wasExisting: false,
    workspaceEntry,
    workspaceList: [...list.map((w) => ({ ...w, isActive: false })), workspaceEntry],
  };
}

/** The dragged workspace at the target's place; the named ones renumbered 0, 1, 2 … in list order. */
export function reorderWorkspaces(
  list: readonly WorkspaceRecord[],
  draggedId: string,
  targetId: string,
): WorkspaceRecord[] {
  const from = list.findIndex((w) => w.id === draggedId);
  const to = list.findIndex((w) => w.id === targetId);
  if (isDefault(draggedId) || isDefault(targetId) || draggedId === targetId || from < 0 || to < 0) return [...list];
  const moved = [...list];
  const [dragged] = moved.splice(from, 1);
  moved.splice(to, 0, dragged!);
  let position = 0;
  return moved.map((w) => (isDefault(w.id) ? { ...w } : { ...w, position: position++ }));
}

export function closeWorkspace(list: readonly WorkspaceRecord[], id: string): CloseResult {
  const target = list.find((w) => w.id === id);
  if (!target || isDefault(id) || !target.isOpen) return { workspaceList: [...list] };
  const workspaceList = list.map((w) => (w.id === id ? { ...w, isOpen: false, isActive: false } : { ...w }));
  const result: CloseResult = { closedWorkspace: workspaceList.find((w) => w.id === id), workspaceList };
  if (target.isActive) result.workspaceToActivateId = workspaceList.find((w) => w.isOpen)?.id ?? DEFAULT_WORKSPACE_ID;
  return result;
}

export function deleteWorkspace(list: readonly WorkspaceRecord[], id: string): DeleteResult {
  const deletedWorkspace = list.find((w) => w.id === id);
  if (!deletedWorkspace) throw new Error('Workspace id not found');
  if (isDefault(id)) throw new Error('The default workspace cannot be deleted');
  const workspaceList = list.filter((w) => w.id !== id).map((w) => ({ ...w }));
  const result: DeleteResult = { deletedWorkspace, workspaceList };
  if (deletedWorkspace.isActive) result.workspaceToActivateId = workspaceList[0]?.id;
  return result;
}

export function getWorkspaceById(list: readonly WorkspaceRecord[], id: string): WorkspaceRecord | undefined {
  return list.find((w) => w.id === id);
}

export function getActiveWorkspace(list: readonly WorkspaceRecord[]): WorkspaceRecord | undefined {
  return list.find((w) => w.isActive);
}

/** The operations as one object, for callers that take them together. */
export const WorkspaceListModel = {
  createInitialWorkspaceState,
  activateWorkspace,
  createWorkspaceDraft,
  upsertWorkspace,
  reorderWorkspaces,
  closeWorkspace,
  deleteWorkspace,
  getWorkspaceById,
  getActiveWorkspace,
};
