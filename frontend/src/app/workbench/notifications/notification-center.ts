// The notification overview's store: what the dispatcher delivered, the same notification counted
// on one item, newest first, at most `feature.notification_overview.max_items` items, and whether
// the user has seen the latest.
import { BehaviorSubject, Observable, Subscription } from 'rxjs';
import type { ConfigTree } from '../../config/config-tree.js';
import { getAt } from '../../config/config-tree.js';
import type { NotificationRecord, NotificationType } from '../../ground/notification-record.js';

export const DEFAULT_MAX_ITEMS = 30;

export interface OverviewItem {
  id: string;
  header: string;
  body?: string;
  target?: NotificationRecord['target'];
  type: NotificationType;
  count: number;
  timestamp: number;
}

/** The header, the body and the target's workspace, tab and terminal, absent parts empty. */
export function overviewItemId(n: NotificationRecord): string {
  const t = (n.target ?? {}) as { workspaceId?: string; tabId?: string; terminalId?: string };
  return [n.header, n.body ?? '', t.workspaceId ?? '', t.tabId ?? '', t.terminalId ?? ''].join('|');
}

/** "unlimited" for no limit; a number; else 30. */
export function maxItems(config: ConfigTree | null): number {
  const value = getAt(config, ['feature', 'notification_overview', 'max_items']);
  if (value === 'unlimited') return Infinity;
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) && n >= 0 ? Math.floor(n) : DEFAULT_MAX_ITEMS;
}

/** The age of an item: "just now", then minutes, hours and days. */
export function ageText(timestamp: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - timestamp) / 1000));
  if (seconds < 60) return 'just now';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

export interface NotificationCenterDeps {
  delivered$: Observable<NotificationRecord>;
  config: () => ConfigTree | null;
  openTarget: (target: NonNullable<NotificationRecord['target']>) => void;
  now?: () => number;
}

export class NotificationCenterStateService {
  private readonly items = new BehaviorSubject<readonly OverviewItem[]>([]);
  private readonly unreadState = new BehaviorSubject(false);
  private subscription: Subscription | null = null;

  /** Newest first. */
  readonly notifications$: Observable<readonly OverviewItem[]> = this.items.asObservable();
  readonly unread$: Observable<boolean> = this.unreadState.asObservable();

  constructor(private readonly deps: NotificationCenterDeps) {}

  get notifications(): readonly OverviewItem[] {
    return this.items.value;
  }

  get unread(): boolean {
    return this.unreadState.value;
  }

  start(): void {
    if (this.subscription) return;
    this.subscription = this.deps.delivered$.subscribe((n) => this.add(n));
  }

  /** Stops collecting, empties the store and clears the badge. */
  stop(): void {
    this.subscription?.unsubscribe();
    this.subscription = null;
    this.clear();
    this.unreadState.next(false);
  }

  markRead(): void {
    if (this.unread) this.unreadState.next(false);
  }

  remove(id: string): void {
    this.items.next(this.items.value.filter((i) => i.id !== id));
  }

  clear(): void {
    if (this.items.value.length > 0) this.items.next([]);
  }

  openTarget(target: NotificationRecord['target']): void {
    if (target) this.deps.openTarget(target);
  }

  private add(n: NotificationRecord): void {
    const id = overviewItemId(n);
    const timestamp = typeof n.timestamp === 'number' ? n.timestamp : (this.deps.now ?? Date.now)();
    const old = this.items.value.find((i) => i.id === id);
    const item: OverviewItem = old
      ? { ...old, count: old.count + 1, timestamp }
      : { id, header: n.header, body: n.body, target: n.target, type: n.type ?? 'info', count: 1, timestamp };
    const list = [item, ...this.items.value.filter((i) => i.id !== id)].sort((a, b) => b.timestamp - a.timestamp);
    const limit = maxItems(this.deps.config());
    this.items.next(list.slice(0, limit));
    this.unreadState.next(true);
  }
}
