import { describe, expect, it } from 'vitest';
import { defaultKeybindLines } from './catalog';
import {
  KeyMatcher,
  KeyPress,
  Platform,
  buildKeyBindings,
  formatKeybinding,
  isFieldShortcut,
  normalizeCombo,
  parseKeybindLine,
  pressCombo,
} from './keybind';
import { KeyboardLayoutService, NO_DEFAULT_LAYOUT } from './keyboard-layout';
import { LINUX_LAYOUTS } from './layouts/linux';
import { MACOS_LAYOUTS } from './layouts/macos';
import { WINDOWS_LAYOUTS } from './layouts/windows';
import { US_MAPPING } from './layouts/us-mapping';

// A key-down as the browser reports it; `mods` like "Ctrl+Shift".
function press(code: string, key: string, mods = '', altGraph = false): KeyPress {
  const has = (m: string) => mods.split('+').includes(m);
  return {
    code,
    key,
    ctrlKey: has('Ctrl'),
    altKey: has('Alt'),
    shiftKey: has('Shift'),
    metaKey: has('Meta'),
    altGraph,
  };
}

function matcher(lines: string[], mapping = US_MAPPING) {
  const bindings = buildKeyBindings(lines);
  const m = new KeyMatcher(bindings.sequences);
  return { bindings, fire: (p: KeyPress) => m.press(pressCombo(p, mapping))?.action.actionName };
}

describe('keybind lines', () => {
  it('strips repeated prefixes into all five flags and splits the arguments at every colon', () => {
    expect(parseKeybindLine('always:performable:always:Ctrl+C=copy')?.action).toEqual({
      actionName: 'copy',
      args: [],
      trigger: { broadcast: false, workspace: false, unconsumed: false, performable: true, always: true },
    });
    const text = parseKeybindLine('Ctrl+Alt+E=send_text:a:b\\r');
    expect(text?.action).toEqual({ actionName: 'send_text', args: ['a', 'b\\r'] });
    expect(text?.action.trigger).toBeUndefined();
    expect(parseKeybindLine('Ctrl+K>Ctrl+C=clear_buffer')?.steps).toEqual(['Ctrl+K', 'Ctrl+C']);
  });

  it.each(['=copy', 'Ctrl+C=', 'always:=copy', 'no equals'])('binds nothing for %j', (line) => {
    expect(parseKeybindLine(line)).toBeUndefined();
  });

  it.each([
    ['shift+ctrl+T', 'Ctrl+Shift+T'],
    ['Command+Option+C', 'Alt+Meta+C'],
    ['super+win+windows+cmd+x', 'Meta+Meta+Meta+Meta+X'],
    ['Control++Home', 'Ctrl+Home'],
    ['ctrl+t', 'Ctrl+T'],
    ['Ctrl+PageDown', 'Ctrl+PageDown'],
  ])('normalizes %s to %s', (combo, normalized) => {
    expect(normalizeCombo(combo)).toBe(normalized);
  });

  it('lets only the last line of an action and arguments bind, and defines the action by it', () => {
    const { bindings, fire } = matcher([...defaultKeybindLines(), 'Ctrl+M=maximize_pane']);
    expect(fire(press('Enter', 'Enter', 'Ctrl+Shift'))).toBe('minimize_pane');
    expect(fire(press('KeyM', 'm', 'Ctrl'))).toBe('maximize_pane');
    expect(bindings.defining.get('maximize_pane')?.shortcut).toBe('Ctrl+M');
    expect(bindings.defining.get('minimize_pane')?.shortcut).toBe('Ctrl+Shift+Enter');
    expect(bindings.sequences.filter((s) => s.action.actionName === 'maximize_pane')).toHaveLength(1);
    // Different arguments are different bindings.
    const two = buildKeyBindings(['Ctrl+1=send_text:a', 'Ctrl+2=send_text:b', 'Ctrl+3=send_text:a']);
    expect(two.sequences.map((s) => s.shortcut)).toEqual(['Ctrl+3', 'Ctrl+2']);
  });

  it('fires the later line of two on one key, and matches letters written in lower case', () => {
    const { fire } = matcher(defaultKeybindLines());
    expect(fire(press('Enter', 'Enter', 'Ctrl+Shift'))).toBe('minimize_pane');
    expect(matcher(['ctrl+t=new_tab']).fire(press('KeyT', 't', 'Ctrl'))).toBe('new_tab');
  });

  it('does not count Ctrl and Alt that come with AltGr', () => {
    const { fire } = matcher(['Ctrl+Alt+Q=quit', 'Q=new_tab']);
    expect(fire(press('KeyQ', '@', 'Ctrl+Alt', true))).toBe('new_tab');
    expect(fire(press('KeyQ', 'q', 'Ctrl+Alt'))).toBe('quit');
  });

  it('completes a chord only while its modifiers stay held', () => {
    const lines = [...defaultKeybindLines(), 'Ctrl+Alt+K=clear_line_to_end', 'Ctrl+K>Ctrl+C=clear_buffer'];
    const held = matcher(lines);
    expect(held.fire(press('KeyK', 'k', 'Ctrl'))).toBeUndefined();
    expect(held.fire(press('KeyC', 'c', 'Ctrl'))).toBe('clear_buffer');
    // Without a pending chord Ctrl+C is copy again.
    expect(held.fire(press('KeyC', 'c', 'Ctrl'))).toBe('copy');

    const released = matcher(lines);
    released.fire(press('KeyK', 'k', 'Ctrl'));
    expect(released.fire(press('ControlLeft', 'Control', 'Ctrl'))).toBeUndefined();
    expect(released.fire(press('KeyC', 'c', 'Ctrl'))).toBe('copy');
  });

  it('names the key by the layout, so German Ctrl+Z is the key printed Z', () => {
    const german = LINUX_LAYOUTS.find((e) => e.layouts.includes('de'))!.mapping;
    const { fire } = matcher(['Ctrl+Z=clear_buffer', 'Ctrl+ß=quit'], german);
    expect(fire(press('KeyY', 'z', 'Ctrl'))).toBe('clear_buffer');
    expect(fire(press('KeyZ', 'y', 'Ctrl'))).toBeUndefined();
    expect(fire(press('Minus', 'ß', 'Ctrl'))).toBe('quit');
    // A code the mapping lacks uses the browser's key text.
    expect(pressCombo(press('Lang9', 'HangulMode'), german)).toBe('HangulMode');
  });
});

describe('field shortcuts', () => {
  it.each<[string, string, string, Platform, boolean]>([
    ['KeyA', 'a', 'Ctrl', 'linux', true],
    ['KeyT', 't', 'Ctrl', 'linux', false],
    ['KeyY', 'y', 'Ctrl', 'linux', true],
    ['KeyY', 'y', 'Meta', 'macos', false],
    ['KeyZ', 'Z', 'Meta+Shift', 'macos', true],
    ['KeyA', 'a', 'Ctrl', 'macos', false],
    ['KeyB', 'B', 'Shift', 'linux', true],
    ['Enter', 'Enter', 'Ctrl+Shift', 'linux', true],
    ['KeyQ', '@', 'Ctrl+Alt', 'linux', false],
    ['ArrowLeft', 'ArrowLeft', 'Ctrl+Alt', 'linux', false],
    ['Backspace', 'Backspace', 'Alt', 'linux', true],
    ['KeyW', 'w', 'Alt', 'linux', false],
    ['Comma', ',', 'Ctrl', 'linux', false],
  ])('%s (%s) with %s on %s: %s', (code, key, mods, platform, kept) => {
    expect(isFieldShortcut(press(code, key, mods), platform)).toBe(kept);
  });
});

describe('formatKeybinding', () => {
  it.each<[string | undefined, Platform, string]>([
    ['Shift+Ctrl+T', 'windows', 'Ctrl+Shift+T'],
    ['Meta+T', 'windows', 'Win+T'],
    ['Meta+T', 'linux', 'Super+T'],
    ['cmd + shift + ctrl + alt + K', 'macos', '⌃ ⌥ ⇧ ⌘ K'],
    ['Ctrl++,', 'linux', 'Ctrl+,'],
    [undefined, 'linux', ''],
  ])('%s on %s is %s', (shortcut, platform, text) => {
    expect(formatKeybinding(shortcut, platform)).toBe(text);
  });
});

describe('keyboard layout', () => {
  const load = (answer: string | null | Error, table = LINUX_LAYOUTS) =>
    new KeyboardLayoutService({
      table: async () => table,
      identifier: async () => {
        if (answer instanceof Error) throw answer;
        return answer;
      },
      platform: 'linux',
    }).loadLayout();
  const entryOf = (name: string) => LINUX_LAYOUTS.find((e) => e.layouts.includes(name));

  it.each<[string | null | Error, string]>([
    ['us', 'us'],
    ['de:nodeadkeys', 'de'],
    ['fr,us:oss,', 'fr'],
    ['us:intl', 'us(intl)'],
    ['us:altgr-intl', 'us'],
    ['dvorak', 'us'],
    [null, 'us'],
    [new Error('no X'), 'us'],
  ])('%s gives the %s entry', async (answer, entry) => {
    expect(await load(answer)).toBe(entryOf(entry));
  });

  it('fails without a default entry', async () => {
    await expect(
      load(
        'xx',
        LINUX_LAYOUTS.filter((e) => !e.isDefault),
      ),
    ).rejects.toThrow(NO_DEFAULT_LAYOUT);
  });

  it.each([
    ['linux', LINUX_LAYOUTS, 6, 7],
    ['windows', WINDOWS_LAYOUTS, 20, 25],
    ['macos', MACOS_LAYOUTS, 15, 22],
  ] as const)('the %s table has its entries, one default, each identifier once', (_, table, entries, ids) => {
    const all = table.flatMap((e) => e.layouts);
    expect([table.length, all.length, new Set(all).size, table.filter((e) => e.isDefault).length]).toEqual([
      entries,
      ids,
      ids,
      1,
    ]);
    for (const e of table) expect(Object.keys(e.mapping).length).toBeGreaterThan(120);
  });

  it('takes a Windows identifier as it is', async () => {
    const service = new KeyboardLayoutService({
      table: async () => WINDOWS_LAYOUTS,
      identifier: async () => '00000407',
      platform: 'windows',
    });
    expect((await service.loadLayout()).mapping['KeyY']).toBe('Z');
  });

  it('maps the codes of the default entry by the rules', () => {
    expect([
      US_MAPPING['KeyT'],
      US_MAPPING['Minus'],
      US_MAPPING['Numpad5'],
      US_MAPPING['ArrowUp'],
      US_MAPPING['NumpadEnter'],
      US_MAPPING['F13'],
      US_MAPPING['Tab'],
    ]).toEqual(['T', '-', '5', 'Up', 'Enter', 'F13', 'Tab']);
    expect(Object.keys(US_MAPPING).length).toBeGreaterThan(120);
    expect(entryOf('fr')!.mapping['KeyZ']).toBe('W');
  });
});
