// The window's features, in their fixed order. The panels of the other features join this list
// with their own views.
import type { Injector } from '@angular/core';
import {
  CODING_AGENTS_NOTIFICATION_SOURCE, FEATURE_SETTINGS, featureSettingsExtension,
} from '../../config/settings-schema.js';
import { NotificationCenterStateService } from '../../workbench/notifications/notification-center.js';
import { SIDE_MENU_UI_STATE_MIGRATIONS } from '../../workspaces/migrations/side-menu-migrations.js';
import { WORKSPACE_MIGRATIONS } from '../../workspaces/migrations/workspace-migrations.js';
import type { FeatureDefinition, SideMenuEntryRuntime, SideMenuLifecycle } from '../feature-definitions.js';
import { GIT_FEATURE } from '../../git/side/git-feature.js';

export const UNREAD_BADGE_COLOR = 'var(--highlight-color)';

/** The overview collects while its feature is on; opening the panel marks it read. */
export function notificationOverviewLifecycle(center: NotificationCenterStateService, runtime: SideMenuEntryRuntime): SideMenuLifecycle {
  let badge: { unsubscribe(): void } | null = null;
  return {
    onModeChange(mode) {
      if (mode === 'on') {
        center.start();
        badge ??= center.unread$.subscribe((unread) => runtime.updateBadgeColor(unread ? UNREAD_BADGE_COLOR : undefined));
      } else {
        badge?.unsubscribe();
        badge = null;
        center.stop();
        runtime.updateBadgeColor(undefined);
      }
    },
    onOpen: () => center.markRead(),
  };
}

/** The remote machines' lifecycle; its services (with their dialogs) load with the first call. */
export function remoteLifecycle(injector: Injector): SideMenuLifecycle {
  const loaded = import('../../panels/remote/remote.providers.js');
  const run = (fn: (m: Awaited<typeof loaded>) => void) => void loaded.then(fn);
  return {
    onModeChange: (mode) => run((m) => injector.get(m.RemoteFeature).mode(mode)),
    onOpen: () => run((m) => void injector.get(m.RemotePanel).service.open()),
    onClose: () => run((m) => injector.get(m.RemotePanel).service.close()),
  };
}

export const FEATURE_LIST: readonly FeatureDefinition[] = [
  { id: 'feature-settings', mode: 'on', settings: { schemaShape: featureSettingsExtension(FEATURE_SETTINGS) } },
  {
    id: 'workspace',
    mode: 'on',
    migrations: WORKSPACE_MIGRATIONS,
    sideMenu: [{
      id: 'workspace',
      title: 'Workspace',
      icon: 'mdiViewDashboard',
      order: 10,
      actionName: 'open_workspace',
      configPath: 'feature.workspace',
      loadComponent: () => import('../../workspaces/panel/workspace-side.js').then((m) => m.WorkspaceSide),
    }],
  },
  { id: 'side-menu-ui-state', mode: 'on', migrations: SIDE_MENU_UI_STATE_MIGRATIONS },
  GIT_FEATURE,
  {
    id: 'notification',
    mode: 'on',
    sideMenu: [{
      id: 'notification',
      title: 'Notification',
      icon: 'mdiBell',
      order: 70,
      actionName: 'open_notification',
      configPath: 'feature.notification_overview',
      loadComponent: () => import('../../workbench/notifications/notification-side.js').then((m) => m.NotificationSide),
      createLifecycle: (injector, runtime) =>
        notificationOverviewLifecycle((injector as Injector).get(NotificationCenterStateService), runtime),
    }],
  },
  {
    id: 'remote',
    mode: 'on',
    sideMenu: [{
      id: 'remote',
      title: 'Remote Machines',
      icon: 'mdiLaptop',
      order: 90,
      actionName: 'open_remote',
      configPath: 'feature.remote',
      loadComponent: () => import('../../panels/remote/remote-side.js').then((m) => m.RemoteSide),
      createLifecycle: (injector) => remoteLifecycle(injector as Injector),
    }],
  },
  // the coding agents' panel comes later; its notification source is declared from the start
  { id: 'coding-agents', mode: 'on', notificationSources: [CODING_AGENTS_NOTIFICATION_SOURCE] },
];
