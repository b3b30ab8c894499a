import { describe, expect, it } from 'vitest';
import { z } from 'zod';
import { ConfigDiagnostic, ConfigParser, DEFAULTS_USED_MESSAGE, FONT_FALLBACKS } from './config-parser';
import { getAt } from './config-tree';
import { buildFullSettingsSchema } from './settings-schema';
import { builtInDefaultsText } from './testing/defaults-text';

const schema = buildFullSettingsSchema();
const DEFAULTS = builtInDefaultsText();

function load(user: string, platform: 'linux' | 'windows' | 'macos' = 'linux') {
  const r = ConfigParser.fromStringToConfig(platform, DEFAULTS, user, schema);
  return { ...r, at: (key: string) => getAt(r.config, key.split('.')) };
}

const messages = (d: ConfigDiagnostic[]) => d.map((x) => `${x.level}: ${x.message}`);

const BASH = 'shell.profiles.bash.shell_type = Bash\nshell.profiles.bash.path = /bin/bash\n';
const ZSH = 'shell.profiles.zsh.shell_type = ZSH\nshell.profiles.zsh.path = /bin/zsh\n';

describe('reading a text into a tree', () => {
  it.each([
    ['a comment and blank lines', '# general.keep_awake = true\n\n   \n', {}],
    ['a key with nothing after "="', 'background_image.path =\n', {}],
    ['lines of another form', 'no equals here\n= 3\nbad key! = 1\n', {}],
    ['a scalar at a shorter key replaced by a group', 'font = x\nfont.size = 16\n', { font: { size: 16 } }],
    ['the later of two lines for one key', 'font.size = 12\r\nfont.size = 16\r\n', { font: { size: 16 } }],
    [
      'a "#" after the value belonging to it',
      'general.keep_awake = true # stay up',
      { general: { keep_awake: 'true # stay up' } },
    ],
    ['keybind lines in file order', 'keybind = Ctrl+J=a\nkeybind = Ctrl+K=b', { keybind: ['Ctrl+J=a', 'Ctrl+K=b'] }],
    [
      'unknown keys typed without the schema',
      'foo.bar = [a, 2, true]\nfoo.n = -1.5',
      { foo: { bar: ['a', 2, true], n: -1.5 } },
    ],
    ['a field named like an object property', '__proto__.polluted = 1', { ['__proto__']: { polluted: 1 } }],
  ])('%s', (_name, text, tree) => {
    const parsed = ConfigParser.parseConfigString(text, schema);
    expect(parsed).toEqual(tree);
    expect(({} as Record<string, unknown>)['polluted']).toBeUndefined();
  });

  it('keeps backslashes of a quoted value literally', () => {
    const sep = getAt(ConfigParser.parseConfigString(DEFAULTS, schema), ['terminal', 'word_separator']) as string;
    expect(sep).toBe('()[]{}\'\\"\\\\,;:/&<>*+=$^!~` ');
  });
});

describe('typing a value by its schema node', () => {
  const at = (key: string) => ConfigParser.getSchemaAtDotPath(schema, key);
  it.each([
    ['hex colour digits stay text', '0e1925', 'color.background', '0e1925'],
    ['a number where a number is expected', '14', 'font.size', 14],
    ['digits where text is expected', '14', 'font.family', '14'],
    ['the word of a limit', 'unlimited', 'terminal.history.max_entries', 'unlimited'],
    ['a number of a limit', '30', 'feature.notification_overview.max_items', 30],
    ['a boolean', 'false', 'cursor.blink', false],
    ['double quotes without escapes', '"a \\" b"', 'font.family', 'a \\" b'],
    ['single quotes', "' x '", 'font.family', ' x '],
    ['a lone quote', '"', 'font.family', ''],
    ['a list in brackets', '[0, 1]', 'autocomplete.allowed_return_codes', [0, 1]],
    ['an empty list', '[ ]', 'autocomplete.allowed_return_codes', []],
    ['one value of a list', '0', 'autocomplete.allowed_return_codes', 0],
    ['a quoted element holding a comma', '["a,b", c, \' d\']', 'shell.profiles.x.args', ['a,b', 'c', ' d']],
    ['a bracketed keybind line as one entry', '[=send_text:]', 'keybind', '[=send_text:]'],
    ['an unknown key without schema', '[x, 3]', 'no.such', ['x', 3]],
    ['a number pattern it does not accept', '1.', 'no.such', '1.'],
  ])('%s', (_name, text, key, value) => {
    expect(ConfigParser.parseValue(text, at(key))).toEqual(value);
  });

  it('reads all three forms of a list setting', () => {
    expect(load('autocomplete.allowed_return_codes = [0, 1]').at('autocomplete.allowed_return_codes')).toEqual([0, 1]);
    expect(load('autocomplete.allowed_return_codes = []').at('autocomplete.allowed_return_codes')).toEqual([]);
    expect(load('autocomplete.allowed_return_codes = 0').at('autocomplete.allowed_return_codes')).toEqual([0]);
  });
});

describe('schema lookup and paths', () => {
  it('finds nodes through objects, records and union options', () => {
    expect(ConfigParser.getSchemaAtDotPath(schema, 'shell.profiles.any.env.PATH')).toBeDefined();
    expect(ConfigParser.getSchemaAtDotPath(schema, 'font.colour')).toBeUndefined();
    expect(ConfigParser.getSchemaAtDotPath(schema, 'font.toString')).toBeUndefined();
    const u = z.union([z.object({ a: z.string() }), z.object({ b: z.number() })]);
    expect(ConfigParser.getChildSchema(u, 'b')?.safeParse(1).success).toBe(true);
    expect(ConfigParser.getChildSchema(u, 'c')).toBeUndefined();
  });

  it.each([
    [[], 'the config file'],
    [['font', 'size'], "'font.size'"],
    [['shell', 'order', 1], "'shell.order.[1]'"],
  ])('renders %j as %s', (path, text) => {
    expect(ConfigParser.pathToString(path)).toBe(text);
  });
});

describe('merging defaults and user values', () => {
  it('replaces lists and scalars whole, merges objects and gathers keybind lines', () => {
    const merged = ConfigParser.mergeConfigValues(
      { font: { size: 14, family: 'm' }, autocomplete: { allowed_return_codes: [1, 2] }, keybind: ['a=b', 'c=d'] },
      { font: { size: 16 }, autocomplete: { allowed_return_codes: [3] }, keybind: 'e=f', color: { theme: 'moss' } },
      schema,
    );
    expect(merged).toEqual({
      font: { size: 16, family: 'm' },
      autocomplete: { allowed_return_codes: [3] },
      keybind: ['a=b', 'c=d', 'e=f'],
      color: { theme: 'moss' },
    });
  });
});

describe('checking with fallback', () => {
  it('takes the built-in defaults without a word', () => {
    const r = load('');
    expect(r.diagnostics).toEqual([]);
    expect(r.at('keybind')).toHaveLength(77);
    expect(r.at('font.family')).toBe(FONT_FALLBACKS.linux);
    expect(r.at('terminal.history.max_entries')).toBe('unlimited');
  });

  it.each<[string, string, string, unknown, string[]]>([
    [
      'a trailing comment in a boolean',
      'general.keep_awake = true # stay up',
      'general.keep_awake',
      false,
      ["error: 'general.keep_awake': Invalid input: expected boolean, received string"],
    ],
    [
      'a cursor too wide',
      'cursor.width = 11',
      'cursor.width',
      4,
      ["error: 'cursor.width': Cursor-With must be at most 10"],
    ],
    ['a hex colour with "#"', 'color.background = #0e1925', 'color.background', '0e1925', []],
    ['a four-digit hex colour', 'color.background = 0e19', 'color.background', '0e19', []],
    [
      'a five-digit hex colour',
      'color.background = 0e192',
      'color.background',
      '0e1925',
      ["error: 'color.background': Must be a 4-, 6-, or 8-digit hex color"],
    ],
    ['the older feature word', 'feature.git.mode = hidden', 'feature.git.mode', 'on', []],
    [
      'an unlimited limit',
      'notification.channel.app.duration_seconds = unlimited',
      'notification.channel.app.duration_seconds',
      'unlimited',
      [],
    ],
    ['a zero limit', 'terminal.history.max_entries = 0', 'terminal.history.max_entries', 0, []],
    [
      'a negative limit',
      'terminal.history.max_entries = -1',
      'terminal.history.max_entries',
      'unlimited',
      ["error: 'terminal.history.max_entries': Too small: expected number to be >=0"],
    ],
    ['retired keys', 'http_server = 1\nprompt.segment.dir.className = x', 'prompt.segment.dir.field', 'directory', []],
    [
      'an unknown group',
      'foo.bar = 1',
      'foo',
      undefined,
      ["warning: Unrecognized setting(s) in the config file: 'foo' — these will be ignored"],
    ],
    [
      'keys named like object properties',
      '__proto__.x = 1\nconstructor = 2',
      'constructor',
      undefined,
      [
        "warning: Unrecognized setting(s) in the config file: '__proto__' — these will be ignored",
        "warning: Unrecognized setting(s) in the config file: 'constructor' — these will be ignored",
      ],
    ],
    [
      'unknown fields of a group',
      'font.colour = red\nfont.x = 1',
      'font.size',
      14,
      [
        "warning: Unrecognized setting(s) in 'font': 'colour' — these will be ignored",
        "warning: Unrecognized setting(s) in 'font': 'x' — these will be ignored",
      ],
    ],
    [
      'a new segment with both field and text',
      'prompt.segment.mine.field = user\nprompt.segment.mine.text = x',
      'prompt.segment.mine',
      undefined,
      [
        `error: 'prompt.segment.mine': Segment must not contain both "field" and "text".`,
        "warning: 'prompt.segment.mine': Removed setting (no default available).",
      ],
    ],
    [
      'a default segment given both',
      'prompt.segment.dir.text = x',
      'prompt.segment.dir.text',
      undefined,
      [`error: 'prompt.segment.dir': Segment must not contain both "field" and "text".`],
    ],
    [
      'a new prompt profile without its required order',
      'prompt.profile.mine.default_separator = x',
      'prompt.profile.mine',
      undefined,
      [
        "error: 'prompt.profile.mine.order': Invalid input: expected array, received undefined",
        "warning: 'prompt.profile.mine': Removed setting (no default available).",
      ],
    ],
    [
      'a missing active prompt profile',
      'prompt.active = nope',
      'prompt.active',
      'default',
      [`error: 'prompt.active': Active prompt profile "nope" is not defined under prompt.profile.*`],
    ],
    [
      'a profile naming a missing segment',
      'prompt.profile.default.order = [dir, gone]',
      'prompt.profile.default.order',
      ['dir', 'error_code', 'ok_code', 'duration'],
      [
        `error: 'prompt.profile.default.order': Profile "default" references missing segment "gone" under prompt.segment.*`,
      ],
    ],
  ])('%s', (_name, user, key, value, diagnostics) => {
    const r = load(user);
    expect(messages(r.diagnostics)).toEqual(diagnostics);
    expect(r.at(key)).toEqual(value);
  });

  it('removes invalid user keybind lines and keeps the valid one between them', () => {
    const r = load('keybind = nonsense\nkeybind = Ctrl+J=new_tab\nkeybind = =x\n');
    const keybind = r.at('keybind') as string[];
    expect(keybind).toHaveLength(78);
    expect(keybind[77]).toBe('Ctrl+J=new_tab');
    expect(messages(r.diagnostics)).toEqual([
      "error: 'keybind.[77]': Keybind must be of the form [trigger:]*combo[>combo...]=action[:arg...]",
      "warning: 'keybind.[77]': Removed setting (no default available).",
      "error: 'keybind.[79]': Keybind must be of the form [trigger:]*combo[>combo...]=action[:arg...]",
      "warning: 'keybind.[79]': Removed setting (no default available).",
    ]);
  });

  it('names the file line of every refused value, each line once', () => {
    const file = [
      '# mine',
      '',
      'font.size = 2',
      'font.size = 0',
      'foo.a = 1',
      '',
      'foo.b = 2',
      'keybind = Ctrl+J=new_tab',
      'keybind = nonsense',
      'cursor.width = 11',
    ].join('\n');
    // an override behind the file's lines wins; its refused value has no line in the file
    const r = ConfigParser.fromStringToConfig(
      'linux',
      DEFAULTS,
      `${file}\nfont.app.size = 0\ncursor.width = 12`,
      schema,
      file,
    );
    expect(r.diagnostics.map((d) => [d.message, d.line])).toEqual([
      ["'font.size': Font size must be at least 1", 4],
      ["'font.app.size': Font size must be at least 1", undefined],
      ["'cursor.width': Cursor-With must be at most 10", undefined],
      ["'keybind.[78]': Keybind must be of the form [trigger:]*combo[>combo...]=action[:arg...]", 9],
      ["'keybind.[78]': Removed setting (no default available).", 9],
      ["Unrecognized setting(s) in the config file: 'foo' — these will be ignored", 5],
      ["Unrecognized setting(s) in the config file: 'foo' — these will be ignored", 7],
    ]);
  });

  it('removes several elements of one list from the highest position down', () => {
    const r = load('autocomplete.allowed_return_codes = [x, 1, y, 2]');
    expect(r.at('autocomplete.allowed_return_codes')).toEqual([1, 2]);
  });

  it.each([
    ['windows', '"Cascadia Code"', `Cascadia Code, ${FONT_FALLBACKS.windows}`],
    ['windows', `'"Cascadia Code"'`, `Cascadia Code, ${FONT_FALLBACKS.windows}`],
    ['linux', 'monospace', FONT_FALLBACKS.linux],
    ['macos', ' Serif ', FONT_FALLBACKS.macos],
    ['linux', 'Fira Code', `Fira Code, ${FONT_FALLBACKS.linux}`],
  ] as const)('gives the %s fallback list to %s', (platform, family, result) => {
    expect(load(`font.family = ${family}`, platform).at('font.family')).toBe(result);
  });

  it('falls back to the defaults, then to an empty tree, then to nothing', () => {
    // A check on the whole tree fails at the root, where no value can be repaired.
    const refusing = (bad: (t: { a?: number }) => boolean) =>
      z.strictObject({ a: z.number().optional() }).refine((t) => !bad(t), { error: 'refused' });
    const cases: [z.ZodType, object][] = [
      [refusing((t) => t.a === 5), { a: 1 }],
      [refusing((t) => t.a !== undefined), {}],
      [refusing(() => true), {}],
    ];
    for (const [s, config] of cases) {
      const r = ConfigParser.toConfigWithDiagnostics({ a: 1 }, { a: 5 }, s, 'linux');
      expect(r.config).toEqual(config);
      expect(messages(r.diagnostics)).toEqual(['error: the config file: refused', `error: ${DEFAULTS_USED_MESSAGE}`]);
    }
  });

  it.each([
    [5, { l: [] }, 0],
    [20, { l: [] }, 1],
  ])('with %i values to remove one per round, gives up after ten rounds', (n, config, gaveUp) => {
    // The check names only the last element, so each round removes one.
    const s = z.strictObject({
      l: z.array(z.number()).superRefine((l, ctx) => {
        if (l.length > 0) ctx.addIssue({ code: 'custom', path: [l.length - 1], message: 'one at a time' });
      }),
    });
    const r = ConfigParser.toConfigWithDiagnostics(
      { l: [] },
      { l: Array.from({ length: n }, (_, i) => i) },
      s,
      'linux',
    );
    expect(r.config).toEqual(config);
    expect(r.diagnostics.filter((d) => d.message.endsWith('one at a time'))).toHaveLength(Math.min(n, 10));
    expect(r.diagnostics.filter((d) => d.message === DEFAULTS_USED_MESSAGE)).toHaveLength(gaveUp);
  });
});

describe('shell profiles', () => {
  it('leaves out profiles without a path and picks a new default from the order', () => {
    const r = load(
      `${BASH}${ZSH}shell.profiles.fish.shell_type = Bash\nshell.default = fish\nshell.order = [fish, zsh, bash]\n`,
    );
    expect(messages(r.diagnostics)).toEqual([
      "warning: The shell profile 'fish' has no path and was left out.",
      "warning: New terminals start with the shell profile 'zsh'.",
    ]);
    expect(r.at('shell.default')).toBe('zsh');
    expect(r.at('shell.order')).toEqual(['zsh', 'bash']);
    expect(r.at('shell.profiles.bash')).toEqual({
      shell_type: 'Bash',
      path: '/bin/bash',
      inject_zelto_cli: true,
      enable_shell_integration: true,
      load_user_rc: true,
    });
  });

  it('drops the group when no profile is left', () => {
    const r = load('shell.profiles.a.path =\nshell.profiles.a.shell_type = Bash\nshell.default = a\n');
    expect(r.at('shell')).toBeUndefined();
    expect(messages(r.diagnostics)).toEqual([
      "warning: The shell profile 'a' has no path and was left out.",
      'warning: No shell profile is left. Zelto looks for your shells again.',
    ]);
  });

  it('reports a default or an order entry that names no profile and keeps the profiles', () => {
    const r = load(`${BASH}${ZSH}shell.default = fish\nshell.order = [zsh, fish]\n`);
    expect(messages(r.diagnostics)).toEqual([
      "error: 'shell.default': Default shell profile 'fish' is not defined in shell.profiles.",
      "warning: 'shell.default': Removed setting (no default available).",
      "error: 'shell.order.[1]': Shell profile 'fish' in shell.order is not defined in shell.profiles.",
      "warning: 'shell.order.[1]': Removed setting (no default available).",
      "warning: New terminals start with the shell profile 'zsh'.",
    ]);
    expect(r.at('shell.default')).toBe('zsh');
    expect(Object.keys(r.at('shell.profiles') as object)).toEqual(['bash', 'zsh']);
    expect(r.at('font.size')).toBe(14);
    expect(r.diagnostics.map((d) => d.message)).not.toContain(DEFAULTS_USED_MESSAGE);
  });

  it('refuses a tenth profile', () => {
    const ten = Array.from(
      { length: 10 },
      (_, i) => `shell.profiles.p${i}.shell_type = Bash\nshell.profiles.p${i}.path = /bin/bash\n`,
    );
    const r = load(`${ten.join('')}shell.default = p0\nfont.size = 20\n`);
    expect(messages(r.diagnostics).slice(0, 2)).toEqual([
      "error: 'shell.profiles': At most 9 shell profiles may be defined.",
      "warning: 'shell.profiles': Removed setting (no default available).",
    ]);
    // the group's first line
    expect(r.diagnostics[0]?.line).toBe(1);
    expect(r.at('font.size')).toBe(20);
  });

  it('drops a profile of an unknown shell type without losing the others', () => {
    const r = load(`${BASH}${ZSH}shell.profiles.bash.shell_type = fish\nshell.default = bash\n`);
    expect(Object.keys(r.at('shell.profiles') as object)).toEqual(['zsh']);
    expect(r.at('shell.default')).toBe('zsh');
  });
});
