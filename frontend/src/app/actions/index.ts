// The face of actions/: what the other roles use of it.
export {
  ActionDispatcher,
  type ActionEntry,
  ActionRunner,
  CliActionListener,
  type DispatchRequest,
  publishRunnableActions,
} from './action-dispatch.js';
export { ACTION_FIRED, ActionHandlers } from './action-handlers.js';
export { KeySuppressionState, provideActionServices, startRunnableActions } from './actions.providers.js';
export {
  actionLabel,
  ActionNameRegistry,
  CATALOG_NAMES,
  PANEL_ACTIONS,
  TERMINAL_STYLE_KEYBIND_LINES,
} from './catalog.js';
export { registerConfigActions } from './config-actions.js';
export {
  FEATURE_DEFINITIONS,
  type FeatureDefinition,
  type FeatureMode,
  type SideMenuEntryRuntime,
  type SideMenuLifecycle,
} from './feature-definitions.js';
export { FeatureHost } from './features/feature-host.js';
export { keybindingDiagnostics } from './keybind-diagnostics.js';
export { KeybindService } from './keybind.service.js';
export {
  type ActionSession,
  type ActionTargetSource,
  onTargets,
  registerTerminalActions,
  targetTerminals,
} from './terminal-action-handlers.js';
export { TerminalMenu } from './terminal-menu.js';
