// The window's notifications in its container: the toast, the unread marks, the dispatcher with
// the app, OS and badge channels, the overview's store, the opener of targets, and the error
// reporter that takes over the static report entry.
import { DestroyRef, Provider, inject } from '@angular/core';
import { AppBus } from '../../actions/app-bus.js';
import { ConfigService } from '../../config/config.service.js';
import { NativeLog } from '../../ports/log.js';
import { NotificationClickPort, NotificationOs } from '../../ports/notification.port.js';
import { SESSION_REGISTRY } from '../../terminals/session-scopes.js';
import { reportException } from '../error-report.js';
import { NOTIFICATION, NotificationRecord } from '../notification-record.js';
import { OPEN_NOTIFICATION_TARGET, appChannel, badgeChannel, osChannel } from './channels.js';
import { ErrorReportingRuntimeService } from './error-reporter.js';
import { NotificationCenterStateService } from './notification-center.js';
import { NotificationDispatchService } from './notification-dispatch.js';
import { TargetOpenerDeps, openNotificationTarget } from './target-opener.js';
import { ToastController } from './toast-state.js';

declare module '../../actions/app-bus.js' {
  interface BusMessages {
    OpenNotificationTarget: BusMessage<'OpenNotificationTarget', NonNullable<NotificationRecord['target']>>;
  }
}

/** How the opener reaches the window's workspaces; the workspace side provides it. */
export abstract class NotificationTargets implements Omit<TargetOpenerDeps, 'publish'> {
  abstract hasTerminal(terminalId: string): boolean;
  abstract navigateToTerminal(terminalId: string): void;
  abstract openWorkspace(workspaceId: string): Promise<readonly string[]>;
  abstract selectTab(tabId: string): void;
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
        const dispatcher = new NotificationDispatchService({ bus, config$: inject(ConfigService).config$, reportException });
        const os = inject(NotificationOs);
        const clicks = inject(NotificationClickPort);
        const registry = inject(SESSION_REGISTRY);
        const publish = (payload: NotificationRecord) => bus.publish({ type: NOTIFICATION, payload });
        dispatcher.registerChannel(appChannel(inject(ToastController)));
        dispatcher.registerChannel(osChannel({
          send: (title, body, target) => os.send(title, body, target),
          publish,
          listenClicks: (handler) => clicks.register(handler),
          openTarget: (target) => bus.publish({ type: OPEN_NOTIFICATION_TARGET, payload: target }),
        }));
        dispatcher.registerChannel(badgeChannel({
          hasTerminal: (id) => registry.get(id) !== undefined,
          markUnread: (id) => registry.get(id)?.model.markUnread(),
        }));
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
      reportException(e, { source: 'NotificationTargetOpener', context: { operation: 'open' } }));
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
