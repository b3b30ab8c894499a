import { describe, expect, it } from 'vitest';
import { z } from 'zod';
import { ConfigParser } from '../../config/config-parser';
import {
  CODING_AGENTS_NOTIFICATION_SOURCE,
  CORE_NOTIFICATION_SOURCES,
  buildDefaultSettings,
  buildFullSettingsSchema,
  hexColor,
} from '../../config/settings-schema';
import { DEFAULT_THEME, themeById } from '../../config/themes';
import { builtInDefaultsText } from '../../config/testing/defaults-text';
import {
  SettingControl,
  SettingRow,
  buildDescriptors,
  controlText,
  extraBlockPlace,
  markText,
  parseSettingValue,
  sectionOfKey,
  settingDescriptors,
  settingRows,
  settingsView,
} from './settings-model';

const schema = buildFullSettingsSchema();
const defaults = buildDefaultSettings(builtInDefaultsText(), [
  ...CORE_NOTIFICATION_SOURCES,
  CODING_AGENTS_NOTIFICATION_SOURCE,
]);
const descriptors = settingDescriptors(schema, defaults);

/** The rows of a settings file's text read over the built-in defaults. */
function rowsOf(fileText: string, theme = DEFAULT_THEME): SettingRow[] {
  const config = ConfigParser.fromStringToConfig('linux', builtInDefaultsText(), fileText, schema).config;
  const userKeys = new Set(
    fileText
      .split('\n')
      .map((l) => l.split('=')[0].trim())
      .filter((k) => k !== ''),
  );
  return settingRows({ descriptors, config, userKeys, theme });
}
const rowOf = (rows: SettingRow[], key: string) => rows.find((r) => r.key === key);
const descriptor = (key: string) => descriptors.find((d) => d.key === key)!;

describe('descriptors of the settings schema', () => {
  it('are built once per schema', () => {
    expect(settingDescriptors(schema, defaults)).toBe(descriptors);
  });

  it.each<[string, SettingControl]>([
    ['general.enable_watch_config', { kind: 'boolean' }],
    ['general.update_install', { kind: 'enum', values: ['background', 'ask'] }],
    ['font.size', { kind: 'number', integer: true, min: 1 }],
    ['cursor.width', { kind: 'number', integer: true, min: 0, max: 10 }],
    ['padding.left', { kind: 'number', integer: false, min: 0 }],
    ['terminal.history.max_entries', { kind: 'limit', min: 0 }],
    ['cursor.color', { kind: 'string', hexColor: true }],
    ['font.family', { kind: 'string', hexColor: false }],
    ['autocomplete.allowed_return_codes', { kind: 'list', item: { kind: 'number', integer: true } }],
    ['keybind', { kind: 'file-only', type: 'lines' }],
    // the feature modes are read through a pre-processor
    ['feature.git.mode', { kind: 'enum', values: ['on', 'off'] }],
    ['feature.remote.relay', { kind: 'file-only', type: '`off` | string' }],
  ])('%s is %j', (key, control) => {
    expect(descriptor(key).control).toEqual(control);
  });

  it('describes a colour reference as a file-only union of names and a hex colour', () => {
    const type = (descriptor('color.error').control as { type: string }).type;
    expect(type.startsWith('`background` | `black` | `red`')).toBe(true);
    expect(type.endsWith('| `brightWhite` | hex color')).toBe(true);
  });

  it('gives sections, groups, records and defaults', () => {
    expect(descriptor('general.session_restore.max_lines')).toMatchObject({
      section: 'General',
      groups: [{ key: 'general' }, { key: 'general.session_restore', title: 'Session restore' }],
      default: { base: '1000' },
    });
    expect(descriptor('font.app.size').groups[1].title).toBe('App UI');
    expect(descriptor('background_image.opacity').section).toBe('Background image');
    expect(descriptor('shell.profiles.<name>.env.<var>')).toMatchObject({ record: 'shell.profiles', section: 'Shell' });
    expect(descriptor('feature.coding_agents.share').section).toBe('Feature');
  });

  it('walks object options of unions, keeps the first of a key and describes lone root keys as General', () => {
    const root = z.strictObject({
      lone: z.boolean().meta({ description: 'outer' }).optional(),
      pick: z
        .union([
          z.strictObject({ a: z.string(), b: z.number() }),
          z.strictObject({ a: z.boolean(), c: hexColor().optional().default('fff') }),
        ])
        .meta({ title: 'Picked' })
        .optional(),
    });
    const list = buildDescriptors(root, new Map([['lone', 'true']]));
    expect(list.map((d) => [d.key, d.section, controlText(d.control)])).toEqual([
      ['lone', 'General', 'boolean'],
      ['pick.a', 'Picked', 'string'],
      ['pick.b', 'Picked', 'number'],
      ['pick.c', 'Picked', 'hex color'],
    ]);
    expect(list[0]).toMatchObject({ description: 'outer', default: { base: 'true' } });
  });
});

describe('rows', () => {
  const plain = rowsOf('');

  it('collapse a record into one map row and leave the theme out', () => {
    const profiles = plain.filter((r) => r.key.startsWith('shell.profiles'));
    expect(profiles).toHaveLength(1);
    expect(profiles[0]).toMatchObject({
      key: 'shell.profiles',
      control: { kind: 'file-only', type: 'map' },
      description: 'Named shell profiles, at most 9.',
    });
    expect(profiles[0].groups.map((g) => g.key)).toEqual(['shell']);
    expect(profiles[0].default).toBeUndefined();
    expect(rowOf(plain, 'color.theme')).toBeUndefined();
  });

  it('are modified only when the file sets a value other than the default', () => {
    const rows = rowsOf(
      ['font.size = 14', 'autocomplete.allowed_return_codes = [1, 2]', 'cursor.width = 3', ''].join('\n'),
    );
    expect(rowOf(rows, 'font.size')!.modified).toBe(false);
    expect(rowOf(rows, 'cursor.width')).toMatchObject({ modified: true, value: '3', default: '4' });
    expect(rowOf(rows, 'font.family')!.modified).toBe(false);
    expect(rowOf(rows, 'autocomplete.allowed_return_codes')!.value).toBe('1,2');
  });

  it('compare a list with a default written with brackets and blanks', () => {
    const rows = settingRows({
      descriptors: [{ ...descriptor('autocomplete.allowed_return_codes'), default: { base: '[0, 1]', perOs: {} } }],
      config: { autocomplete: { allowed_return_codes: [0, 1] } },
      userKeys: new Set(['autocomplete.allowed_return_codes']),
      theme: DEFAULT_THEME,
    });
    expect(rows[0]).toMatchObject({ value: '0,1', modified: false });
  });

  it("show the chosen theme's value as the default", () => {
    const rows = rowsOf('color.theme = paper\n', themeById('paper'));
    expect(rowOf(rows, 'color.background')!.default).toBe('f5f1e8');
    expect(rowOf(plain, 'color.background')!.default).toBe(DEFAULT_THEME.background);
  });

  it('cut descriptions into code pieces and search in key, description, section and group descriptions', () => {
    const row = rowOf(plain, 'general.update_install')!;
    expect(row.descriptionParts.slice(0, 3)).toEqual([
      { text: 'How Zelto keeps itself up to date. ', code: false },
      { text: 'background', code: true },
      { text: ' downloads a new version as soon as it is found and offers a restart. ', code: false },
    ]);
    expect(rowOf(plain, 'font.app.size')!.searchText).toContain('font of the app ui, separate from the terminal font.');
  });
});

describe('the view', () => {
  const rows = rowsOf('');

  it('lists the three sections with counts and level-0 headings while searching "opacity"', () => {
    const view = settingsView(rows, '  Opacity ', 'General');
    expect(view.searching).toBe(true);
    expect(view.sections).toEqual([
      { title: 'Background image', count: 1 },
      { title: 'Menu', count: 1 },
      { title: 'Terminal', count: 1 },
    ]);
    expect(view.blocks.map((b) => b.headings.map((h) => [h.title, h.level]))).toEqual([
      [['Background image', 0]],
      [['Menu', 0]],
      [['Terminal', 0]],
    ]);
  });

  it('groups a section by shared groups, heading the outer ones and heading a lone inner group itself', () => {
    const view = settingsView(rows, '', 'Terminal');
    expect(view.searching).toBe(false);
    expect(view.rows.every((r) => r.section === 'Terminal')).toBe(true);
    const shape = view.blocks.map((b) => [
      b.headings.map((h) => `${h.key}@${h.level}`),
      b.header?.title ?? null,
      b.rows.length,
    ]);
    expect(shape).toEqual([
      [[], null, 8],
      [['terminal.decoration@1'], 'Color', 3],
      [[], 'Active color', 3],
      [[], null, 1],
      [[], 'Images', 2],
      [[], 'History', 4],
    ]);
    expect(view.blocks[0].grouped).toBe(false);
    expect(view.blocks[1].grouped).toBe(true);
  });

  it('places extra blocks after the last block of their path and finds the section of a key', () => {
    const view = settingsView(rows, '', 'Feature');
    const at = extraBlockPlace(view.blocks, 'feature.coding_agents');
    expect(view.blocks[at].rows.map((r) => r.key)).toContain('feature.coding_agents.share');
    expect(view.blocks[at + 1].rows[0].key.startsWith('feature.coding_agents.')).toBe(false);
    expect(extraBlockPlace(view.blocks, 'feature.nothing')).toBe(-1);
    expect(sectionOfKey(descriptors, 'feature.git')).toBe('Feature');
    expect(sectionOfKey(descriptors, 'terminal.webgl')).toBe('Terminal');
    expect(sectionOfKey(descriptors, 'feature.gi')).toBeUndefined();
  });

  it('marks every occurrence of every term', () => {
    expect(markText('Opacity of the menu, OPACITY', ['opacity', 'menu'])).toEqual([
      { text: 'Opacity', marked: true },
      { text: ' of the ', marked: false },
      { text: 'menu', marked: true },
      { text: ', ', marked: false },
      { text: 'OPACITY', marked: true },
    ]);
    expect(markText('aaa', ['aa'])).toEqual([
      { text: 'aa', marked: true },
      { text: 'a', marked: false },
    ]);
  });
});

describe('parseSettingValue', () => {
  const control = (key: string) => descriptor(key).control;
  it.each<[string, string, unknown]>([
    ['font.size', ' 16 ', { value: 16 }],
    ['font.size', '5.5', { error: 'A whole number' }],
    ['font.size', '', { error: 'A number' }],
    ['font.size', 'big', { error: 'A number' }],
    // bounds are the service's
    ['font.size', '0', { value: 0 }],
    ['padding.left', '0.25', { value: 0.25 }],
    ['terminal.history.max_entries', 'unlimited', { value: 'unlimited' }],
    ['terminal.history.max_entries', '200', { value: 200 }],
    ['terminal.history.max_entries', 'lots', { error: 'A whole number or unlimited' }],
    ['general.enable_watch_config', 'false', { value: false }],
    ['general.enable_watch_config', 'no', { error: 'true or false' }],
    ['general.update_install', 'ask', { value: 'ask' }],
    ['general.update_install', 'never', { error: 'One of background, ask' }],
    ['cursor.color', '#ff0000', { value: '#ff0000' }],
    ['autocomplete.allowed_return_codes', '1, ,2,', { value: [1, 2] }],
    ['autocomplete.allowed_return_codes', '1,x', { error: 'Each entry: A number' }],
    ['keybind', 'ctrl+a=copy', { error: 'Edit this in the settings file' }],
  ])('%s from %j', (key, text, expected) => {
    expect(parseSettingValue(control(key), text)).toEqual(expected);
  });
});
