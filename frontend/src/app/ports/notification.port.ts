// Notifications of the operating system, and the clicks on them.
import { Native, UnlistenFn } from './native.js';
import { plain } from './invoke.js';
import { Logger, NativeLog, errorText } from './log.js';
import { notification } from './bridge/services.js';

export type NotificationResult =
  | { status: 'sent' }
  | { status: 'skipped'; reason: 'missing-title' | 'permission-denied' }
  | { status: 'failed'; error: unknown };

/** Where a click on the notification leads. */
export interface NotificationTarget {
  workspaceId: string;
  tabId: string;
  [key: string]: unknown;
}

/** The page's own notification permission (the browser's `Notification`). */
export interface BrowserNotifications {
  /** "default", "granted" or "denied"; null when the page has no notification API. */
  permission(): string | null;
  requestPermission(): Promise<string>;
}

export function pageNotifications(): BrowserNotifications {
  const api = (globalThis as { Notification?: typeof Notification }).Notification;
  return {
    permission: () => api?.permission ?? null,
    requestPermission: () => (api ? api.requestPermission() : Promise.resolve('denied')),
  };
}

export class NotificationOs {
  constructor(
    private readonly native: Native,
    private readonly log: Logger = new NativeLog(native),
    private readonly browser: BrowserNotifications = pageNotifications(),
  ) {}

  /** Never fails: the outcome says what happened. */
  async send(title: string, body?: string | null, target?: unknown): Promise<NotificationResult> {
    const heading = (title ?? '').trim();
    if (!heading) return { status: 'skipped', reason: 'missing-title' };
    if (!(await this.permitted())) return { status: 'skipped', reason: 'permission-denied' };
    const args: Record<string, unknown> = { title: heading };
    const text = (body ?? '').trim();
    if (text) args['body'] = text;
    if (target !== undefined) args['target'] = target;
    try {
      await plain(this.native, 'send_os_notification', args);
      return { status: 'sent' };
    } catch (e) {
      this.log.error(`[NotificationOs] Failed to send notification: ${errorText(e)}`);
      return { status: 'failed', error: e };
    }
  }

  private async permitted(): Promise<boolean> {
    try {
      const page = this.browser.permission();
      let granted =
        page !== null && page !== 'default'
          ? page === 'granted'
          : (await notification.isPermissionGranted(this.native)) === true;
      if (!granted && page !== null) granted = (await this.browser.requestPermission()) === 'granted';
      return granted;
    } catch (e) {
      this.log.error(`[NotificationOs] Failed to check notification permission: ${errorText(e)}`);
      return false;
    }
  }
}

export class NotificationClickPort {
  constructor(private readonly native: Native) {}

  /** Clicks on notifications whose target names a workspace and a tab. */
  register(handler: (target: NotificationTarget) => void): Promise<UnlistenFn> {
    return this.native.listen<unknown>('os-notification-clicked', (target) => {
      const t = target as Partial<NotificationTarget> | null;
      if (t && typeof t === 'object' && typeof t.workspaceId === 'string' && typeof t.tabId === 'string') {
        handler(t as NotificationTarget);
      }
    });
  }
}
