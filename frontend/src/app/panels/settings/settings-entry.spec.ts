import { describe, expect, it } from 'vitest';
import type { ActionHandler } from '../../actions/action-handlers';
import { SETTINGS_LABEL, registerSettingsEntry } from './settings-entry';

function setup() {
  const calls: string[] = [];
  const handlers = new Map<string, ActionHandler>();
  registerSettingsEntry({
    menu: {
      addMenuItem: (item) =>
        calls.push(
          `add ${item.label} ${item.icon} bottom=${item.bottom} ${item.order} ${item.defaultPanelWidthInPixels}`,
        ),
      toggle: (label) => calls.push(`toggle ${label}`),
      open: (label) => calls.push(`open ${label}`),
      resolveComponent: (label) => calls.push(`view ${label}`),
    },
    handlers: { handle: (name, handler) => void handlers.set(name, handler) },
    request: { request: (key) => calls.push(`request ${key}`) },
    loadComponent: async () => ({}),
    reportException: () => {},
  });
  const run = (...args: string[]) =>
    handlers.get('open_settings')!({ args, terminalId: undefined, trigger: undefined });
  return { calls, run };
}

describe('the settings entry', () => {
  it('stands at the bottom of the rail and toggles without an argument', async () => {
    const { calls, run } = setup();
    await Promise.resolve();
    run();
    expect(calls).toEqual([
      `add ${SETTINGS_LABEL} mdiCog bottom=true 20 620`,
      `view ${SETTINGS_LABEL}`,
      `toggle ${SETTINGS_LABEL}`,
    ]);
  });

  it('requests the key and opens the panel with an argument', () => {
    const { calls, run } = setup();
    run('feature.git');
    expect(calls.slice(1)).toEqual(['request feature.git', `open ${SETTINGS_LABEL}`]);
  });
});
