import { describe, expect, it } from 'vitest';
import { firstValueFrom, take, toArray } from 'rxjs';
import { DefaultConfigPort, OsPort, UpdaterPort } from './app.port';
import { FakeNative } from './testing/fake-native';

const flush = () => new Promise((r) => setTimeout(r, 0));
const MAC_UA = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15';
const WIN_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)';
const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15';

describe('OsPort.platform', () => {
  it.each([
    ['linux', LINUX_UA, 'linux'],
    ['windows', MAC_UA, 'windows'],
    ['macos', LINUX_UA, 'macos'],
    ['darwin', LINUX_UA, 'macos'],
    ['win32', LINUX_UA, 'windows'],
    ['freebsd', MAC_UA, 'macos'],
    ['freebsd', WIN_UA, 'windows'],
    ['freebsd', LINUX_UA, 'linux'],
    [null, WIN_UA, 'windows'],
    [new Error('no shell'), MAC_UA, 'macos'],
  ])('shell says %o, user agent %s: %s', async (shell, ua, expected) => {
    const native = new FakeNative().on('plugin:os|os_type', () => {
      if (shell instanceof Error) throw shell;
      return shell;
    });
    expect(await new OsPort(native, () => ua).platform()).toBe(expected);
  });

  it('hostname is null when the shell fails', async () => {
    const native = new FakeNative().on('plugin:os|hostname', () => {
      throw 'refused';
    });
    expect(await new OsPort(native).hostname()).toBeNull();
    native.on('plugin:os|hostname', () => 'box');
    expect(await new OsPort(native).hostname()).toBe('box');
  });
});

describe('DefaultConfigPort', () => {
  it('asks for the defaults once, and again after a read that failed', async () => {
    let asked = 0;
    let fail = true;
    const native = new FakeNative().on('get_default_config', () => {
      asked += 1;
      if (fail) throw 'not yet';
      return 'a = 1';
    });
    const port = new DefaultConfigPort(native);
    await expect(port.read()).rejects.toBe('not yet');
    fail = false;
    expect(await Promise.all([port.read(), port.read()])).toEqual(['a = 1', 'a = 1']);
    expect(await port.read()).toBe('a = 1');
    expect(asked).toBe(2);
  });
});

describe('UpdaterPort', () => {
  it('state$ gives the asked state first, then the state events of any window', async () => {
    const native = new FakeNative('win-2').on('updater_state', () => ({ phase: 'idle' }));
    const got = firstValueFrom(new UpdaterPort(native).state$.pipe(take(3), toArray()));
    await flush();
    native.emit('updater-state', { phase: 'checking' }, 'main');
    native.emit('updater-state', { phase: 'upToDate' });
    expect((await got).map((s) => s.phase)).toEqual(['idle', 'checking', 'upToDate']);
  });

  it('announcement$ takes only what was sent to this window', async () => {
    const native = new FakeNative('win-2');
    const seen: string[] = [];
    const sub = new UpdaterPort(native).announcement$.subscribe((s) => seen.push(s.version ?? ''));
    await flush();
    native.emit('updater-announcement', { version: '1.1' }, 'main');
    native.emit('updater-announcement', { version: '1.2' }, 'win-2');
    sub.unsubscribe();
    expect(seen).toEqual(['1.2']);
  });
});
