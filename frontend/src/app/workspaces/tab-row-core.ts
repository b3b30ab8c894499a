// The tab rows of a window's open workspaces without the framework: restoring a row from its
// stored configurations, writing it back, adding, removing and selecting tabs. Messages to the
// pane trees go through `publish`.
import { actionLabel } from '../actions/catalog.js';
import type { ColorName } from './model/colors.js';
import { DEFAULT_WORKSPACE_ID, newStackId, newTabId } from './model/ids.js';
import type { PaneJson } from './model/pane-json.js';
import {
  isStack,
  settleStack,
  type Stack,
  type StackConfig,
  type Tab,
  type TabConfig,
  type TabRowSlot,
} from './model/workspace.js';

export type TabRowMessage =
  | { type: 'TabAdded'; tabId: string; isActive: boolean; pane?: PaneJson; takeOver?: boolean }
  | { type: 'TabRemoved'; tabId: string }
  | { type: 'TabSelected'; tabId: string }
  | { type: 'FocusActiveTerminal' };

const SYSTEM_TITLE = 'Shell';

const flatten = (row: readonly TabRowSlot[]): Tab[] => row.flatMap((s) => (isStack(s) ? s.tabs : [s]));

/** The first "Stack n" no stack of the row bears. */
function freeStackName(row: readonly TabRowSlot[]): string {
  const names = new Set(row.filter(isStack).map((s) => s.name));
  for (let n = 1; ; n++) if (!names.has(`Stack ${n}`)) return `Stack ${n}`;
}

export class TabRowCore {
  private readonly rows = new Map<string, TabRowSlot[]>();
  activeWorkspaceId: string | undefined = DEFAULT_WORKSPACE_ID;
  /** The active tab of the shown row, recomputed on every write. */
  currentTabId: string | undefined;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly publish: (message: TabRowMessage) => void) {}

  /** `listener` runs after every write of a row and every change of the shown row; the returned function removes it. */
  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  get slots(): readonly TabRowSlot[] {
    return (this.activeWorkspaceId !== undefined && this.rows.get(this.activeWorkspaceId)) || [];
  }

  activateWorkspace(workspaceId: string): void {
    this.renamingId = undefined;
    this.activeWorkspaceId = workspaceId;
    this.write(workspaceId, this.rows.get(workspaceId) ?? []);
  }

  removeWorkspaceRuntime(workspaceId: string): void {
    this.rows.delete(workspaceId);
    if (this.activeWorkspaceId === workspaceId) this.activeWorkspaceId = undefined;
    this.recompute();
  }

  restoreTabs(tabs: readonly TabConfig[], stacks: readonly StackConfig[], workspaceId = this.requireActive()): void {
    const configOf = new Map(stacks.map((s) => [s.stackId, s]));
    const row: TabRowSlot[] = [];
    const made = new Map<string, Stack>();
    for (const config of tabs) {
      const tab: Tab = { id: config.tabId, systemTitle: SYSTEM_TITLE, isActive: config.isActive ?? false };
      if (config.color !== undefined) tab.color = config.color;
      if (config.userTitle !== undefined) tab.userTitle = config.userTitle;
      if (config.stackId === undefined) {
        row.push(tab);
        continue;
      }
      let stack = made.get(config.stackId);
      if (!stack) {
        const c = configOf.get(config.stackId);
        stack = {
          id: config.stackId,
          name: c?.name ?? '',
          currentTabId: c?.currentTabId ?? tab.id,
          isExpanded: c?.isExpanded ?? false,
          tabs: [],
        };
        if (c?.color !== undefined) stack.color = c.color;
        made.set(config.stackId, stack);
        row.push(stack);
      }
      stack.tabs.push(tab);
    }
    const settled: TabRowSlot[] = [];
    for (const slot of row) {
      if (!isStack(slot)) settled.push(slot);
      else if (slot.tabs.length < 2) settled.push(...slot.tabs);
      else settled.push(slot);
    }
    for (const slot of settled) if (isStack(slot) && !slot.name) slot.name = freeStackName(settled);
    this.write(workspaceId, settled);
  }

  getTabConfigs(workspaceId: string): TabConfig[] {
    return (this.rows.get(workspaceId) ?? []).flatMap((slot) =>
      isStack(slot) ? slot.tabs.map((t) => tabConfig(t, slot.id)) : [tabConfig(slot)],
    );
  }

  getTabStackConfigs(workspaceId: string): StackConfig[] {
    return (this.rows.get(workspaceId) ?? []).filter(isStack).map((s) => {
      const config: StackConfig = { stackId: s.id, currentTabId: s.currentTabId, isExpanded: s.isExpanded };
      if (s.name !== undefined) config.name = s.name;
      if (s.color !== undefined) config.color = s.color;
      return config;
    });
  }

  getTabs(workspaceId: string): Tab[] {
    return flatten(this.rows.get(workspaceId) ?? []);
  }

  addTab(tab: Tab, pane?: PaneJson, takeOver?: boolean): void {
    const workspaceId = this.requireActive();
    const row = this.rows.get(workspaceId) ?? [];
    if (flatten(row).some((t) => t.id === tab.id)) return;
    const next = tab.isActive ? row.map((s) => deactivated(s)) : [...row];
    next.push({ ...tab });
    this.write(workspaceId, next);
    const message: TabRowMessage = { type: 'TabAdded', tabId: tab.id, isActive: tab.isActive };
    if (pane !== undefined) message.pane = pane;
    if (takeOver !== undefined) message.takeOver = takeOver;
    this.publish(message);
  }

  /** "CreateTab". */
  createTab(tabId: string, systemTitle?: string, isActive = true, pane?: PaneJson, takeOver?: boolean): void {
    this.addTab({ id: tabId, systemTitle: systemTitle ?? SYSTEM_TITLE, isActive }, pane, takeOver);
  }

  /** `removeTab` and "RemoveTab". */
  removeTab(tabId: string): void {
    const entry = [...this.rows].find(([, row]) => flatten(row).some((t) => t.id === tabId));
    if (!entry) return;
    const [workspaceId, row] = entry;
    const stack = row.find((s): s is Stack => isStack(s) && s.tabs.some((t) => t.id === tabId));
    const tab = flatten(row).find((t) => t.id === tabId)!;
    let neighbour: string | undefined;
    if (tab.isActive) {
      const pool = stack ? stack.tabs : flatten(row);
      const at = pool.findIndex((t) => t.id === tabId);
      neighbour = (at > 0 ? pool[at - 1] : pool[1])?.id;
    }
    const next = row.flatMap((slot): TabRowSlot[] => {
      if (!isStack(slot)) return slot.id === tabId ? [] : [slot];
      if (!slot.tabs.some((t) => t.id === tabId)) return [slot];
      const settled = settleStack({ ...slot, tabs: slot.tabs.filter((t) => t.id !== tabId) });
      return settled ? [settled] : [];
    });
    const shown = workspaceId === this.activeWorkspaceId;
    this.write(workspaceId, !shown && neighbour ? next.map((s) => activated(s, neighbour!)) : next);
    this.publish({ type: 'TabRemoved', tabId });
    if (shown && neighbour) this.selectTab(neighbour);
  }

  selectTab(tabId: string): void {
    const workspaceId = this.activeWorkspaceId;
    if (this.renamingId !== undefined) return;
    if (workspaceId === undefined || !flatten(this.slots).some((t) => t.id === tabId)) return;
    this.write(
      workspaceId,
      this.slots.map((s) => activated(s, tabId)),
    );
    this.publish({ type: 'TabSelected', tabId });
  }

  selectStack(stackId: string): void {
    const stack = this.slots.find((s): s is Stack => isStack(s) && s.id === stackId);
    if (stack) this.selectTab(stack.currentTabId);
  }

  /** A tab's own id, or the current member of a stack. */
  currentTabOfSlot(id: string): string | undefined {
    const slot = this.slots.find((s) => s.id === id);
    return slot && (isStack(slot) ? slot.currentTabId : slot.id);
  }

  stackOfTab(tabId: string): Stack | undefined {
    return this.slots.find((s): s is Stack => isStack(s) && s.tabs.some((t) => t.id === tabId));
  }

  /** "ChangeTabTitle": what the tab's focused pane says, in whichever row holds the tab. */
  setSystemTitle(tabId: string, title: string): void {
    for (const [workspaceId, row] of this.rows) {
      if (!flatten(row).some((t) => t.id === tabId)) continue;
      const retitle = (t: Tab): Tab => (t.id === tabId ? { ...t, systemTitle: title } : t);
      this.write(
        workspaceId,
        row.map((s) => (isStack(s) ? { ...s, tabs: s.tabs.map(retitle) } : retitle(s))),
      );
      return;
    }
  }

  focusActiveTerminal(): void {
    this.publish({ type: 'FocusActiveTerminal' });
  }

  private requireActive(): string {
    if (this.activeWorkspaceId === undefined) throw new Error('No active workspace found for tab list.');
    return this.activeWorkspaceId;
  }

  // Every write settles the stacks' current members.
  private write(workspaceId: string, row: TabRowSlot[]): void {
    this.rows.set(
      workspaceId,
      row.map((s) => (isStack(s) ? (settleStack(s) as TabRowSlot) : s)),
    );
    this.recompute();
  }

  private recompute(): void {
    this.currentTabId = flatten(this.slots).find((t) => t.isActive)?.id;
    for (const listener of [...this.listeners]) listener();
  }

  // The operations of the tab bar: closing many, moving the selection, stacking, placing, renaming
  // and colouring. They work on the shown row.

  /** The tab or stack whose inline name field is open. */
  renamingId: string | undefined;

  /** The row becomes the kept tab alone (out of its stack) or empty; nothing else is selected. */
  removeAllTabs(keepTabId?: string): void {
    const workspaceId = this.requireActive();
    const row = this.rows.get(workspaceId) ?? [];
    const kept = flatten(row).find((t) => t.id === keepTabId);
    this.write(workspaceId, kept ? [{ ...kept }] : []);
    for (const tab of flatten(row)) if (tab !== kept) this.publish({ type: 'TabRemoved', tabId: tab.id });
  }

  /** Moves the selection by `step` among the flattened tabs, wrapping. */
  selectAdjacentTab(step: 1 | -1): boolean {
    const tabs = flatten(this.slots);
    if (tabs.length < 2) return false;
    const at = Math.max(
      0,
      tabs.findIndex((t) => t.isActive),
    );
    this.selectTab(tabs[(at + step + tabs.length) % tabs.length]!.id);
    return true;
  }

  /** Selects the n-th slot (1 for the first); a stack by its current tab. */
  selectSlotByShortcutIndex(n: number): boolean {
    const slot = this.slots[n - 1];
    if (!Number.isInteger(n) || n < 1 || !slot) return false;
    this.selectTab(isStack(slot) ? slot.currentTabId : slot.id);
    return true;
  }

  /** A new active tab whose pane starts the named shell profile. */
  openShell(profileName: string): string {
    const id = newTabId();
    this.addTab({ id, systemTitle: SYSTEM_TITLE, isActive: true }, { shellName: profileName });
    return id;
  }

  toggleStack(stackId: string): void {
    this.change((s) => (isStack(s) && s.id === stackId ? { ...s, isExpanded: !s.isExpanded } : s));
  }

  /** Closes a stack with its members; when it held the active tab the slot before it (or the new first) is selected. */
  closeStack(stackId: string): void {
    const workspaceId = this.requireActive();
    const row = this.rows.get(workspaceId) ?? [];
    const at = row.findIndex((s) => isStack(s) && s.id === stackId);
    if (at < 0) return;
    const stack = row[at] as Stack;
    const next = row.filter((_, i) => i !== at);
    const neighbour = stack.tabs.some((t) => t.isActive) ? next[at > 0 ? at - 1 : 0] : undefined;
    this.write(workspaceId, next);
    for (const tab of stack.tabs) this.publish({ type: 'TabRemoved', tabId: tab.id });
    if (neighbour) this.selectTab(isStack(neighbour) ? neighbour.currentTabId : neighbour.id);
  }

  /** The stack is replaced in place by its members. */
  unstack(stackId: string): void {
    const workspaceId = this.requireActive();
    const row = this.rows.get(workspaceId) ?? [];
    this.write(
      workspaceId,
      row.flatMap((s) => (isStack(s) && s.id === stackId ? s.tabs : [s])),
    );
  }

  /** The target tab becomes a new collapsed stack of itself and the dragged tab. */
  stackTabs(draggedTabId: string, targetTabId: string): void {
    const workspaceId = this.requireActive();
    if (draggedTabId === targetTabId) return;
    const row = this.rows.get(workspaceId) ?? [];
    const dragged = flatten(row).find((t) => t.id === draggedTabId);
    if (!dragged || !row.some((s) => !isStack(s) && s.id === targetTabId)) return;
    const rest = takeOut(row, draggedTabId);
    const at = rest.findIndex((s) => s.id === targetTabId);
    const target = rest[at] as Tab;
    rest[at] = {
      id: newStackId(),
      name: freeStackName(rest),
      currentTabId: dragged.isActive ? dragged.id : target.id,
      isExpanded: false,
      tabs: [target, dragged],
    };
    this.write(workspaceId, rest);
  }

  /** A drop of a tab onto a slot: after the last member of a stack, or stacked with a tab. */
  joinSlot(tabId: string, slotId: string): void {
    const slot = this.slots.find((s) => s.id === slotId);
    if (!slot) return;
    if (isStack(slot)) this.placeTabInStack(tabId, slot.id, slot.tabs[slot.tabs.length - 1]!.id, 'after');
    else this.stackTabs(tabId, slot.id);
  }

  /** Moves a tab or stack before or after a slot of the row. */
  placeSlot(draggedId: string, targetId: string, side: PlaceSide): void {
    const workspaceId = this.requireActive();
    const row = this.rows.get(workspaceId) ?? [];
    const targetAt = row.findIndex((s) => s.id === targetId);
    if (draggedId === targetId || targetAt < 0) return;
    const moved = this.pick(row, draggedId);
    if (!moved) return;
    const rest = takeOut(row, draggedId);
    // A tab taken out of the target stack may have dissolved it; its remaining tab stands at its place.
    const wasSlot = row.some((s) => s.id === draggedId);
    const at = rest.some((s) => s.id === targetId)
      ? rest.findIndex((s) => s.id === targetId)
      : targetAt - (wasSlot && row.findIndex((s) => s.id === draggedId) < targetAt ? 1 : 0);
    rest.splice(side === 'before' ? at : at + 1, 0, moved);
    this.writeIfReshaped(workspaceId, row, rest);
  }

  /** Moves a tab or stack after the last slot. */
  placeLast(id: string): void {
    const workspaceId = this.requireActive();
    const row = this.rows.get(workspaceId) ?? [];
    const moved = this.pick(row, id);
    if (!moved) return;
    const rest = takeOut(row, id);
    rest.push(moved);
    this.writeIfReshaped(workspaceId, row, rest);
  }

  /** Puts a tab into a stack before or after one of its members. */
  placeTabInStack(tabId: string, stackId: string, memberId: string, side: PlaceSide): void {
    const workspaceId = this.requireActive();
    const row = this.rows.get(workspaceId) ?? [];
    const stack = row.find((s): s is Stack => isStack(s) && s.id === stackId);
    const tab = flatten(row).find((t) => t.id === tabId);
    if (tabId === memberId || !tab || !stack?.tabs.some((t) => t.id === memberId)) return;
    const rest = stack.tabs.some((t) => t.id === tabId)
      ? row.map((s) => (s === stack ? { ...s, tabs: s.tabs.filter((t) => t.id !== tabId) } : s))
      : takeOut(row, tabId);
    const next = rest.map((s) => {
      if (!isStack(s) || s.id !== stackId) return s;
      const tabs = [...s.tabs];
      const at = tabs.findIndex((t) => t.id === memberId);
      tabs.splice(side === 'before' ? at : at + 1, 0, tab);
      return { ...s, tabs };
    });
    this.writeIfReshaped(workspaceId, row, next);
  }

  /** The shape of the shown row, to put back what a drag placed live (`restoreShape`). */
  shapeOf(): RowShape {
    const workspaceId = this.requireActive();
    const slots = (this.rows.get(workspaceId) ?? []).map((s) => {
      if (!isStack(s)) return s.id;
      const { tabs, ...stack } = s;
      return { stack: { ...stack }, members: tabs.map((t) => t.id) };
    });
    return { workspaceId, slots };
  }

  /**
   * Puts the row back into an earlier shape, with its tabs as they are now: a tab that came meanwhile
   * stays at the end, one that went stays gone, a stack left with fewer than two members is its tab.
   */
  restoreShape(shape: RowShape): void {
    const row = this.rows.get(shape.workspaceId);
    if (!row) return;
    const tabs = new Map(flatten(row).map((t) => [t.id, t]));
    const placed = new Set<string>();
    const take = (id: string): Tab[] => {
      const tab = tabs.get(id);
      if (!tab || placed.has(id)) return [];
      placed.add(id);
      return [tab];
    };
    const next: TabRowSlot[] = shape.slots.flatMap((s): TabRowSlot[] => {
      if (typeof s === 'string') return take(s);
      const members = s.members.flatMap(take);
      if (members.length < 2) return members;
      const now = row.find((r): r is Stack => isStack(r) && r.id === s.stack.id);
      const { tabs: _, ...fields } = now ?? { ...s.stack, tabs: [] };
      return [{ ...fields, tabs: members }];
    });
    for (const tab of flatten(row)) if (!placed.has(tab.id)) next.push(tab);
    this.writeIfReshaped(shape.workspaceId, row, next);
  }

  /** Opens the inline name field of a tab or stack of the shown row. */
  startRename(id: string): void {
    if (!this.slots.some((s) => s.id === id || (isStack(s) && s.tabs.some((t) => t.id === id)))) return;
    this.renamingId = id;
    this.recompute();
  }

  /**
   * Enter or leaving the field: a blank text keeps the field open (answers false); otherwise the
   * stack's name or the tab's user title is set, the field closes and the terminal gets the keyboard.
   */
  commitRename(text: string): boolean {
    const id = this.renamingId;
    const name = text.trim();
    if (id === undefined) return true;
    if (!name) return false;
    this.renamingId = undefined;
    this.change(
      (s) => (s.id === id ? (isStack(s) ? { ...s, name } : { ...s, userTitle: name }) : s),
      (t) => (t.id === id ? { ...t, userTitle: name } : t),
    );
    this.focusActiveTerminal();
    return true;
  }

  /** Escape: the field closes without a change. */
  closeRename(): void {
    if (this.renamingId === undefined) return;
    this.renamingId = undefined;
    this.recompute();
    this.focusActiveTerminal();
  }

  resetTabName(tabId: string): void {
    this.retab(tabId, (t) => {
      const { userTitle: _, ...rest } = t;
      return rest;
    });
  }

  setColor(tabId: string, color: ColorName | undefined): void {
    this.retab(tabId, (t) => withColor(t, color));
  }

  setStackColor(stackId: string, color: ColorName | undefined): void {
    this.change((s) => (isStack(s) && s.id === stackId ? withColor(s, color) : s));
  }

  /** The items of a tab's context menu; `keyOf` gives an action's key as shown. */
  buildContextMenu(tabId: string, keyOf: (action: string) => string): TabMenuItem[] {
    const tabs = flatten(this.slots);
    const tab = tabs.find((t) => t.id === tabId);
    if (!tab) throw new Error('No tab found for TabList');
    const item = (action: string, run: () => void): TabMenuItem => ({
      label: actionLabel(action),
      keybinding: keyOf(action),
      action: run,
    });
    const items: TabMenuItem[] = [item('close_tab', () => this.removeTab(tabId))];
    if (tabs.length > 1) items.push(item('close_other_tabs', () => this.removeAllTabs(tabId)));
    items.push(
      item('close_all_tabs', () => this.removeAllTabs()),
      { type: 'separator' },
    );
    items.push({ label: 'Rename tab', action: () => this.startRename(tabId) });
    if (tab.userTitle !== undefined) items.push({ label: 'Reset Tab Name', action: () => this.resetTabName(tabId) });
    items.push(
      { type: 'separator' },
      colorRow(tab.color, (c) => this.setColor(tabId, c)),
    );
    return items;
  }

  buildStackContextMenu(stackId: string): TabMenuItem[] {
    const stack = this.slots.find((s): s is Stack => isStack(s) && s.id === stackId);
    if (!stack) throw new Error('No stack found for TabList');
    return [
      { label: 'Close stack', action: () => this.closeStack(stackId) },
      { label: 'Unstack', action: () => this.unstack(stackId) },
      { type: 'separator' },
      { label: 'Rename stack', action: () => this.startRename(stackId) },
      { type: 'separator' },
      colorRow(stack.color, (c) => this.setStackColor(stackId, c)),
    ];
  }

  /** The slot or tab of the row to move: a stack whole, a tab as itself. */
  private pick(row: readonly TabRowSlot[], id: string): TabRowSlot | undefined {
    return row.find((s) => s.id === id && isStack(s)) ?? flatten(row).find((t) => t.id === id);
  }

  private writeIfReshaped(workspaceId: string, before: readonly TabRowSlot[], after: TabRowSlot[]): void {
    if (rowShape(before) !== rowShape(after)) this.write(workspaceId, after);
  }

  // Rewrites the shown row slot by slot (and tab by tab inside stacks).
  private change(slot: (s: TabRowSlot) => TabRowSlot, member: (t: Tab) => Tab = (t) => t): void {
    const workspaceId = this.requireActive();
    const row = this.rows.get(workspaceId) ?? [];
    this.write(
      workspaceId,
      row.map((s) => {
        const next = slot(s);
        return isStack(next) ? { ...next, tabs: next.tabs.map(member) } : next;
      }),
    );
  }

  private retab(tabId: string, edit: (t: Tab) => Tab): void {
    const one = (t: Tab): Tab => (t.id === tabId ? edit(t) : t);
    this.change((s) => (isStack(s) ? s : one(s)), one);
  }
}

function tabConfig(tab: Tab, stackId?: string): TabConfig {
  const config: TabConfig = { tabId: tab.id, isActive: tab.isActive };
  if (tab.color !== undefined) config.color = tab.color;
  if (tab.userTitle !== undefined) config.userTitle = tab.userTitle;
  if (stackId !== undefined) config.stackId = stackId;
  return config;
}

function deactivated(slot: TabRowSlot): TabRowSlot {
  return isStack(slot)
    ? { ...slot, tabs: slot.tabs.map((t) => ({ ...t, isActive: false })) }
    : { ...slot, isActive: false };
}

function activated(slot: TabRowSlot, tabId: string): TabRowSlot {
  if (!isStack(slot)) return { ...slot, isActive: slot.id === tabId };
  const tabs = slot.tabs.map((t) => ({ ...t, isActive: t.id === tabId }));
  return { ...slot, tabs, currentTabId: tabs.some((t) => t.isActive) ? tabId : slot.currentTabId };
}

export type PlaceSide = 'before' | 'after';

/** A row's slots by id, stacks with their fields and members: what `restoreShape` puts back. */
export interface RowShape {
  workspaceId: string;
  slots: (string | { stack: Omit<Stack, 'tabs'>; members: string[] })[];
}

/** A menu item of the tab bar; the colour row is a custom item whose data the bar's template reads. */
export type TabMenuItem =
  | { type: 'separator' }
  | { type?: 'item'; label: string; keybinding?: string; action: () => void }
  | { type: 'custom'; data: ColorRowData };

export interface ColorRowData {
  kind: 'color-row';
  selected: ColorName | undefined;
  /** A colour name, or absent for the default choice (no colour). */
  select: (color: ColorName | undefined) => void;
}

function colorRow(selected: ColorName | undefined, select: ColorRowData['select']): TabMenuItem {
  return { type: 'custom', data: { kind: 'color-row', selected, select } };
}

function withColor<T extends { color?: ColorName }>(item: T, color: ColorName | undefined): T {
  const { color: _, ...rest } = item;
  return color === undefined ? (rest as T) : ({ ...rest, color } as T);
}

/** A row without the tab, which leaves its stack (a stack left with one tab becomes that tab). */
function takeOut(row: readonly TabRowSlot[], id: string): TabRowSlot[] {
  return row.flatMap((slot): TabRowSlot[] => {
    if (slot.id === id) return [];
    if (!isStack(slot) || !slot.tabs.some((t) => t.id === id)) return [slot];
    const settled = settleStack({ ...slot, tabs: slot.tabs.filter((t) => t.id !== id) });
    return settled ? [settled] : [];
  });
}

/** What a placement may change: slot ids and kinds, and each stack's members in order. */
function rowShape(row: readonly TabRowSlot[]): string {
  return JSON.stringify(row.map((s) => (isStack(s) ? [s.id, ...s.tabs.map((t) => t.id)] : s.id)));
}
