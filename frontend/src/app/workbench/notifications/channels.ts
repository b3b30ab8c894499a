// The three core channels: the toast inside the window, the operating system's notification
// centre, and the unread mark on a terminal's tab.
import type { NotificationResult, NotificationTarget } from '../../ports/notification.port.js';
import type { NotificationRecord } from '../../ground/notification-record.js';
import type { ChannelSettings, NotificationChannel } from './notification-dispatch.js';
import type { ToastController } from './toast-state.js';

export const OPEN_NOTIFICATION_TARGET = 'OpenNotificationTarget';

export function appChannel(toast: Pick<ToastController, 'show'>): NotificationChannel {
  return {
    id: 'app',
    displayName: 'App',
    sortOrder: 300,
    deliver: (n, settings: ChannelSettings) => toast.show(n, settings['duration_seconds']),
  };
}

export interface OsChannelDeps {
  send(title: string, body?: string | null, target?: unknown): Promise<NotificationResult>;
  publish(notification: NotificationRecord): void;
  /** Listens to clicks on system notifications; resolves with the function that stops listening. */
  listenClicks?(handler: (target: NotificationTarget) => void): Promise<() => void>;
  openTarget(target: NotificationTarget): void;
}

export const OS_DISABLED: NotificationRecord = {
  header: 'OS notifications disabled',
  body: 'Enable notifications for Zelto in your operating system settings.',
  type: 'warning',
  channels: { app: true, os: false },
};

/** Whether a clicked system notification leads to a tab: its `workspaceId` and `tabId` are texts. */
export function clickedTabTarget(payload: unknown): NotificationTarget | null {
  if (!payload || typeof payload !== 'object') return null;
  const t = payload as Partial<NotificationTarget>;
  return typeof t.workspaceId === 'string' && typeof t.tabId === 'string' ? (t as NotificationTarget) : null;
}

export function osChannel(deps: OsChannelDeps): NotificationChannel {
  let unlisten: Promise<() => void> | null = null;
  return {
    id: 'os',
    displayName: 'OS',
    sortOrder: 200,
    async deliver(n) {
      const result = await deps.send(n.header, n.body, n.target);
      if (result.status === 'skipped' && result.reason === 'permission-denied') deps.publish({ ...OS_DISABLED });
    },
    startReceivingReplies() {
      if (unlisten || !deps.listenClicks) return;
      unlisten = deps.listenClicks((payload) => {
        const target = clickedTabTarget(payload);
        if (target) deps.openTarget(target);
      });
    },
    stopReceivingReplies() {
      const pending = unlisten;
      unlisten = null;
      void pending?.then(
        (stop) => stop(),
        () => {},
      );
    },
  };
}

/** Marks the terminal's notification unread; its tab shows the mark until the terminal is focused. */
export function badgeChannel(deps: {
  hasTerminal(terminalId: string): boolean;
  markUnread(terminalId: string): void;
}): NotificationChannel {
  return {
    id: 'badge',
    displayName: 'Tab badge',
    sortOrder: 300,
    deliver(n) {
      if (typeof n.terminalId === 'string' && deps.hasTerminal(n.terminalId)) deps.markUnread(n.terminalId);
    },
  };
}
