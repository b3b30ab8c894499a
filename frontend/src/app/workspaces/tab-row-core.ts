// The tab rows of a window's open workspaces without the framework: restoring a row from its
// stored configurations, writing it back, adding, removing and selecting tabs. Messages to the
// pane trees go through `publish`.
import { DEFAULT_WORKSPACE_ID } from './model/ids.js';
import type { PaneJson } from './model/pane-json.js';
import { isStack, settleStack, type Stack, type StackConfig, type Tab, type TabConfig, type TabRowSlot } from './model/workspace.js';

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
        stack = { id: config.stackId, name: c?.name ?? '', currentTabId: c?.currentTabId ?? tab.id, isExpanded: c?.isExpanded ?? false, tabs: [] };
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
    if (workspaceId === undefined || !flatten(this.slots).some((t) => t.id === tabId)) return;
    this.write(workspaceId, this.slots.map((s) => activated(s, tabId)));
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
      this.write(workspaceId, row.map((s) => (isStack(s) ? { ...s, tabs: s.tabs.map(retitle) } : retitle(s))));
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
    this.rows.set(workspaceId, row.map((s) => (isStack(s) ? (settleStack(s) as TabRowSlot) : s)));
    this.recompute();
  }

  private recompute(): void {
    this.currentTabId = flatten(this.slots).find((t) => t.isActive)?.id;
    for (const listener of [...this.listeners]) listener();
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
  return isStack(slot) ? { ...slot, tabs: slot.tabs.map((t) => ({ ...t, isActive: false })) } : { ...slot, isActive: false };
}

function activated(slot: TabRowSlot, tabId: string): TabRowSlot {
  if (!isStack(slot)) return { ...slot, isActive: slot.id === tabId };
  const tabs = slot.tabs.map((t) => ({ ...t, isActive: t.id === tabId }));
  return { ...slot, tabs, currentTabId: tabs.some((t) => t.isActive) ? tabId : slot.currentTabId };
}
