// A notification as any module publishes it on the bus; the window's dispatcher decides where it is
// shown (toast, operating system, tab badge).
import type { BusMessage } from './app-bus.js';

export type NotificationType = 'info' | 'success' | 'warning' | 'error';

export interface NotificationRecord {
  header: string;
  body?: string;
  type?: NotificationType;
  source?: string;
  timestamp?: number;
  target?: { terminalId: string } | { workspaceId: string; tabId: string };
  terminalId?: string;
  /** Per-channel overrides of the settings. */
  channels?: Partial<Record<'app' | 'os' | 'badge', boolean>>;
  event?: { source: string; id: string };
}

export const NOTIFICATION = 'Notification';

declare module './app-bus.js' {
  interface BusMessages {
    Notification: BusMessage<'Notification', NotificationRecord> & { payload: NotificationRecord };
  }
}
