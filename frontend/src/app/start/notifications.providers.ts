// The window's notifications in its container: the toast, the unread marks, the dispatcher with
// the app, OS and badge channels, the overview's store, the opener of targets, and the error
// reporter that takes over the static report entry.
import { DestroyRef, Provider, inject } from '@angular/core';
import { AppBus } from '../ground/app-bus.js';
import { ConfigService } from '../config/config.service.js';
import { NativeLog } from '../ports/log.js';
import { NotificationClickPort, NotificationOs } from '../ports/notification.port.js';
import { SESSION_REGISTRY } from '../terminals/session-scopes.js';
import { WINDOW_LAYOUT } from '../workspaces/window-layout.token.js';
import type { WorkspaceHost } from '../workspaces/workspace-host.js';
import { WINDOW_WORKSPACES } from '../workspaces/workspace-tokens.js';
import { reportException } from '../ground/error-report.js';
import { NOTIFICATION, NotificationRecord } from '../ground/notification-record.js';
import { OPEN_NOTIFICATION_TARGET, appChannel, badgeChannel, osChannel } from '../workbench/notifications/channels.js';
import { ErrorReportingRuntimeService } from '../workbench/notifications/error-reporter.js';
import { NotificationCenterStateService } from '../workbench/notifications/notification-center.js';
import { NotificationDispatchService } from '../workbench/notifications/notification-dispatch.js';
import {
  NotificationTargets,
  TargetOpenerDeps,
  openNotificationTarget,
} from '../workbench/notifications/target-opener.js';
import { ToastController } from '../workbench/notifications/toast-state.js';

declare module '../ground/app-bus.js' {
  interface BusMessages {
    OpenNotificationTarget: BusMessage<'OpenNotificationTarget', NonNullable<NotificationRecord['target']>>;
  }
}

/** The window's workspaces as the opener reaches them: its layout and its workspace host. */
export function windowNotificationTargets(): NotificationTargets {
  const layout = inject(WINDOW_LAYOUT);
  const workspaces = inject(WINDOW_WORKSPACES) as { host: WorkspaceHost };
  const bus = inject(AppBus);
  return {
    hasTerminal: (id) => layout.grids.findTabIdByTerminalId(id) !== undefined,
    navigateToTerminal: (id) => {
      const workspaceId = layout.grids.findWorkspaceIdentifierByTerminalId(id);
      const tabId = layout.grids.findTabIdByTerminalId(id);
      void (async () => {
        if (workspaceId && workspaceId !== layout.grids.activeWorkspaceId)
          await workspaces.host.restoreWorkspaceById(workspaceId);
        if (tabId) bus.publish({ type: 'SelectTab', tabId });
        bus.publish({ type: 'FocusTerminal', terminalId: id });
      })().catch((e: unknown) =>
        reportException(e, { source: 'NotificationTargetOpener', context: { operation: 'navigate' } }),
      );
    },
    openWorkspace: async (id) => {
      await workspaces.host.restoreWorkspaceById(id);
      return layout.tabs.getTabs(id).map((t) => t.id);
    },
    selectTab: (tabId) => bus.publish({ type: 'SelectTab', tabId }),
  };
}

function currentConfig(config: ConfigService) {
  try {
    return config.config;
  } catch {
    return null;
  }
}

export function provideNotifications(): Provider[] {
  return [
    { provide: NotificationTargets, useFactory: windowNotificationTargets },
    {
      provide: ToastController,
      useFactory: () => {
        const toast = new ToastController();
        inject(DestroyRef).onDestroy(() => toast.dispose());
        return toast;
      },
    },
    {
      provide: NotificationDispatchService,
      useFactory: () => {
        const bus = inject(AppBus);
        const dispatcher = new NotificationDispatchService({
          bus,
          config$: inject(ConfigService).config$,
          reportException,
        });
        const os = inject(NotificationOs);
        const clicks = inject(NotificationClickPort);
        const registry = inject(SESSION_REGISTRY);
        const publish = (payload: NotificationRecord) => bus.publish({ type: NOTIFICATION, payload });
        dispatcher.registerChannel(appChannel(inject(ToastController)));
        dispatcher.registerChannel(
          osChannel({
            send: (title, body, target) => os.send(title, body, target),
            publish,
            listenClicks: (handler) => clicks.register(handler),
            openTarget: (target) => bus.publish({ type: OPEN_NOTIFICATION_TARGET, payload: target }),
          }),
        );
        dispatcher.registerChannel(
          badgeChannel({
            hasTerminal: (id) => registry.get(id) !== undefined,
            markUnread: (id) => registry.get(id)?.model.markUnread(),
          }),
        );
        inject(DestroyRef).onDestroy(() => dispatcher.dispose());
        return dispatcher;
      },
    },
    {
      provide: NotificationCenterStateService,
      useFactory: () => {
        const bus = inject(AppBus);
        const config = inject(ConfigService);
        return new NotificationCenterStateService({
          delivered$: inject(NotificationDispatchService).delivered$,
          config: () => currentConfig(config),
          openTarget: (target) => bus.publish({ type: OPEN_NOTIFICATION_TARGET, payload: target }),
        });
      },
    },
    {
      provide: ErrorReportingRuntimeService,
      useFactory: () => {
        const bus = inject(AppBus);
        return new ErrorReportingRuntimeService({
          log: inject(NativeLog),
          publish: (payload) => bus.publish({ type: NOTIFICATION, payload }),
        });
      },
    },
  ];
}

/** Opens the targets of clicked notifications while the window lives. */
export function startNotificationTargets(): void {
  const bus = inject(AppBus);
  const targets = inject(NotificationTargets, { optional: true });
  const publish = (payload: NotificationRecord) => bus.publish({ type: NOTIFICATION, payload });
  const subscription = bus.on(OPEN_NOTIFICATION_TARGET).subscribe((m) => {
    if (!targets) return;
    openNotificationTarget(m.payload, { ...bindTargets(targets), publish }).catch((e: unknown) =>
      reportException(e, { source: 'NotificationTargetOpener', context: { operation: 'open' } }),
    );
  });
  inject(DestroyRef).onDestroy(() => subscription.unsubscribe());
}

function bindTargets(t: NotificationTargets): Omit<TargetOpenerDeps, 'publish'> {
  return {
    hasTerminal: (id) => t.hasTerminal(id),
    navigateToTerminal: (id) => t.navigateToTerminal(id),
    openWorkspace: (id) => t.openWorkspace(id),
    selectTab: (id) => t.selectTab(id),
  };
}

/** The error reporter becomes the runtime of the static entry and hears the window's uncaught failures. */
export function startErrorReporter(): void {
  inject(ErrorReportingRuntimeService).initialize(window);
}
