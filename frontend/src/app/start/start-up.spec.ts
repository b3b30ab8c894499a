import { afterEach, describe, expect, it } from 'vitest';
import { ExceptionReport, LogOnlyReportRuntime, setErrorReportRuntime } from '../ground/error-report';
import { StartEntry, runStartUp } from './start-up';

function setup() {
  const created: string[] = [];
  const reports: ExceptionReport[] = [];
  setErrorReportRuntime({ reportException: (r) => reports.push(r), reportWarning: () => {} });
  let timer: (() => void) | null = null;
  const entry = (name: string, fails = false): StartEntry => ({
    name,
    create: () => {
      if (fails) throw new Error(`${name} broke`);
      created.push(name);
    },
  });
  const runner = {
    run: <T>(create: () => T) => create(),
    later: (then: () => void) => (timer = then),
  };
  const fireTimer = () => {
    const t = timer;
    timer = null;
    t?.();
  };
  return { created, reports, entry, runner, fireTimer };
}

afterEach(() => setErrorReportRuntime(new LogOnlyReportRuntime(null)));

describe('a window start', () => {
  it('creates the start list in order, the error reporter last, and the eager services only after the timer', async () => {
    const t = setup();
    const done = runStartUp(
      {
        initial: [t.entry('logger'), t.entry('ConfigLoadReporter'), t.entry('ConfigActions'), t.entry('ErrorReporter')],
        eager: [t.entry('WindowService'), t.entry('BackgroundFollower')],
        unhandledCoreActions: () => [],
      },
      t.runner,
    );
    expect(t.created).toEqual(['logger', 'ConfigLoadReporter', 'ConfigActions', 'ErrorReporter']);
    t.fireTimer();
    await done;
    expect(t.created.slice(4)).toEqual(['WindowService', 'BackgroundFollower']);
    expect(t.reports).toEqual([]);
  });

  it('reports an eager service that throws and still creates the others', async () => {
    const t = setup();
    const done = runStartUp(
      {
        initial: [],
        eager: [t.entry('first'), t.entry('broken', true), t.entry('last')],
        unhandledCoreActions: () => [],
      },
      t.runner,
    );
    t.fireTimer();
    await done;
    expect(t.created).toEqual(['first', 'last']);
    expect(t.reports.map((r) => ({ ...r, error: (r.error as Error).message }))).toEqual([
      {
        error: 'broken broke',
        handled: true,
        notify: true,
        source: 'app.config',
        context: { operation: 'eager-service', service: 'broken' },
      },
    ]);
  });

  it('a failing start-list entry fails the start before anything eager runs', () => {
    const t = setup();
    expect(() =>
      runStartUp(
        {
          initial: [t.entry('logger'), t.entry('broken', true), t.entry('never')],
          eager: [t.entry('eager')],
          unhandledCoreActions: () => [],
        },
        t.runner,
      ),
    ).toThrow('broken broke');
    t.fireTimer();
    expect(t.created).toEqual(['logger']);
  });

  it('names the core actions without a handler once the eager services run', async () => {
    const t = setup();
    let asked = 0;
    const done = runStartUp(
      {
        initial: [],
        eager: [t.entry('handlers')],
        unhandledCoreActions: () => {
          asked++;
          return t.created.includes('handlers') ? ['copy', 'quit'] : ['everything'];
        },
      },
      t.runner,
    );
    expect(asked).toBe(0);
    t.fireTimer();
    await done;
    expect(t.reports.map((r) => [(r.error as Error).message, r.source, r.context, r.notify])).toEqual([
      ['Core actions without a handler: copy, quit', 'app.config', { operation: 'action-handler-coverage' }, undefined],
    ]);
  });
});
