import { describe, expect, it } from 'vitest';
import { BrowserNotifications, NotificationClickPort, NotificationOs } from './notification.port';
import { FakeNative } from './testing/fake-native';
import type { Logger } from './log';

const flush = () => new Promise((r) => setTimeout(r, 0));

class Recorder implements Logger {
  errors: string[] = [];
  warn() {}
  error(m: string) {
    this.errors.push(m);
  }
}

function browser(permission: string | null, answer = 'denied'): BrowserNotifications & { asked: number } {
  return {
    asked: 0,
    permission: () => permission,
    requestPermission() {
      this.asked++;
      return Promise.resolve(answer);
    },
  };
}

describe('NotificationOs.send', () => {
  it.each(['', '   \n\t'])('a blank title %o is skipped without a native call', async (title) => {
    const native = new FakeNative();
    const os = new NotificationOs(native, new Recorder(), browser('granted'));
    expect(await os.send(title, 'body')).toEqual({ status: 'skipped', reason: 'missing-title' });
    expect(native.calls).toEqual([]);
  });

  it('sends trimmed texts, leaving out an empty body', async () => {
    const native = new FakeNative();
    const os = new NotificationOs(native, new Recorder(), browser('granted'));
    const target = { workspaceId: 'WS-1', tabId: 'TB-1' };
    expect(await os.send('  Done ', '  ', target)).toEqual({ status: 'sent' });
    expect(await os.send('Done', ' 3 files ')).toEqual({ status: 'sent' });
    expect(native.called('send_os_notification')).toEqual([
      { title: 'Done', target },
      { title: 'Done', body: '3 files' },
    ]);
  });

  it.each([
    // page permission, shell says, page answers the request, sent?, asked the page?
    ['granted', false, 'denied', true, 0],
    ['denied', true, 'denied', false, 1],
    ['default', true, 'denied', true, 0],
    ['default', false, 'granted', true, 1],
    ['default', false, 'denied', false, 1],
    [null, true, 'denied', true, 0],
    [null, false, 'granted', false, 0],
  ] as const)('page %o, shell %o, request %o: sent %s', async (page, shell, answer, sent, asked) => {
    const native = new FakeNative().on('plugin:notification|is_permission_granted', () => shell);
    const b = browser(page, answer);
    const result = await new NotificationOs(native, new Recorder(), b).send('Hi');
    expect(result).toEqual(sent ? { status: 'sent' } : { status: 'skipped', reason: 'permission-denied' });
    expect(native.called('send_os_notification')).toHaveLength(sent ? 1 : 0);
    expect(b.asked).toBe(asked);
  });

  it('a failed permission check counts as denied; a failed send is reported, never thrown', async () => {
    const log = new Recorder();
    const native = new FakeNative().on('plugin:notification|is_permission_granted', () => {
      throw 'unknown command';
    });
    expect(await new NotificationOs(native, log, browser(null)).send('Hi')).toEqual({
      status: 'skipped',
      reason: 'permission-denied',
    });
    native.on('send_os_notification', () => {
      throw 'Notification title must not be empty';
    });
    expect(await new NotificationOs(native, log, browser('granted')).send('Hi')).toEqual({
      status: 'failed',
      error: 'Notification title must not be empty',
    });
    expect(log.errors).toEqual([
      '[NotificationOs] Failed to check notification permission: unknown command',
      '[NotificationOs] Failed to send notification: Notification title must not be empty',
    ]);
  });
});

describe('NotificationClickPort', () => {
  it('hands on only targets with a workspace and a tab', async () => {
    const native = new FakeNative();
    const seen: unknown[] = [];
    await new NotificationClickPort(native).register((t) => seen.push(t));
    native.emit('os-notification-clicked', { workspaceId: 'WS-1', tabId: 'TB-1', terminalId: 'TE-1' });
    native.emit('os-notification-clicked', { workspaceId: 'WS-1' });
    native.emit('os-notification-clicked', null);
    native.emit('os-notification-clicked', { workspaceId: 1, tabId: 'TB-1' });
    await flush();
    expect(seen).toEqual([{ workspaceId: 'WS-1', tabId: 'TB-1', terminalId: 'TE-1' }]);
  });
});
