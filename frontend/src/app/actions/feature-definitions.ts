// The front end's optional parts, as one fixed list given to the window's container; the feature
// registry reads it once at start.
import { InjectionToken } from '@angular/core';
import type { NotificationSourceDeclaration, SettingsExtension } from '../config/settings-schema.js';
import type { NotificationChannel } from '../ground/notification-record.js';
import type { MigrationRecord } from '../ground/migration-list.js';

export type FeatureMode = 'on' | 'off';

/** Start and stop work of a side-menu entry; every hook is optional. */
export interface SideMenuLifecycle {
  onModeChange?(mode: FeatureMode): void;
  onOpen?(): void;
  onClose?(): void;
  onFocus?(): void;
  onBlur?(): void;
}

/** What an entry's lifecycle may do with its panel. */
export interface SideMenuEntryRuntime {
  /** Key listeners under the entry's settings path; they go when the panel loses the keyboard. */
  registerKeybindListener(
    keys: readonly string[],
    handler: (event: KeyboardEvent) => void,
    takes?: (event: KeyboardEvent) => boolean,
  ): void;
  dismiss(): void;
  showBeside(target: unknown): void;
  updateBadgeColor(color: string | undefined): void;
}

export interface SideMenuEntry {
  id: string;
  /** The panel's label. */
  title: string;
  icon: string;
  order: number;
  /** The action that toggles the panel. */
  actionName: string;
  /** The feature's settings group, such as `feature.git`. */
  configPath: string;
  /** The panel's view when it is part of the start bundle. */
  targetComponent?: unknown;
  /** Fetches the panel's view on demand instead. */
  loadComponent?: () => Promise<unknown>;
  defaultPanelWidthInPixels?: number;
  bottom?: boolean;
  /** What the panel works on: the whole window, or the focused terminal's session. */
  target?: 'workbench' | 'session';
  /** Builds the entry's lifecycle from the window's injector and the entry's runtime. */
  createLifecycle?(injector: unknown, runtime: SideMenuEntryRuntime): SideMenuLifecycle;
}

export interface FeatureDefinition {
  id: string;
  /** The mode the feature has when its settings do not say. */
  mode: FeatureMode;
  /** Features that must be active first. */
  requires?: readonly string[];
  sideMenu?: readonly SideMenuEntry[];
  settings?: { schemaShape: SettingsExtension };
  /** Shown in the settings panel after the feature's rows. */
  settingsBlocks?: readonly unknown[];
  notificationSources?: readonly NotificationSourceDeclaration[];
  /** Delivery channels registered while the feature is active. */
  notificationChannels?: readonly NotificationChannel[];
  /** Registered once, whether the feature is active or not. */
  migrations?: readonly MigrationRecord[];
  actions?: readonly { actionName: string }[];
}

export const FEATURE_DEFINITIONS = new InjectionToken<readonly FeatureDefinition[]>('FEATURE_DEFINITIONS');
