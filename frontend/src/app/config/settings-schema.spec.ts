import { describe, expect, it } from 'vitest';
import { z } from 'zod';
import { ConfigParser } from './config-parser';
import {
  CODING_AGENTS_NOTIFICATION_SOURCE,
  CORE_NOTIFICATION_SOURCES,
  FEATURE_SETTINGS,
  HEX_COLOR_MESSAGE,
  KEYBIND_LINE,
  buildDefaultSettings,
  buildFullSettingsSchema,
  buildSettingsSchema,
  colorReferenceToStyle,
  featureSettingsExtension,
  isAdditive,
  isFileOnly,
  limitValue,
  listItem,
  objectShape,
  recordPlaceholder,
  recordValue,
  settingsMeta,
  unwrapSchema,
} from './settings-schema';
import { THEMES, themeById } from './themes';
import { builtInDefaultsText } from './testing/defaults-text';

const schema = buildFullSettingsSchema();
const node = (key: string) => {
  const n = ConfigParser.getSchemaAtDotPath(schema, key);
  if (!n) throw new Error(`no node at ${key}`);
  return n;
};
const issues = (key: string, v: unknown) => {
  const r = node(key).safeParse(v);
  return r.success ? [] : r.error.issues.map((i) => i.message);
};

describe('value types', () => {
  it.each([
    ['color.background', '#0e1925', '0e1925'],
    ['color.background', 'FFF', 'FFF'],
    ['color.background', '0e19', '0e19'],
    ['color.background', '0e1925cc', '0e1925cc'],
    ['color.error', 'brightBlack', 'brightBlack'],
    ['color.error', 'background', 'background'],
    ['color.error', '#abc', 'abc'],
    ['feature.git.mode', 'hidden', 'on'],
    ['feature.git.mode', 'visible', 'on'],
    ['feature.git.mode', 'off', 'off'],
    ['terminal.history.max_entries', 'unlimited', 'unlimited'],
    ['terminal.history.max_entries', 0, 0],
    ['feature.remote.relay', 'off', 'off'],
    ['feature.remote.relay', 'http://relay.example:4433', 'http://relay.example:4433'],
  ])('%s accepts %j as %j', (key, input, output) => {
    expect(node(key).parse(input)).toBe(output);
  });

  it.each([
    ['color.background', '0e192', [HEX_COLOR_MESSAGE]],
    ['color.background', 'ggg', [HEX_COLOR_MESSAGE]],
    ['color.background', 123, [HEX_COLOR_MESSAGE]],
    ['terminal.history.max_entries', -1, ['Too small: expected number to be >=0']],
    ['terminal.history.max_entries', 1.5, ['Invalid input']],
    ['feature.git.mode', 'shown', ['Invalid option: expected one of "on"|"off"']],
    ['feature.remote.relay', 'ftp://relay.example', ['Must be off or an http or https address']],
    ['cursor.width', -1, ['Cursor-With must be at least 0']],
    ['font.size', 0, ['Font size must be at least 1']],
    ['terminal.scrollback_lines', 99, ['Scrollback lines must be at least 100']],
    ['menu.opacity', 101, ['Opacity must be at most 100']],
    ['background_image.blur', 11, ['Blur must be at most 10']],
    ['scrollbar.smooth_scroll_duration', -1, ['Scrollbar smooth scroll duration must be at least 0']],
  ])('%s refuses %j', (key, input, messages) => {
    expect(issues(key, input)).toEqual(messages);
  });

  it('turns limits and colour references into what the views use', () => {
    expect(limitValue('unlimited')).toBe(Infinity);
    expect(limitValue(0)).toBe(0);
    expect(colorReferenceToStyle('brightBlack')).toBe('var(--color-bright-black)');
    expect(colorReferenceToStyle('background')).toBe('var(--color-background)');
    expect(colorReferenceToStyle('0e1925')).toBe('#0e1925');
  });

  it.each([
    ['always:performable:Ctrl+C=copy', true],
    ['Ctrl+K>Ctrl+C=clear_buffer', true],
    ['always:Ctrl+,=open_settings', true],
    ['Ctrl+J=send_text:a:b c "# ', true],
    ['broadcast:workspace:Ctrl+J=x', true],
    ['Ctrl J=x', false],
    ['Ctrl+J=', false],
    ['=new_tab', false],
    ['Ctrl+J=new-tab', false],
    ['sometimes:Ctrl+J=x', false],
    ['Ctrl+J>=x', false],
  ])('keybind line %j is %s', (line, ok) => {
    expect(KEYBIND_LINE.test(line)).toBe(ok);
    expect(node('keybind').safeParse([line]).success).toBe(ok);
  });
});

describe('assembling the schema', () => {
  it('holds the core groups and the feature group, with their descriptions', () => {
    const root = objectShape(schema)!;
    expect(Object.keys(root)).toEqual([
      'general',
      'font',
      'color',
      'cursor',
      'padding',
      'background_image',
      'menu',
      'scrollbar',
      'selection',
      'clipboard',
      'shell',
      'prompt',
      'keybind',
      'terminal',
      'autocomplete',
      'notification',
      'feature',
    ]);
    expect(Object.values(root).filter((n) => !settingsMeta(n).description)).toEqual([]);
    expect(schema.safeParse({ nope: 1 }).error?.issues[0]).toMatchObject({ code: 'unrecognized_keys', keys: ['nope'] });
  });

  it('refuses a root key declared twice', () => {
    expect(() => buildSettingsSchema({ extensions: [{ font: z.string() }] })).toThrow(
      'Duplicate settings schema key: font',
    );
    const f = featureSettingsExtension(FEATURE_SETTINGS);
    expect(() => buildSettingsSchema({ extensions: [f, f] })).toThrow('Duplicate settings schema key: feature');
  });

  it('builds the notification sources it is given', () => {
    const core = buildSettingsSchema({ notificationSources: CORE_NOTIFICATION_SOURCES });
    expect(ConfigParser.getSchemaAtDotPath(core, 'notification.source.coding_agents')).toBeUndefined();
    expect(ConfigParser.getSchemaAtDotPath(core, 'feature')).toBeUndefined();
    const event = node('notification.source.terminal.long_running_command');
    expect(settingsMeta(event).title).toBe('A long-running command finishes');
    expect(event.safeParse({ enabled: true, minimum_duration_seconds: 0 }).success).toBe(true);
    expect(event.safeParse({ enabled: true, other: 1 }).error?.issues[0].code).toBe('unrecognized_keys');
    expect(settingsMeta(node('notification.source.coding_agents.ready.enabled')).description).toBe(
      'Notify when an agent has finished and waits for you.',
    );
    expect(settingsMeta(node('notification.source.coding_agents')).title).toBe('Coding agents');
  });

  it('describes every leaf and marks the additive list and the placeholders', () => {
    const missing: string[] = [];
    const walk = (n: z.ZodType, key: string) => {
      const shape = objectShape(n);
      const value = recordValue(n);
      if (shape) for (const [k, child] of Object.entries(shape)) walk(child, key ? `${key}.${k}` : k);
      else if (value && (objectShape(value) || recordValue(value))) walk(value, `${key}.${recordPlaceholder(n)}`);
      else if (!settingsMeta(n).description) missing.push(key);
    };
    walk(schema, '');
    expect(missing).toEqual([]);
    expect(isAdditive(node('keybind'))).toBe(true);
    expect(isAdditive(node('autocomplete.allowed_return_codes'))).toBe(false);
    expect(recordPlaceholder(node('shell.profiles.x.env'))).toBe('<var>');
    expect(recordPlaceholder(node('prompt.segment'))).toBe('<name>');
    expect(settingsMeta(node('font.app')).title).toBe('App UI');
    expect(settingsMeta(node('notification.channel.badge')).title).toBe('Tab badge');
    expect(settingsMeta(node('feature.remote.mode')).description).toMatch(/also turn on `general.background`/);
    expect(['keybind', 'shell.profiles', 'font', 'font.size'].map((k) => isFileOnly(node(k)))).toEqual([
      true,
      true,
      true,
      false,
    ]);
    expect(listItem(unwrapSchema(node('keybind')))).toBeDefined();
  });

  it('lists the default value texts for display', () => {
    const shown = buildDefaultSettings(builtInDefaultsText(), [
      ...CORE_NOTIFICATION_SOURCES,
      CODING_AGENTS_NOTIFICATION_SOURCE,
      { id: 'extra', label: 'Extra', events: [{ id: 'ping', label: 'Ping' }] },
    ]);
    expect(shown.get('font.size')).toBe('14');
    expect(shown.get('terminal.word_separator')).toMatch(/ $/);
    expect(shown.has('background_image.path')).toBe(false);
    expect(shown.get('notification.source.terminal.long_running_command.minimum_duration_seconds')).toBe('10');
    expect(shown.get('notification.source.extra.ping.enabled')).toBe('false');
  });
});

describe('themes', () => {
  it('starts from the built-in colours and falls back to them for an unknown id', () => {
    const defaults = ConfigParser.fromStringToConfig('linux', builtInDefaultsText(), '', schema).config;
    const zelto = themeById('zelto');
    expect(themeById('nope')).toBe(zelto);
    expect(THEMES.map((t) => t.id)).toEqual(['zelto', 'graphite', 'moss', 'ember', 'paper', 'fog']);
    const color = defaults['color'] as Record<string, string>;
    expect([color['background'], color['foreground'], color['highlight']]).toEqual([
      zelto.background,
      zelto.foreground,
      zelto.highlight,
    ]);
    for (const [name, hex] of Object.entries(zelto.colors)) {
      expect([color[name], color[`bright_${name}`]]).toEqual([hex, hex]);
    }
    expect(node('color.theme').safeParse('paper').success).toBe(true);
  });
});
