import { afterEach, describe, expect, it } from 'vitest';
import { AppBus } from '../ground/app-bus';
import { ActionContext, ActionFiredMessage, ActionHandlers, ActionResult, TriggerFlags } from './action-handlers';
import { ExceptionReport, LogOnlyReportRuntime, setErrorReportRuntime } from '../ground/error-report';

const FLAGS: TriggerFlags = {
  broadcast: false,
  workspace: false,
  unconsumed: false,
  performable: false,
  always: false,
};

function setup(core: string[] = []) {
  const bus = new AppBus();
  const handlers = new ActionHandlers(bus, () => core);
  const reports: ExceptionReport[] = [];
  setErrorReportRuntime({ reportException: (r) => reports.push(r), reportWarning: () => {} });
  const fire = (name: string, fields: { trigger?: TriggerFlags; args?: string[]; terminalId?: string } = {}) => {
    const message: ActionFiredMessage = { type: 'ActionFired', payload: name, ...fields };
    return { message, result: bus.publish(message) };
  };
  return { bus, handlers, fire, reports };
}

afterEach(() => setErrorReportRuntime(new LogOnlyReportRuntime(null)));

describe('action handlers', () => {
  it('refuses a second handler for a name, and a stale remover leaves the newer handler', () => {
    const t = setup();
    const first = t.handlers.handleWhileActive('open_git', () => true);
    expect(() => t.handlers.handle('open_git', () => true)).toThrow('Action already has a handler: open_git');
    first();
    let newer = 0;
    const second = t.handlers.handleWhileActive('open_git', () => void newer++);
    first();
    expect(t.fire('open_git').result).toEqual({ defaultPrevented: true, performed: true });
    expect(newer).toBe(1);
    second();
    expect(t.fire('open_git').result).toEqual({ defaultPrevented: false, performed: undefined });
  });

  it('hands the handler a copy of the arguments with the terminal and the trigger', () => {
    const t = setup();
    let seen: ActionContext | undefined;
    t.handlers.handle('send_text', (c) => {
      seen = c;
      c.args.push('changed');
    });
    const trigger = { ...FLAGS, always: true };
    const { message } = t.fire('send_text', { args: ['a', 'b'], terminalId: 'TE1', trigger });
    expect(seen).toEqual({ args: ['a', 'b', 'changed'], terminalId: 'TE1', trigger });
    expect(message.args).toEqual(['a', 'b']);
  });

  it.each<
    [string, ActionResult, TriggerFlags | undefined, { defaultPrevented: boolean; performed: boolean | undefined }]
  >([
    ['true', true, undefined, { defaultPrevented: true, performed: true }],
    ['nothing', undefined, FLAGS, { defaultPrevented: true, performed: true }],
    ['false', false, undefined, { defaultPrevented: false, performed: false }],
    ['true, broadcast', true, { ...FLAGS, broadcast: true }, { defaultPrevented: false, performed: false }],
    ['true, workspace', true, { ...FLAGS, workspace: true }, { defaultPrevented: false, performed: false }],
  ])('a synchronous %s marks the event at once', (_, answer, trigger, marks) => {
    const t = setup();
    t.handlers.handle('clear_buffer', () => answer);
    expect(t.fire('clear_buffer', { trigger }).result).toEqual(marks);
  });

  it('applies a promise when it settles: not performed for whoever reads at once', async () => {
    const t = setup();
    let settle!: (v: boolean) => void;
    t.handlers.handle('open_config', () => new Promise<boolean>((r) => (settle = r)));
    const { message, result } = t.fire('open_config');
    expect(result).toEqual({ defaultPrevented: false, performed: undefined });
    settle(true);
    await Promise.resolve();
    await Promise.resolve();
    expect(message).toMatchObject({ performed: true, defaultPrevented: true });
  });

  it('a handler that fails is reported and the event stays not performed', async () => {
    const t = setup();
    t.handlers.handle('sync', () => {
      throw new Error('sync broke');
    });
    t.handlers.handle('async', () => Promise.reject(new Error('async broke')));
    expect(t.fire('sync').result).toEqual({ defaultPrevented: false, performed: undefined });
    const later = t.fire('async');
    await new Promise((r) => setTimeout(r, 0));
    expect(later.message.performed).toBeUndefined();
    expect(t.reports.map((r) => [(r.error as Error).message, r.source, r.context])).toEqual([
      ['sync broke', 'ActionHandlers', { operation: 'handle', action: 'sync' }],
      ['async broke', 'ActionHandlers', { operation: 'handle', action: 'async' }],
    ]);
  });

  it('names the core actions nothing handles', () => {
    const t = setup(['copy', 'paste', 'quit']);
    t.handlers.handle('paste', () => true);
    expect(t.handlers.unhandledCoreActions()).toEqual(['copy', 'quit']);
  });
});
