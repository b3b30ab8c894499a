// The records of a window's workspaces: what the list holds and the repository stores, the entry
// views read, and the tab row of memory.
import type { ColorName } from './colors.js';
import type { PaneJson } from './pane-json.js';

export interface TabConfig {
  tabId: string;
  isActive: boolean;
  color?: ColorName;
  userTitle?: string;
  /** Absent when the tab stands alone. */
  stackId?: string;
}

export interface StackConfig {
  stackId: string;
  name?: string;
  color?: ColorName;
  /** The member the collapsed stack stands for. */
  currentTabId?: string;
  isExpanded: boolean;
}

export interface GridConfig {
  tabId: string;
  pane: PaneJson;
}

export interface WorkspaceRecord {
  /** "" only in a draft that was never saved. */
  id: string;
  name: string;
  color?: ColorName;
  /** The place among the named workspaces, from 0; absent on a fresh default workspace. */
  position?: number;
  isOpen: boolean;
  isActive: boolean;
  /** In row order, stacked tabs at their stack's place. */
  tabs: TabConfig[];
  stacks: StackConfig[];
  /** One per tab. */
  grids: GridConfig[];
  /** The last automatic save failed (memory only). */
  autoSaveFailed?: boolean;
}

export interface WorkspaceEntry {
  id: string;
  name: string;
  color?: ColorName;
  isDirty: boolean;
  isActive: boolean;
  isOpen: boolean;
  autoSaveFailed: boolean;
}

export function toWorkspaceEntry(record: WorkspaceRecord, isDirty: boolean): WorkspaceEntry {
  const entry: WorkspaceEntry = {
    id: record.id,
    name: record.name,
    isDirty,
    isActive: record.isActive,
    isOpen: record.isOpen,
    autoSaveFailed: record.autoSaveFailed ?? false,
  };
  if (record.color !== undefined) entry.color = record.color;
  return entry;
}

export const DEFAULT_WORKSPACE_NAME = 'Default Workspace';

// One tab with the empty pane: a new terminal with the default profile.
function oneTab(tabId: string): Pick<WorkspaceRecord, 'tabs' | 'stacks' | 'grids'> {
  return { tabs: [{ tabId, isActive: true }], stacks: [], grids: [{ tabId, pane: {} }] };
}

export function createDefaultWorkspace(id: string, tabId: string): WorkspaceRecord {
  return { id, name: DEFAULT_WORKSPACE_NAME, color: 'grey', isOpen: false, isActive: false, ...oneTab(tabId) };
}

/** A workspace being created in the dialog, before it has an id. */
export function createWorkspaceDraft(tabId: string): WorkspaceRecord {
  return { id: '', name: '', isOpen: false, isActive: true, ...oneTab(tabId) };
}

// The tab row in memory.

export interface Tab {
  id: string;
  /** The focused pane's program title, else its folder, else "Shell"; never stored. */
  systemTitle: string;
  userTitle?: string;
  color?: ColorName;
  isActive: boolean;
}

export interface Stack {
  id: string;
  name?: string;
  color?: ColorName;
  currentTabId: string;
  isExpanded: boolean;
  /** Two or more. */
  tabs: Tab[];
}

export type TabRowSlot = Tab | Stack;

export function isStack(slot: TabRowSlot): slot is Stack {
  return (slot as Partial<Stack>).tabs !== undefined;
}

export function tabTitle(tab: Tab): string {
  return tab.userTitle ?? tab.systemTitle;
}

/**
 * A stack after its members changed: with one tab left it becomes that tab, with none it is gone.
 * Its current member is the active one, else the previous current one while still a member, else
 * the first.
 */
export function settleStack(stack: Stack): TabRowSlot | undefined {
  if (stack.tabs.length === 0) return undefined;
  if (stack.tabs.length === 1) return stack.tabs[0];
  const current =
    stack.tabs.find((t) => t.isActive) ?? stack.tabs.find((t) => t.id === stack.currentTabId) ?? stack.tabs[0]!;
  return { ...stack, currentTabId: current.id };
}
