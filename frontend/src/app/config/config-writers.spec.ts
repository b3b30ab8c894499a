import { describe, expect, it } from 'vitest';
import { ConfigLineWriter } from './config-line-writer';
import { ConfigOverridesWriter } from './config-overrides-writer';
import { ConfigParser } from './config-parser';
import { buildFullSettingsSchema } from './settings-schema';
import { builtInDefaultsText } from './testing/defaults-text';

const schema = buildFullSettingsSchema();

describe('changing keys in place', () => {
  it.each<[string, string, Record<string, string | null>, string]>([
    [
      "inserts after the line sharing the longest prefix, in the file's line ends",
      'a.b = 1\r\n# note\r\nc = 2\r\n',
      { 'a.c': '3' },
      'a.b = 1\r\na.c = 3\r\n# note\r\nc = 2\r\n',
    ],
    [
      'keeps the end of every line it does not change',
      'x = 1\r\ny = 2\n# z\r\n',
      { y: '3' },
      'x = 1\r\ny = 3\n# z\r\n',
    ],
    ['replaces the first line of a key and drops the others', 'x = 1\ny = 2\nx = 3\n', { x: '9' }, 'x = 9\ny = 2\n'],
    ['removes every line of a key', 'x = 1\ny = 2\n  x=3\n', { x: null }, 'y = 2\n'],
    [
      'only ends the last line when removing a key that is not set',
      'y = 2\r\n# x = 1',
      { x: null },
      'y = 2\r\n# x = 1\r\n',
    ],
    [
      'prefers the later of lines sharing as much',
      'font.size = 1\ncolor.red = 2\nfont.family = m\ncolor.x = 3\n',
      { 'font.app.size': '4' },
      'font.size = 1\ncolor.red = 2\nfont.family = m\nfont.app.size = 4\ncolor.x = 3\n',
    ],
    [
      'follows the deeper shared prefix over a later shallower one',
      'a.b.c = 1\na.x = 2\n',
      { 'a.b.d': '3' },
      'a.b.c = 1\na.b.d = 3\na.x = 2\n',
    ],
    ['appends a key that shares nothing', '# only a comment\n', { 'z.y': 'v' }, '# only a comment\nz.y = v\n'],
    ['never takes a comment for a key', '#x = 1\n', { x: '2' }, '#x = 1\nx = 2\n'],
    ['writes an empty text when nothing is left', 'x = 1\n', { x: null }, ''],
    ['starts an empty text', '', { x: '1' }, 'x = 1\n'],
    ['applies changes in order', 'a = 1\n', { b: '2', a: null }, 'b = 2\n'],
  ])('%s', (_name, text, changes, result) => {
    expect(ConfigLineWriter.set(text, changes)).toBe(result);
  });

  it('adds a line for a key that takes several after its last one', () => {
    expect(ConfigLineWriter.add('keybind = a=b\n# mine\nkeybind = c=d\nfont.size = 3\n', 'keybind', 'e=f')).toBe(
      'keybind = a=b\n# mine\nkeybind = c=d\nkeybind = e=f\nfont.size = 3\n',
    );
  });

  it('tells the keys a text sets', () => {
    expect(ConfigLineWriter.keys('a.b = 1\n# c = 2\nbackground_image.path =\n  d-e=3\r\nnot a line\n')).toEqual(
      new Set(['a.b', 'background_image.path', 'd-e']),
    );
    expect(ConfigLineWriter.keyOf('  # a = 1')).toBeUndefined();
  });
});

describe('writing the differences', () => {
  const defaultsTree = ConfigParser.parseConfigString(builtInDefaultsText(), schema);
  const defaultsConfig = ConfigParser.fromStringToConfig('linux', builtInDefaultsText(), '', schema).config;

  it('writes nothing for the defaults themselves', () => {
    expect(ConfigOverridesWriter.toDotString(defaultsConfig, defaultsConfig)).toBe('');
    expect(ConfigOverridesWriter.toDotString(defaultsTree, defaultsTree)).toBe('');
  });

  it('writes what differs, keys sorted, keybind lines after the defaults one per line', () => {
    const config = structuredClone(defaultsConfig) as Record<string, any>;
    config['font']['size'] = 16;
    config['color']['theme'] = 'moss';
    config['autocomplete']['allowed_return_codes'] = [0, 1];
    config['keybind'].push('Ctrl+J=send_text:ls ', 'Ctrl+K=clear_buffer');
    config['shell'] = { default: 'bash', profiles: { bash: { path: '/bin/bash', args: ['-l', 'a,b', ''] } } };
    expect(ConfigOverridesWriter.toDotString(config, defaultsConfig)).toBe(
      [
        'autocomplete.allowed_return_codes = [0,1]',
        'color.theme = moss',
        'font.size = 16',
        'keybind = "Ctrl+J=send_text:ls "',
        'keybind = Ctrl+K=clear_buffer',
        'shell.default = bash',
        'shell.profiles.bash.args = [-l,"a,b",""]',
        'shell.profiles.bash.path = /bin/bash',
        '',
      ].join('\n'),
    );
  });

  it('writes the whole keybind list when the defaults are not its beginning', () => {
    expect(ConfigOverridesWriter.toDotString({ keybind: ['b=x', 'a=y'] }, { keybind: ['a=y'] })).toBe(
      'keybind = b=x\nkeybind = a=y\n',
    );
  });

  it.each([
    ['', '""'],
    [' lead', '" lead"'],
    ['trail ', '"trail "'],
    ['"a', '""a"'],
    ["a'", `"a'"`],
    ['a "b" c', 'a "b" c'],
    ['#x, y', '#x, y'],
    [14, '14'],
    [false, 'false'],
    [['a,b', 'c', ' d', 'x", y'], `["a,b",c," d",'x", y']`],
    [[], '[]'],
  ])('renders %j as %s', (value, text) => {
    expect(ConfigOverridesWriter.renderDotValue(value)).toBe(text);
  });
});
