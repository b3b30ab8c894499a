import { describe, expect, it } from 'vitest';
import { Injector } from '@angular/core';
import { NATIVE, providePorts } from './providers';
import { NativeLog } from './log';
import { WindowPort } from './window.port';
import { HostsPort } from './hosts.port';
import { PtyPort } from './pty.port';
import { FakeNative } from './testing/fake-native';

describe('providePorts', () => {
  it('builds each port once on the window native, with one logger for all', async () => {
    const native = new FakeNative('win-9');
    const injector = Injector.create({ providers: [...providePorts(), { provide: NATIVE, useValue: native }] });
    const hosts = injector.get(HostsPort);
    expect(injector.get(HostsPort)).toBe(hosts);
    expect(injector.get(PtyPort)).toBeInstanceOf(PtyPort);
    await hosts.sessions();
    expect(native.called('host_sessions')).toHaveLength(1);

    injector.get(NativeLog).info('one');
    injector
      .get(WindowPort)
      .answerQuitRequests(() => {
        throw new Error('x');
      })
      .subscribe();
    await new Promise((r) => setTimeout(r, 0));
    native.emit('zelto-prepare-quit', { requestId: 'q', phase: 'confirm' });
    await new Promise((r) => setTimeout(r, 0));
    // the quit warning went through the shared logger, which follows the log stream only once
    expect(native.called('plugin:log|log').map((a) => a['level'])).toEqual([3, 4]);
    expect(native.listening('log://log')).toBe(1);
  });
});
