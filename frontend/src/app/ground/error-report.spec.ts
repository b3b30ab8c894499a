import { afterEach, describe, expect, it } from 'vitest';
import { NativeLog } from '../ports/log';
import { FakeNative } from '../ports/testing/fake-native';
import { LogOnlyReportRuntime, reportException, reportWarning, setErrorReportRuntime } from './error-report';

const quietConsole = { debug() {}, info() {}, warn() {}, error() {} };

function logged(native: FakeNative): { level: number; message: string }[] {
  return native.called('plugin:log|log').map((a) => ({ level: a['level'] as number, message: a['message'] as string }));
}

describe('error reports before the reporter takes over', () => {
  afterEach(() => setErrorReportRuntime(new LogOnlyReportRuntime(null)));

  it('writes handled exceptions as errors and warnings as warnings, with source and context', () => {
    const native = new FakeNative();
    setErrorReportRuntime(new LogOnlyReportRuntime(new NativeLog(native, quietConsole)));
    const error = new TypeError('no such profile');
    error.stack = 'TypeError: no such profile\n    at start (app.js:1:2)';
    reportException(error, { source: 'SessionHost', context: { operation: 'spawn', terminalId: 'TE1' } });
    reportException('plain text');
    reportException({ code: 'io' }, { source: 'git', context: {} });
    reportWarning('config reloaded twice', { source: 'ConfigService' });
    expect(logged(native)).toEqual([
      {
        level: 5,
        message:
          '[SessionHost] handled exception: TypeError: no such profile\n    at start (app.js:1:2)\n' +
          'Context: {"operation":"spawn","terminalId":"TE1"}',
      },
      { level: 5, message: 'handled exception: plain text' },
      { level: 5, message: '[git] handled exception: {\n  "code": "io"\n}' },
      { level: 4, message: '[ConfigService] warning: config reloaded twice' },
    ]);
  });

  it('never throws to the caller, whatever the runtime does', () => {
    setErrorReportRuntime({
      reportException() {
        throw new Error('broken');
      },
      reportWarning() {
        throw new Error('broken');
      },
    });
    const error = console.error;
    console.error = () => {};
    try {
      expect(() => reportException(new Error('x'))).not.toThrow();
      expect(() => reportWarning('y')).not.toThrow();
    } finally {
      console.error = error;
    }
  });
});
