import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ReplaySubject } from 'rxjs';
import { AppBus } from '../../ground/app-bus';
import type { ConfigTree } from '../../config/config-tree';
import { LogOnlyReportRuntime, reportException, setErrorReportRuntime } from '../../ground/error-report';
import type { NotificationRecord } from '../../ground/notification-record';
import { OS_DISABLED, appChannel, osChannel } from './channels';
import { ErrorReportingRuntimeService, cutText, redactUrls } from './error-reporter';
import { CHANNEL_TIMEOUT_TEXT, NotificationChannel, NotificationDispatchService } from './notification-dispatch';
import { TARGET_UNAVAILABLE, openNotificationTarget } from './target-opener';
import { ToastController } from './toast-state';
import { advanceSprings, jumpToTargets, spring, springEasing, stepSpring } from './toast-motion';

function config(channels: Record<string, unknown>, sources: ConfigTree = {}): ConfigTree {
  return { notification: { channel: channels, source: sources } } as ConfigTree;
}

const ALL_ON = { app: { enabled: true, duration_seconds: 5 }, os: { enabled: false }, badge: { enabled: true } };

function dispatcher(tree: ConfigTree) {
  const bus = new AppBus();
  const config$ = new ReplaySubject<ConfigTree>(1);
  config$.next(tree);
  const reports: { error: unknown; options: unknown }[] = [];
  const service = new NotificationDispatchService({
    bus,
    config$,
    reportException: (error, options) => reports.push({ error, options }),
  });
  const served: string[] = [];
  const delivered: NotificationRecord[] = [];
  service.delivered$.subscribe((n) => delivered.push(n));
  const channel = (id: string, deliver: () => unknown = () => {}): NotificationChannel => ({
    id,
    displayName: id,
    sortOrder: 0,
    deliver: () => {
      served.push(id);
      return deliver();
    },
  });
  return { bus, config$, service, reports, served, delivered, channel };
}

describe('notification dispatch', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['every enabled channel, in registration order', ALL_ON, {}, ['app', 'badge']],
    ['a channel override beats the setting', ALL_ON, { channels: { os: true, app: false } }, ['os', 'badge']],
    ['an unset channel setting is off', {}, {}, []],
  ])('serves %s', async (_name, channels, extra, expected) => {
    const t = dispatcher(config(channels));
    for (const id of ['app', 'os', 'badge']) t.service.registerChannel(t.channel(id));
    await t.service.dispatch({ header: 'Hi', ...extra });
    expect(t.served).toEqual(expected);
  });

  it('reports a channel that hangs past five seconds and still serves the next one', async () => {
    const t = dispatcher(config(ALL_ON));
    t.service.registerChannel(t.channel('app', () => new Promise(() => {})));
    t.service.registerChannel(t.channel('badge'));
    const done = t.service.dispatch({ header: 'Hi' });
    await vi.advanceTimersByTimeAsync(4999);
    expect(t.served).toEqual(['app']);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(t.served).toEqual(['app', 'badge']);
    expect((t.reports[0].error as Error).message).toBe(CHANNEL_TIMEOUT_TEXT);
    expect(t.reports[0].options).toEqual({
      source: 'NotificationDispatchService',
      context: { operation: 'dispatch', channelId: 'app' },
    });
  });

  it('passes only payloads with a text header whose event the user switched on', async () => {
    const t = dispatcher(config(ALL_ON, { errors: { handled: { enabled: true }, unhandled: { enabled: false } } }));
    t.service.registerChannel(t.channel('app'));
    for (const payload of [
      { body: 'no header' },
      { header: 42 },
      'text',
      { header: 'off', event: { source: 'errors', id: 'unhandled' } },
      { header: 'unknown', event: { source: 'git', id: 'push' } },
      { header: 'on', event: { source: 'errors', id: 'handled' } },
    ]) {
      t.bus.publish({ type: 'Notification', payload: payload as NotificationRecord });
    }
    await vi.runAllTimersAsync();
    expect(t.delivered.map((n) => n.header)).toEqual(['on']);
    expect(t.served).toEqual(['app']);
  });

  it('starts reply channels when enabled and stops them when the setting goes off', () => {
    const t = dispatcher(config(ALL_ON));
    const calls: string[] = [];
    t.service.registerChannel({
      ...t.channel('os'),
      startReceivingReplies: () => calls.push('start'),
      stopReceivingReplies: () => calls.push('stop'),
    });
    t.config$.next(config({ os: { enabled: true } }));
    t.config$.next(config({ os: { enabled: true } }));
    t.config$.next(config({ os: { enabled: false } }));
    expect(calls).toEqual(['start', 'stop']);
  });

  it('duration 0 shows no toast while the other channels and the overview still get it', async () => {
    const t = dispatcher(config({ app: { enabled: true, duration_seconds: 0 }, os: { enabled: true } }));
    const toast = new ToastController(() => Date.now());
    t.service.registerChannel(appChannel(toast));
    t.service.registerChannel(t.channel('os'));
    await t.service.dispatch({ header: 'Quiet' });
    expect(toast.state).toBeNull();
    expect(t.served).toEqual(['os']);
    expect(t.delivered).toHaveLength(1);
  });
});

describe('the toast', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs through its phases and is gone after enter, open, closing and exit', () => {
    const toast = new ToastController(() => Date.now());
    toast.show({ header: 'A' }, 2);
    const phases = () => toast.state?.phase ?? 'gone';
    const seen = [phases()];
    for (const ms of [450, 2000, 340, 220]) {
      vi.advanceTimersByTime(ms);
      seen.push(phases());
    }
    expect(seen).toEqual(['enter', 'open', 'closing', 'exit', 'gone']);
  });

  it('"unlimited" stays open until dismissed', () => {
    const toast = new ToastController(() => Date.now());
    toast.show({ header: 'A' }, 'unlimited');
    vi.advanceTimersByTime(3_600_000);
    expect(toast.state?.phase).toBe('open');
    toast.dismiss();
    expect(toast.state?.phase).toBe('closing');
  });

  it('a new toast takes over the shape on screen and ignores clicks for half a second', () => {
    const toast = new ToastController(() => Date.now());
    toast.show({ header: 'A' }, 5);
    vi.advanceTimersByTime(100);
    toast.show({ header: 'B' }, 5);
    expect(toast.state).toMatchObject({ id: 2, pillId: 1, header: 'B', phase: 'enter' });
    vi.advanceTimersByTime(350);
    expect(toast.state?.phase).toBe('open');
    toast.show({ header: 'C' }, 5);
    expect(toast.state).toMatchObject({ id: 3, pillId: 1, phase: 'open' });
    vi.advanceTimersByTime(499);
    expect(toast.clicksAllowed()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(toast.clicksAllowed()).toBe(true);
  });

  it('after the old toast is leaving, a new one starts with its own shape', () => {
    const toast = new ToastController(() => Date.now());
    toast.show({ header: 'A' }, 1);
    vi.advanceTimersByTime(450 + 1000 + 340);
    expect(toast.state?.phase).toBe('exit');
    toast.show({ header: 'B' }, 1);
    expect(toast.state).toMatchObject({ id: 2, pillId: 2, phase: 'enter' });
  });
});

describe('toast motion', () => {
  it('steps a spring by the fixed rule and settles on its target', () => {
    const s = spring(0, { k: 320, c: 26 }, 100);
    stepSpring(s);
    const step = 1 / 240;
    const v = 320 * 100 * step;
    expect(s.velocity).toBeCloseTo(v, 10);
    expect(s.value).toBeCloseTo(v * step, 10);
    advanceSprings([s], 5);
    // one frame is at most 0.1 s: not settled yet after a single long frame
    expect(s.value).not.toBe(100);
    for (let i = 0; i < 50; i++) advanceSprings([s], 0.1);
    expect(s).toMatchObject({ value: 100, velocity: 0 });
  });

  it('keeps the part of a step left over for the next frame', () => {
    const a = spring(0, { k: 340, c: 27 }, 44);
    const b = spring(0, { k: 340, c: 27 }, 44);
    let carry = 0;
    for (let i = 0; i < 24; i++) carry = advanceSprings([a], 1 / 480, carry);
    advanceSprings([b], 1 / 20);
    expect(a.value).toBeCloseTo(b.value, 10);
  });

  it('jumps to the targets under reduced motion', () => {
    const s = { ...spring(44, { k: 340, c: 27 }, 300), velocity: -260 };
    jumpToTargets([s]);
    expect(s).toMatchObject({ value: 300, velocity: 0 });
  });

  it('computes easing curves from the spring model, starting at 0 and ending in 1', () => {
    for (const params of [
      { k: 320, c: 26 },
      { k: 400, c: 36 },
    ]) {
      const curve = springEasing(params.k, params.c);
      expect(curve[0]).toBe(0);
      expect(curve[curve.length - 1]).toBe(1);
      expect(curve.every((p) => Number(p.toFixed(4)) === p)).toBe(true);
    }
    // the pop spring overshoots; the stiffer, more damped swap spring is over sooner
    expect(Math.max(...springEasing(320, 26))).toBeGreaterThan(1);
    expect(springEasing(400, 36).length).toBeLessThan(springEasing(320, 26).length);
  });
});

describe('the error reporter', () => {
  afterEach(() => setErrorReportRuntime(new LogOnlyReportRuntime(null)));

  function reporter() {
    let now = 10_000;
    const lines: string[] = [];
    const published: NotificationRecord[] = [];
    const service = new ErrorReportingRuntimeService({
      log: { warn: (l: string) => lines.push(`W ${l}`), error: (l: string) => lines.push(`E ${l}`) },
      publish: (n) => published.push(n),
      now: () => now,
    });
    return {
      service,
      lines,
      published,
      advance: (ms: number) => {
        now += ms;
      },
    };
  }

  it('drops the same failure reported again within a second', () => {
    const r = reporter();
    r.service.initialize(null);
    const failure = () => reportException('disk full', { source: 'Database', context: { operation: 'save' } });
    failure();
    r.advance(999);
    failure();
    r.advance(1000);
    failure();
    reportException('disk full', { source: 'Other' });
    expect(r.lines).toEqual([
      'E [Database] handled exception: disk full\nContext: {"operation":"save"}',
      'E [Database] handled exception: disk full\nContext: {"operation":"save"}',
      'E [Other] handled exception: disk full',
    ]);
    expect(r.published[0]).toEqual({
      header: 'Handled exception',
      body: 'disk full\nSource: Database\nContext: {"operation":"save"}',
      type: 'error',
      source: 'Database',
      event: { source: 'errors', id: 'handled' },
    });
    expect(r.published).toHaveLength(3);
  });

  it("reports the window's uncaught errors and rejections as unhandled", () => {
    const r = reporter();
    const listeners: Record<string, (e: never) => void> = {};
    r.service.initialize({
      addEventListener: (type: string, l: (e: never) => void) => {
        listeners[type] = l;
      },
    });
    const error = new Error('boom');
    error.stack = 'Error: boom\n    at x (a.js:1:1)';
    listeners['error']({ error, colno: 3, filename: 'a.js', lineno: 1 } as never);
    listeners['unhandledrejection']({ reason: 'nope' } as never);
    expect(r.published.map((n) => [n.header, n.source, n.event?.id])).toEqual([
      ['Unhandled exception', 'window.onerror', 'unhandled'],
      ['Unhandled exception', 'window.onunhandledrejection', 'unhandled'],
    ]);
    expect(r.published[0].body).toBe(
      'Error: boom\n    at x (a.js:1:1)\nSource: window.onerror\nContext: {"columnNumber":3,"fileName":"a.js","lineNumber":1}',
    );
  });

  it('cuts notification bodies at 2,000 characters and hides the user part of URLs', () => {
    expect(cutText('x'.repeat(2000))).toHaveLength(2000);
    expect(cutText('x'.repeat(2001))).toBe(`${'x'.repeat(1999)}…`);
    const r = reporter();
    r.service.reportWarning({ message: 'y'.repeat(5000), notify: true });
    r.service.reportWarning({ message: 'quiet' });
    expect(r.published).toEqual([
      { header: 'Warning', body: `${'y'.repeat(1999)}…`, type: 'warning', source: 'ErrorReporting' },
    ]);
    r.service.reportException({
      error: 'fatal: could not read from https://bob:ghp_secret@example.com/x.git',
      handled: true,
      notify: false,
      context: { remote: 'ssh://git:pw@host/repo' },
    });
    expect(r.lines.at(-1)).toBe(
      'E handled exception: fatal: could not read from https://***@example.com/x.git\nContext: {"remote":"ssh://***@host/repo"}',
    );
    expect(r.lines.join()).not.toContain('secret');
    expect(redactUrls('see https://example.com/a@b and mail a@b.c')).toBe('see https://example.com/a@b and mail a@b.c');
  });

  it('logs its own failure instead of throwing', () => {
    const r = reporter();
    const service = new ErrorReportingRuntimeService({
      log: { warn: () => {}, error: (l: string) => r.lines.push(l) },
      publish: () => {
        throw new Error('bus gone');
      },
    });
    expect(() => service.reportException({ error: 'x', handled: true })).not.toThrow();
    expect(r.lines.at(-1)).toMatch(/^\[ErrorReportingRuntimeService\] Failed to report exception: Error: bus gone/);
  });
});

describe('the OS channel and the target opener', () => {
  it('tells the user once the OS refuses notifications', async () => {
    const published: NotificationRecord[] = [];
    const channel = osChannel({
      send: async () => ({ status: 'skipped', reason: 'permission-denied' }),
      publish: (n) => published.push(n),
      openTarget: () => {},
    });
    await channel.deliver({ header: 'Done' }, {});
    expect(published).toEqual([OS_DISABLED]);
  });

  it('opens only clicked notifications that name a workspace and a tab', async () => {
    let click: (payload: never) => void = () => {};
    const opened: unknown[] = [];
    const channel = osChannel({
      send: async () => ({ status: 'sent' }),
      publish: () => {},
      listenClicks: async (h) => {
        click = h as never;
        return () => {};
      },
      openTarget: (t) => opened.push(t),
    });
    channel.startReceivingReplies?.();
    for (const p of [{ workspaceId: 'w', tabId: 't' }, { terminalId: 'x' }, { workspaceId: 'w', tabId: 3 }, null])
      click(p as never);
    expect(opened).toEqual([{ workspaceId: 'w', tabId: 't' }]);
  });

  it.each([
    ['a terminal that still exists', { terminalId: 'T1' }, ['navigate T1']],
    ['a closed terminal', { terminalId: 'T9' }, ['Notification target unavailable']],
    ['a tab of a workspace', { workspaceId: 'W', tabId: 'B' }, ['open W', 'select B']],
    ['a tab that is gone', { workspaceId: 'W', tabId: 'Z' }, ['open W', 'Notification target unavailable']],
  ])('leads to %s', async (_name, target, expected) => {
    const steps: string[] = [];
    await openNotificationTarget(target, {
      hasTerminal: (id) => id === 'T1',
      navigateToTerminal: (id) => steps.push(`navigate ${id}`),
      openWorkspace: async (id) => {
        steps.push(`open ${id}`);
        return ['A', 'B'];
      },
      selectTab: (id) => steps.push(`select ${id}`),
      publish: (n) => steps.push(n === TARGET_UNAVAILABLE ? 'same object' : n.header),
    });
    expect(steps).toEqual(expected);
  });
});
