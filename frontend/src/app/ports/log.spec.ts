import { describe, expect, it } from 'vitest';
import { NativeLog, formatLogMessage } from './log';
import { FakeNative } from './testing/fake-native';
import type { ListenTarget, UnlistenFn } from './native';

const flush = () => new Promise((r) => setTimeout(r, 0));

class Console {
  lines: [string, string][] = [];
  debug = (t: string) => this.lines.push(['debug', t]);
  info = (t: string) => this.lines.push(['info', t]);
  warn = (t: string) => this.lines.push(['warn', t]);
  error = (t: string) => this.lines.push(['error', t]);
}

class FlakyListen extends FakeNative {
  failures = 0;
  attempts = 0;
  override listen<T>(event: string, handler: (p: T) => void, target?: ListenTarget): Promise<UnlistenFn> {
    this.attempts++;
    if (this.failures > 0) {
      this.failures--;
      return Promise.reject(new Error('not connected'));
    }
    return super.listen(event, handler, target);
  }
}

describe('NativeLog', () => {
  it('sends each level with its fields and the caller location', async () => {
    const native = new FakeNative();
    const log = new NativeLog(native, new Console());
    log.debug('[Updater] checking');
    log.info('opened', { path: '/db', tables: 3 });
    log.warn('slow', { error: new Error('timeout') });
    log.error('failed');
    const sent = native.called('plugin:log|log');
    expect(sent.map((a) => [a['level'], a['message']])).toEqual([
      [2, '[Updater] checking'],
      [3, 'opened path=/db tables=3'],
      [4, 'slow error=timeout'],
      [5, 'failed'],
    ]);
    expect(String(sent[0]?.['location'])).toContain('log.spec.ts');
  });

  it('follows the log stream once and mirrors records at their level without terminal escapes', async () => {
    const native = new FakeNative('win-3');
    const out = new Console();
    const log = new NativeLog(native, out);
    log.initialize();
    log.info('a');
    log.info('b');
    await flush();
    expect(native.listening('log://log')).toBe(1);
    native.emit('log://log', { level: 1, message: 'trace' }, 'main');
    native.emit('log://log', { level: 3, message: '\x1b[32mINFO\x1b[0m ready\x1b[2K' });
    native.emit('log://log', { level: 4, message: 'careful' });
    native.emit('log://log', { level: 5, message: '\x1b[1;31mbad\x1b[m' });
    expect(out.lines).toEqual([
      ['debug', 'trace'],
      ['info', 'INFO ready'],
      ['warn', 'careful'],
      ['error', 'bad'],
    ]);
  });

  it('a failed subscription is tried again on the next use', async () => {
    const native = new FlakyListen();
    native.failures = 1;
    const log = new NativeLog(native, new Console());
    log.info('first');
    await flush();
    log.info('second');
    log.info('third');
    await flush();
    expect(native.attempts).toBe(2);
    expect(native.listening('log://log')).toBe(1);
  });

  it('never throws, whether the send rejects or the facade throws at once', async () => {
    const rejecting = new FakeNative().on('plugin:log|log', () => {
      throw 'closed';
    });
    expect(() => new NativeLog(rejecting, new Console()).error('x')).not.toThrow();
    const broken = new FakeNative();
    broken.invoke = () => {
      throw new Error('This page was not opened by the application.');
    };
    broken.listen = () => {
      throw new Error('This page was not opened by the application.');
    };
    expect(() => new NativeLog(broken, new Console()).warn('x')).not.toThrow();
    await flush();
  });

  it('formats fields as key=value', () => {
    expect(formatLogMessage('m', {})).toBe('m');
    expect(formatLogMessage('m', { a: 'x y', b: null, c: [1] })).toBe('m a=x y b=null c=[1]');
  });
});
