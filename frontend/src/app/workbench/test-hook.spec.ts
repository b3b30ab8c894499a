import { describe, expect, it } from 'vitest';
import { ReplaySubject } from 'rxjs';
import { AppBus } from '../ground/app-bus';
import type { ConfigDiagnostic } from '../config/config-parser';
import type { ConfigTree } from '../config/config-tree';
import { ZeltoTestHook, installTestHook } from './test-hook';

function sources() {
  return { config$: new ReplaySubject<ConfigTree>(1), diagnostics$: new ReplaySubject<ConfigDiagnostic[]>(1) };
}

describe('the page test hook', () => {
  it.each(['', '?other=1', '?zelto-test-hooksx'])('is not installed for the address query %j', (search) => {
    const target: { zeltoTest?: ZeltoTestHook } = {};
    expect(installTestHook(target, search, new AppBus(), sources())).toBeNull();
    expect(target.zeltoTest).toBeUndefined();
  });

  it('follows the configuration, its diagnostics and the notifications; installed once', () => {
    const target: { zeltoTest?: ZeltoTestHook } = {};
    const bus = new AppBus();
    const config = sources();
    const hook = installTestHook(target, '?a=1&zelto-test-hooks', bus, config)!;
    expect(installTestHook(target, '?zelto-test-hooks', bus, sources())).toBe(hook);
    config.config$.next({ font: { size: 3 } });
    config.diagnostics$.next([{ level: 'error', message: 'x' }]);
    bus.publish({ type: 'Notification', payload: { header: 'System', body: 'Config loaded' } });
    expect(target.zeltoTest).toEqual({
      config: { font: { size: 3 } },
      diagnostics: [{ level: 'error', message: 'x' }],
      notifications: [{ header: 'System', body: 'Config loaded' }],
    });
  });
});
