// The face of config/: what the other roles use of it.
export { CONFIG_LOADED, ConfigLoadReporter, INIT_CONFIG_COMMAND, type ShellSetup } from './config-load-reporter.js';
export type { ConfigDiagnostic, Platform } from './config-parser.js';
export { ConfigTree, deepCopy, getAt, isPlainObject, setAt } from './config-tree.js';
export { ConfigService, themeColorLines } from './config.service.js';
export { EnvironmentService } from './environment.service.js';
export {
  CODING_AGENTS_NOTIFICATION_SOURCE,
  colorReferenceToStyle,
  colorStyleVariable,
  CORE_NOTIFICATION_SOURCES,
  FEATURE_SETTINGS,
  featureSettingsExtension,
  HEX_DIGITS,
  NotificationSourceDeclaration,
  recordPlaceholder,
  SettingsExtension,
  SettingsMeta,
  TERMINAL_COLOR_NAMES,
} from './settings-schema.js';
export { DEFAULT_THEME, Theme, THEME_COLOR_NAMES, themeById, THEMES } from './themes.js';
