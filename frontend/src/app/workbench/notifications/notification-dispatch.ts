// The one way from "Notification" on the bus to the user: the event gate, then every channel in
// the order it was registered, each given at most five seconds. A channel that fails or hangs is
// reported and the next one is still served.
import { Observable, Subject, Subscription } from 'rxjs';
import type { AppBus } from '../../ground/app-bus.js';
import { ConfigTree, getAt, isPlainObject } from '../../config/config-tree.js';
import type { ReportOptions } from '../../ground/error-report.js';
import {
  ChannelSettings,
  NOTIFICATION,
  NotificationChannel,
  NotificationRecord,
} from '../../ground/notification-record.js';

export const CHANNEL_TIMEOUT_MS = 5000;
export const CHANNEL_TIMEOUT_TEXT = `Channel did not respond within ${CHANNEL_TIMEOUT_MS}ms.`;

export type { ChannelSettings, NotificationChannel } from '../../ground/notification-record.js';

export interface NotificationDispatchDeps {
  bus: AppBus;
  /** The configurations as they are published, the current one first. */
  config$: Observable<ConfigTree>;
  reportException: (error: unknown, options: ReportOptions) => void;
}

function isOn(value: unknown): boolean {
  return value === true || value === 'true';
}

/** Whether a payload is a notification the user wants: a text header, and its event switched on. */
export function passesGate(payload: unknown, config: ConfigTree | null): payload is NotificationRecord {
  if (!isPlainObject(payload) || typeof payload['header'] !== 'string') return false;
  const event = (payload as { event?: unknown }).event;
  if (event === undefined) return true;
  if (!isPlainObject(event)) return false;
  const { source, id } = event as { source?: unknown; id?: unknown };
  if (typeof source !== 'string' || typeof id !== 'string') return false;
  return isOn(getAt(config, ['notification', 'source', source, id, 'enabled']));
}

export function channelSettings(config: ConfigTree | null, id: string): ChannelSettings {
  const settings = getAt(config, ['notification', 'channel', id]);
  return isPlainObject(settings) ? { ...settings } : {};
}

/** The notification's own override wins; else the channel's `enabled` setting (off when unset). */
export function channelEnabled(notification: NotificationRecord, config: ConfigTree | null, id: string): boolean {
  const override = (notification.channels as Record<string, unknown> | undefined)?.[id];
  if (typeof override === 'boolean') return override;
  return isOn(channelSettings(config, id)['enabled']);
}

export function withTimeout<T>(work: Promise<T>, ms: number, text: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(text)), ms);
  });
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}

export class NotificationDispatchService {
  private readonly channels: NotificationChannel[] = [];
  private readonly delivered = new Subject<NotificationRecord>();
  private readonly subscriptions = new Subscription();
  private readonly receiving = new Set<NotificationChannel>();
  private config: ConfigTree | null = null;

  /** The notifications that passed the gate, in order. */
  readonly delivered$: Observable<NotificationRecord> = this.delivered.asObservable();

  constructor(private readonly deps: NotificationDispatchDeps) {
    this.subscriptions.add(
      deps.config$.subscribe((c) => {
        this.config = c;
        this.followReplies();
      }),
    );
    this.subscriptions.add(deps.bus.on(NOTIFICATION).subscribe((m) => void this.dispatch(m.payload)));
  }

  /** Adds a channel after the others; the returned function takes it out again. */
  registerChannel(channel: NotificationChannel): () => void {
    this.channels.push(channel);
    this.followReplies();
    return () => {
      const at = this.channels.indexOf(channel);
      if (at >= 0) this.channels.splice(at, 1);
      this.stopReplies(channel);
    };
  }

  channelList(): readonly NotificationChannel[] {
    return this.channels;
  }

  /** Settles once every channel was served. */
  async dispatch(payload: unknown): Promise<void> {
    const config = this.config;
    if (!passesGate(payload, config)) return;
    const notification = payload;
    this.delivered.next(notification);
    for (const channel of [...this.channels]) {
      try {
        if (channel.isAvailable && !channel.isAvailable()) continue;
        if (!channelEnabled(notification, config, channel.id)) continue;
        const settings = channelSettings(config, channel.id);
        await withTimeout(
          Promise.resolve().then(() => channel.deliver(notification, settings)),
          CHANNEL_TIMEOUT_MS,
          CHANNEL_TIMEOUT_TEXT,
        );
      } catch (e) {
        this.deps.reportException(e, {
          source: 'NotificationDispatchService',
          context: { operation: 'dispatch', channelId: channel.id },
        });
      }
    }
  }

  dispose(): void {
    this.subscriptions.unsubscribe();
    for (const channel of [...this.receiving]) this.stopReplies(channel);
  }

  private followReplies(): void {
    for (const channel of this.channels) {
      if (!channel.startReceivingReplies) continue;
      const on = isOn(channelSettings(this.config, channel.id)['enabled']);
      if (on && !this.receiving.has(channel)) {
        this.receiving.add(channel);
        channel.startReceivingReplies();
      } else if (!on) {
        this.stopReplies(channel);
      }
    }
  }

  private stopReplies(channel: NotificationChannel): void {
    if (!this.receiving.delete(channel)) return;
    channel.stopReceivingReplies?.();
  }
}
