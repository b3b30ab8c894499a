import { afterEach, describe, expect, it } from 'vitest';
import { ActionFiredMessage, ActionHandlers } from './action-handlers';
import { AppBus } from '../ground/app-bus';
import { ExceptionReport, LogOnlyReportRuntime, setErrorReportRuntime } from '../ground/error-report';
import { DOCUMENTATION_URL, registerConfigActions } from './config-actions';

afterEach(() => setErrorReportRuntime(new LogOnlyReportRuntime(null)));

describe('the configuration actions', () => {
  it('open the settings file and the documentation, reload, and report what fails', async () => {
    const bus = new AppBus();
    const done: string[] = [];
    const reports: ExceptionReport[] = [];
    setErrorReportRuntime({ reportException: (r) => reports.push(r), reportWarning: () => {} });
    let openFails = false;
    registerConfigActions({
      handlers: new ActionHandlers(bus),
      opener: {
        openPath: async (p) => {
          if (openFails) throw new Error('no default program');
          done.push(`path ${p}`);
        },
        openUrl: async (u) => void done.push(`url ${u}`),
      },
      environment: { configFilePath: '/home/u/.zelto/zelto.config' },
      config: { reload: async () => void done.push('reload') },
    });
    const fire = async (name: string) => {
      const message: ActionFiredMessage = { type: 'ActionFired', payload: name };
      bus.publish(message);
      await new Promise((r) => setTimeout(r, 0));
      return message.performed;
    };
    expect(await fire('open_config')).toBe(true);
    expect(await fire('open_documentation')).toBe(true);
    expect(await fire('load_config')).toBe(true);
    expect(done).toEqual(['path /home/u/.zelto/zelto.config', `url ${DOCUMENTATION_URL}`, 'reload']);
    openFails = true;
    expect(await fire('open_config')).toBe(false);
    expect(reports.map((r) => [(r.error as Error).message, r.source, r.context])).toEqual([
      ['no default program', 'ConfigActions', { operation: 'open_config' }],
    ]);
  });
});
