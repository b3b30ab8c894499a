// The tab rows and the pane trees of one window joined: the messages between them delivered in
// order, everything else handed on to the window (terminal focus, visible terminals). This is the
// layout the workspace host saves and restores.
import { GridListCore, type GridListEffects, type GridMessage } from './grid-list-core.js';
import type { GridConfig, StackConfig, TabConfig } from './model/workspace.js';
import { TabRowCore, type TabRowMessage } from './tab-row-core.js';
import type { WorkspaceLayout } from './workspace-host.js';

export type LayoutMessage = GridMessage | TabRowMessage;

export class WindowLayout implements WorkspaceLayout {
  readonly grids: GridListCore;
  readonly tabs: TabRowCore;
  private readonly queue: LayoutMessage[] = [];
  private delivering = false;

  /** `effects` without `publish`: the layout routes its own messages and hands the rest to `out`. */
  constructor(
    effects: Omit<GridListEffects, 'publish'>,
    private readonly out: (message: LayoutMessage) => void,
  ) {
    this.grids = new GridListCore({ ...effects, publish: (m) => this.send(m) });
    this.tabs = new TabRowCore((m) => this.send(m));
  }

  /** A message from the window's bus ("FocusTerminal", "SelectTab" …) into the layout. */
  send(message: LayoutMessage | { type: 'SelectTab'; tabId: string }): void {
    this.queue.push(message as LayoutMessage);
    if (this.delivering) return;
    this.delivering = true;
    try {
      for (let m = this.queue.shift(); m; m = this.queue.shift()) this.deliver(m);
    } finally {
      this.delivering = false;
    }
  }

  private deliver(m: LayoutMessage | { type: 'SelectTab'; tabId: string }): void {
    switch (m.type) {
      case 'TabAdded':
        this.grids.addTab(m.tabId, m.isActive, m.pane, m.takeOver);
        return;
      case 'TabRemoved':
        this.grids.removeTab(m.tabId);
        return;
      case 'TabSelected':
        this.grids.selectGrid(m.tabId);
        return;
      case 'SelectTab':
        this.tabs.selectTab(m.tabId);
        return;
      case 'RemoveTab':
        this.tabs.removeTab(m.tabId);
        return;
      case 'CreateTab':
        this.tabs.createTab(m.tabId, m.systemTitle, m.isActive, m.pane, m.takeOver);
        return;
      case 'ChangeTabTitle':
        this.tabs.setSystemTitle(m.tabId, m.title);
        return;
      case 'FocusActiveTerminal': {
        const id = this.grids.getFocusedTerminalId() ?? this.grids.terminalIdsForTab(this.grids.active?.activeTabId)[0];
        if (id) this.out({ type: 'FocusTerminal', terminalId: id });
        return;
      }
      case 'FocusTerminal':
        if (this.grids.active?.activeTabId !== undefined) this.grids.applyPaneFocus(m.terminalId);
        this.out(m);
        return;
      default:
        this.out(m);
    }
  }

  getGridConfigs = (id: string): GridConfig[] => this.grids.getGridConfigs(id);
  getTabConfigs = (id: string): TabConfig[] => this.tabs.getTabConfigs(id);
  getTabStackConfigs = (id: string): StackConfig[] => this.tabs.getTabStackConfigs(id);
  restoreTabs = (id: string, tabs: readonly TabConfig[], stacks: readonly StackConfig[]): void =>
    this.tabs.restoreTabs(tabs, stacks, id);
  restoreGridsForWorkspace = (grids: readonly GridConfig[], id: string): void =>
    this.grids.restoreGridsForWorkspace(grids, id);
  activateWorkspace = (id: string): void => {
    this.tabs.activateWorkspace(id);
    this.grids.activateWorkspace(id);
  };
  removeWorkspaceRuntime = (id: string): void => {
    this.tabs.removeWorkspaceRuntime(id);
    this.grids.removeWorkspaceRuntime(id);
  };
  selectTab = (tabId: string): void => this.tabs.selectTab(tabId);
  terminalIdsForWorkspace = (id: string): string[] => this.grids.terminalIdsForWorkspace(id);
}
