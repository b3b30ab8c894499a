// The face of workspaces/: what the other roles use of it.
export { GridListService } from './grid-list.service.js';
export { GridList } from './grid-list.js';
export { CORE_MIGRATIONS } from './migrations/app-migrations.js';
export { SIDE_MENU_UI_STATE_MIGRATIONS } from './migrations/side-menu-migrations.js';
export { WORKSPACE_MIGRATIONS } from './migrations/workspace-migrations.js';
export { type ColorName, colorVariable } from './model/colors.js';
export { newTabId } from './model/ids.js';
export { paneLeaves } from './model/pane-json.js';
export { PaneSessionManager } from './pane-session-manager.js';
export { SelectedWorkspaceHeader } from './panel/selected-workspace-header.js';
export { TabList } from './tab-list.js';
export { Opener, RemoteShellStarter } from './terminal-opener.js';
export { WINDOW_LAYOUT } from './window-layout.token.js';
export { DEFAULT_WORKSPACE_COLOR, WindowPlacements } from './window-placements.js';
export type { WorkspaceHost } from './workspace-host.js';
export { PANE_ACTIONS, TERMINAL_ROUTER, WINDOW_WORKSPACES } from './workspace-tokens.js';
export { nextFrame, provideWorkspaces, TERMINAL_BUSY_STATE, WindowWorkspaces } from './workspace.providers.js';
