import { describe, expect, it } from 'vitest';
import { Subject } from 'rxjs';
import type { ConfigTree } from '../../config/config-tree';
import type { NotificationRecord } from '../../ground/notification-record';
import { NotificationCenterStateService, ageText } from './notification-center';

function center(maxItems?: unknown) {
  const delivered = new Subject<NotificationRecord>();
  let now = 1_000_000;
  const config = (
    maxItems === undefined ? {} : { feature: { notification_overview: { max_items: maxItems } } }
  ) as ConfigTree;
  const store = new NotificationCenterStateService({
    delivered$: delivered,
    config: () => config,
    openTarget: () => {},
    now: () => now,
  });
  store.start();
  const send = (n: NotificationRecord) => {
    now += 1000;
    delivered.next(n);
  };
  return { store, send };
}

describe('the notification overview', () => {
  it('counts the same notification on one card and marks the overview unread until read', () => {
    const c = center();
    for (let i = 0; i < 3; i++) c.send({ header: 'Push failed', body: 'rejected', type: 'warning' });
    c.send({ header: 'Push failed', body: 'rejected', target: { terminalId: 'T1' } });
    expect(c.store.notifications.map((i) => [i.id, i.count])).toEqual([
      ['Push failed|rejected|||T1', 1],
      ['Push failed|rejected|||', 3],
    ]);
    expect(c.store.unread).toBe(true);
    c.store.markRead();
    expect(c.store.unread).toBe(false);
  });

  it.each([
    [2, ['C', 'B']],
    ['unlimited', ['C', 'B', 'A']],
    [undefined, ['C', 'B', 'A']],
  ])('keeps at most max_items %s, dropping the oldest', (max, expected) => {
    const c = center(max);
    for (const header of ['A', 'B', 'C']) c.send({ header });
    expect(c.store.notifications.map((i) => i.header)).toEqual(expected);
  });

  it('stops collecting and empties itself when switched off', () => {
    const c = center();
    c.send({ header: 'A' });
    c.store.stop();
    c.send({ header: 'B' });
    expect(c.store.notifications).toEqual([]);
    expect(c.store.unread).toBe(false);
  });

  it.each([
    [59_000, 'just now'],
    [60_000, '1m ago'],
    [90 * 60_000, '1h ago'],
    [24 * 3_600_000, '1d ago'],
  ])('shows an age of %i ms as "%s"', (age, text) => {
    expect(ageText(0, age)).toBe(text);
  });
});
