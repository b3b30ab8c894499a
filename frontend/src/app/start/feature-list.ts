// The window's features, in their fixed order. The panels of the other features join this list
// with their own views.
import type { Injector } from '@angular/core';
import {
  CODING_AGENTS_NOTIFICATION_SOURCE,
  FEATURE_SETTINGS,
  featureSettingsExtension,
} from '../config/settings-schema.js';
import { NotificationCenterStateService } from '../workbench/notifications/notification-center.js';
import { commandPaletteLifecycle } from '../panels/palette/command-palette.js';
import { CommandPalette } from '../panels/palette/command-palette.providers.js';
import {
  WindowCodingAgentSharing,
  WindowCodingAgents,
  codingAgentsLifecycle,
} from '../panels/coding-agents/coding-agents.providers.js';
import { terminalSearchLifecycle } from '../panels/search/terminal-search.js';
import { WindowTerminalSearch } from '../panels/search/terminal-search.providers.js';
import { ProcessInfoService, processInfoLifecycle } from '../panels/process-info/process-info.service.js';
import { SIDE_MENU_UI_STATE_MIGRATIONS } from '../workspaces/migrations/side-menu-migrations.js';
import { WORKSPACE_MIGRATIONS } from '../workspaces/migrations/workspace-migrations.js';
import type { FeatureDefinition, SideMenuEntryRuntime, SideMenuLifecycle } from '../actions/feature-definitions.js';
import { GIT_FEATURE } from '../git/side/git-feature.js';

export const UNREAD_BADGE_COLOR = 'var(--highlight-color)';

/** The overview collects while its feature is on; opening the panel marks it read. */
export function notificationOverviewLifecycle(
  center: NotificationCenterStateService,
  runtime: SideMenuEntryRuntime,
): SideMenuLifecycle {
  let badge: { unsubscribe(): void } | null = null;
  return {
    onModeChange(mode) {
      if (mode === 'on') {
        center.start();
        badge ??= center.unread$.subscribe((unread) =>
          runtime.updateBadgeColor(unread ? UNREAD_BADGE_COLOR : undefined),
        );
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

/**
 * The list with more settings blocks for some features. The window's start adds the blocks whose
 * views would pull the component library into every module that reads the list.
 */
export function withSettingsBlocks(
  list: readonly FeatureDefinition[],
  blocks: Readonly<Record<string, readonly unknown[]>>,
): FeatureDefinition[] {
  return list.map((f) =>
    blocks[f.id] ? { ...f, settingsBlocks: [...(f.settingsBlocks ?? []), ...blocks[f.id]!] } : f,
  );
}

/** The remote machines' lifecycle; its services (with their dialogs) load with the first call. */
export function remoteLifecycle(injector: Injector): SideMenuLifecycle {
  const loaded = import('../panels/remote/remote.providers.js');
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
    sideMenu: [
      {
        id: 'workspace',
        title: 'Workspace',
        icon: 'mdiViewDashboard',
        order: 10,
        actionName: 'open_workspace',
        configPath: 'feature.workspace',
        loadComponent: () => import('../workspaces/panel/workspace-side.js').then((m) => m.WorkspaceSide),
      },
    ],
  },
  { id: 'side-menu-ui-state', mode: 'on', migrations: SIDE_MENU_UI_STATE_MIGRATIONS },
  GIT_FEATURE,
  {
    id: 'command-palette',
    mode: 'on',
    sideMenu: [
      {
        id: 'command-palette',
        title: 'Command Palette',
        icon: 'mdiPaletteSwatch',
        order: 60,
        actionName: 'open_command_palette',
        configPath: 'feature.command_palette',
        target: 'workbench',
        loadComponent: () => import('../panels/palette/command-palette-side.js').then((m) => m.CommandPaletteSide),
        createLifecycle: (injector, runtime) =>
          commandPaletteLifecycle((injector as Injector).get(CommandPalette), runtime),
      },
    ],
  },
  {
    id: 'notification',
    mode: 'on',
    sideMenu: [
      {
        id: 'notification',
        title: 'Notification',
        icon: 'mdiBell',
        order: 70,
        actionName: 'open_notification',
        configPath: 'feature.notification_overview',
        loadComponent: () => import('../workbench/notifications/notification-side.js').then((m) => m.NotificationSide),
        createLifecycle: (injector, runtime) =>
          notificationOverviewLifecycle((injector as Injector).get(NotificationCenterStateService), runtime),
      },
    ],
  },
  {
    id: 'terminal-search',
    mode: 'on',
    sideMenu: [
      {
        id: 'terminal-search',
        title: 'Terminal Search',
        icon: 'mdiFilter',
        order: 40,
        actionName: 'open_terminal_search',
        configPath: 'feature.search',
        target: 'session',
        loadComponent: () => import('../panels/search/terminal-search-side.js').then((m) => m.TerminalSearchSide),
        createLifecycle: (injector, runtime) =>
          terminalSearchLifecycle((injector as Injector).get(WindowTerminalSearch), runtime),
      },
    ],
  },
  {
    id: 'process-info',
    mode: 'on',
    sideMenu: [
      {
        id: 'process-info',
        title: 'Process Info',
        icon: 'mdiListBox',
        order: 50,
        actionName: 'open_process_info',
        configPath: 'feature.process_info',
        target: 'session',
        loadComponent: () => import('../panels/process-info/process-info-side.js').then((m) => m.ProcessInfoSide),
        createLifecycle: (injector) => processInfoLifecycle((injector as Injector).get(ProcessInfoService)),
      },
    ],
  },
  {
    id: 'remote',
    mode: 'on',
    sideMenu: [
      {
        id: 'remote',
        title: 'Remote Machines',
        icon: 'mdiLaptop',
        order: 90,
        actionName: 'open_remote',
        configPath: 'feature.remote',
        loadComponent: () => import('../panels/remote/remote-side.js').then((m) => m.RemoteSide),
        createLifecycle: (injector) => remoteLifecycle(injector as Injector),
      },
    ],
  },
  {
    id: 'coding-agents',
    mode: 'on',
    notificationSources: [CODING_AGENTS_NOTIFICATION_SOURCE],
    sideMenu: [
      {
        id: 'coding-agents',
        title: 'Coding Agents',
        icon: 'mdiRobot',
        order: 20,
        actionName: 'open_coding_agents',
        configPath: 'feature.coding_agents',
        target: 'session',
        loadComponent: () => import('../panels/coding-agents/coding-agents-side.js').then((m) => m.CodingAgentsSide),
        createLifecycle: (injector, runtime) =>
          codingAgentsLifecycle(
            (injector as Injector).get(WindowCodingAgents),
            (injector as Injector).get(WindowCodingAgentSharing),
            runtime,
          ),
      },
    ],
  },
];
