// The tab actions: new tabs and shells, closing, and moving the selection along the row. Each
// answers false when it did nothing, so a key that does nothing here stays with the terminal.
import type { ActionHandlers } from '../actions/action-handlers.js';
import type { TabRowCore } from './tab-row-core.js';

export interface TabActionDeps {
  handlers: Pick<ActionHandlers, 'handle'>;
  tabs: Pick<
    TabRowCore,
    | 'currentTabId'
    | 'slots'
    | 'getTabs'
    | 'activeWorkspaceId'
    | 'openShell'
    | 'removeTab'
    | 'removeAllTabs'
    | 'selectAdjacentTab'
    | 'selectSlotByShortcutIndex'
  >;
  /** The shell profile at a shortcut place (1 to 9) of the profiles in shortcut order. */
  profileAt(index: number): string | undefined;
}

const DIGITS = [1, 2, 3, 4, 5, 6, 7, 8, 9] as const;

export function registerTabActions({ handlers, tabs, profileAt }: TabActionDeps): void {
  const tabCount = () => (tabs.activeWorkspaceId === undefined ? 0 : tabs.getTabs(tabs.activeWorkspaceId).length);
  const shell = (name: string | undefined) => {
    if (name === undefined) return false;
    tabs.openShell(name);
    return true;
  };
  handlers.handle('new_tab', ({ args }) => shell(args[0] ?? profileAt(1)));
  handlers.handle('close_tab', () => {
    const active = tabs.currentTabId;
    if (active === undefined) return false;
    tabs.removeTab(active);
    return true;
  });
  handlers.handle('select_next_tab', () => tabs.selectAdjacentTab(1));
  handlers.handle('select_previous_tab', () => tabs.selectAdjacentTab(-1));
  handlers.handle('close_other_tabs', () => {
    const active = tabs.currentTabId;
    if (active === undefined || tabCount() < 2) return false;
    tabs.removeAllTabs(active);
    return true;
  });
  handlers.handle('close_all_tabs', () => {
    if (tabCount() === 0) return false;
    tabs.removeAllTabs();
    return true;
  });
  for (const n of DIGITS) {
    handlers.handle(`open_shell_${n}`, () => shell(profileAt(n)));
    handlers.handle(`select_tab_${n}`, () => tabs.selectSlotByShortcutIndex(n));
  }
}
