import { describe, expect, it } from 'vitest';
import { Subject } from 'rxjs';
import { ActionFiredMessage } from './action-handlers';
import { ActionDispatcher } from './action-dispatch';
import { AppBus } from '../ground/app-bus';
import { ActionNameRegistry, defaultKeybindLines } from './catalog';
import { KeybindService } from './keybind.service';
import { TerminalMenu, TerminalMenuItem } from './terminal-menu';

function setup() {
  const bus = new AppBus();
  const config$ = new Subject<{ keybind?: unknown }>();
  const keys = new KeybindService({
    bus,
    config$,
    platform: 'linux',
    target: { addEventListener() {}, removeEventListener() {} },
    overlayOpen: () => false,
    focusedTerminalFullScreen: () => false,
  });
  config$.next({ keybind: defaultKeybindLines() });
  const log: string[] = [];
  bus
    .on('ActionFired')
    .subscribe((m: ActionFiredMessage) =>
      log.push(`${m.payload} ${m.terminalId} ${m.trigger ?? '-'} ${m.args ?? '-'}`),
    );
  const menu = new TerminalMenu({
    dispatcher: new ActionDispatcher(bus, keys, new ActionNameRegistry()),
    keybindingLabel: (a) => keys.keybindingLabel(a),
    focus: (id) => log.push(`focus ${id}`),
  });
  return { menu, log };
}

const shape = (items: TerminalMenuItem[]) =>
  items.map((i) => (i.type === 'separator' ? '-' : `${i.label} [${i.keybinding}]`));

describe('terminal context menu', () => {
  it('shows Copy only with a selection, and maximize or minimize by the pane', () => {
    const { menu } = setup();
    expect(shape(menu.items('t1', { hasSelection: true, maximized: false }))).toEqual([
      'Copy [Ctrl+C]',
      'Paste [Ctrl+V]',
      '-',
      'Split Right [Alt+Shift+Right]',
      'Split Left [Alt+Shift+Left]',
      'Split Down [Alt+Shift+Down]',
      'Split Up [Alt+Shift+Up]',
      '-',
      'Maximize Pane [Ctrl+Shift+Enter]',
      '-',
      'Clear Buffer [Ctrl+Alt+C]',
      'Close Terminal [Ctrl+W]',
    ]);
    const items = shape(menu.items('t1', { hasSelection: false, maximized: true }));
    expect(items[0]).toBe('Paste [Ctrl+V]');
    expect(items).toContain('Minimize Pane [Ctrl+Shift+Enter]');
    expect(items).not.toContain('Maximize Pane [Ctrl+Shift+Enter]');
  });

  it('publishes the action for the terminal, focusing it first for paste and clear only', () => {
    const { menu, log } = setup();
    const pick = (label: string) => {
      const item = menu
        .items('t7', { hasSelection: true, maximized: false })
        .find((i) => i.type === 'item' && i.label === label);
      if (item?.type === 'item') item.action();
    };
    pick('Paste');
    pick('Split Up');
    pick('Clear Buffer');
    expect(log).toEqual(['focus t7', 'paste t7 - -', 'split_up t7 - -', 'focus t7', 'clear_buffer t7 - -']);
  });
});
