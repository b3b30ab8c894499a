// The shared building blocks of the workbench's views.
export * from './badges.js';
export * from './color-field.js';
export * from './context-menu.js';
export * from './dialog.js';
export * from './fields.js';
export * from './focusables.js';
export * from './icon.js';
export * from './icons.js';
export * from './lists.js';
export * from './notification-glyph.js';
export * from './overlay-layer.js';
export * from './placement.js';
export * from './start-ellipsis.directive.js';
export * from './start-ellipsis.js';
export * from './status-indicator.js';
export * from './toggles.js';
export * from './tooltip.js';
export * from './tree-rule.js';
export { AppBus, BusMessage } from './app-bus.js';
export { BusyIndicator } from './busy-indicator.js';
export {
  BeatAnimator,
  BusyIndicatorRegistry,
  BusyIndicatorService,
  type BusyRegistration,
  TerminalBusyIndicators,
  topRegistration,
} from './busy-indicators.js';
export { takeEarlyKeys } from './early-keys.js';
export {
  ErrorReportRuntime,
  exceptionLogLine,
  ExceptionReport,
  LogOnlyReportRuntime,
  ReportContext,
  reportErrorText,
  reportException,
  type ReportOptions,
  reportUnhandledException,
  reportWarning,
  setErrorReportRuntime,
  warningLogLine,
  WarningReport,
} from './error-report.js';
export { type MigrationRecord, MigrationService } from './migration-list.js';
export {
  ChannelSettings,
  NOTIFICATION,
  NotificationChannel,
  NotificationRecord,
  type NotificationType,
} from './notification-record.js';
export {
  besideRightEdge,
  type LastingPanelState,
  MIN_PANEL_WIDTH,
  OUTSIDE_PRESS_GRACE_MS,
  panelDropTarget,
  panelRoom,
  resizedPanelWidth,
  SIDE_MENU_VIEW_BLURRED,
  SIDE_MENU_VIEW_CLOSED,
  SIDE_MENU_VIEW_FOCUSED,
  SIDE_MENU_VIEW_OPENED,
  SideMenuItem,
  SideMenuService,
} from './side-menu.js';
