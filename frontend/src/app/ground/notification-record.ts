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

/** A way to the user (toast, the system's notifications, the tab's badge) the dispatch delivers through. */
export type ChannelSettings = Record<string, unknown>;

export interface NotificationChannel {
  id: string;
  displayName: string;
  sortOrder: number;
  isAvailable?(): boolean;
  deliver(notification: NotificationRecord, settings: ChannelSettings): unknown;
  startReceivingReplies?(): void;
  stopReceivingReplies?(): void;
}
