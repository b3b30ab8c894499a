import { describe, expect, it } from 'vitest';
import { ConfigParser } from '../../config/config-parser';
import {
  CODING_AGENTS_NOTIFICATION_SOURCE,
  CORE_NOTIFICATION_SOURCES,
  buildDefaultSettings,
  buildFullSettingsSchema,
} from '../../config/settings-schema';
import { DEFAULT_THEME } from '../../config/themes';
import { builtInDefaultsText } from '../../config/testing/defaults-text';
import { settingDescriptors, settingRows } from '../settings/settings-model';
import { AgentQuestionAnswerer, WorkspaceFacts } from './agent-question-answerer';

const schema = buildFullSettingsSchema();
const descriptors = settingDescriptors(
  schema,
  buildDefaultSettings(builtInDefaultsText(), [...CORE_NOTIFICATION_SOURCES, CODING_AGENTS_NOTIFICATION_SOURCE]),
);
const config = ConfigParser.fromStringToConfig('linux', builtInDefaultsText(), '', schema).config;
const rows = settingRows({ descriptors, config, userKeys: new Set(), theme: DEFAULT_THEME });

const WORKSPACES: WorkspaceFacts[] = [
  {
    name: 'Default',
    active: true,
    open: true,
    tabs: [
      {
        title: 'build',
        active: true,
        panes: [
          { terminalId: 't1', folder: '/src', title: 'make', shell: 'bash' },
          { terminalId: 't2', folder: '/tmp', shell: 'bash' },
        ],
      },
      { title: 'Shell', active: false, panes: [{ terminalId: 't3', folder: '~', shell: 'zsh' }] },
    ],
  },
  { name: 'closed', active: false, open: false },
  ...Array.from({ length: 9 }, (_, n) => ({ name: `w${n + 2}`, active: false, open: false })),
];

function setup(options: { refuse?: string } = {}) {
  const writes: [string, unknown][] = [];
  const answers: [string, unknown][] = [];
  const answerer = new AgentQuestionAnswerer({
    workspaces: () => WORKSPACES,
    rows: () => rows,
    update: async (key, value) => {
      if (options.refuse) throw new Error(options.refuse);
      writes.push([key, value]);
    },
    answer: async (id, answer) => {
      answers.push([id, answer]);
      throw new Error('The question is gone.');
    },
  });
  const ask = (tool: unknown, args?: unknown, terminalId?: string) =>
    answerer.answerOf({ requestId: 'r', terminalId, request: { tool, arguments: args } as never });
  return { answerer, writes, answers, ask };
}

type State = {
  workspaces: { name: string; selectAction?: string; tabs?: { panes: { own?: boolean; title?: string }[] }[] }[];
};

describe('get_state', () => {
  it('marks exactly the asking terminal as own, and no pane when asked from outside', async () => {
    const { ask } = setup();
    const inside = (await ask('get_state', {}, 't2')) as State;
    const owns = inside.workspaces[0].tabs!.flatMap((t) => t.panes.map((p) => p.own));
    expect(owns).toEqual([false, true, false]);
    const outside = (await ask('get_state')) as State;
    expect(outside.workspaces[0].tabs!.flatMap((t) => t.panes).some((p) => 'own' in p)).toBe(false);
    expect(outside.workspaces[0].tabs![0].panes[0]).toEqual({ folder: '/src', title: 'make', shell: 'bash' });
    expect('title' in outside.workspaces[0].tabs![0].panes[1]).toBe(false);
  });

  it('gives closed workspaces no tabs and the eleventh no select action', async () => {
    const { ask } = setup();
    const state = (await ask('get_state')) as State;
    expect(state.workspaces[1]).toEqual({
      name: 'closed',
      active: false,
      open: false,
      selectAction: 'select_workspace_1',
    });
    expect(state.workspaces[0].selectAction).toBe('select_workspace_default');
    expect(state.workspaces[9].selectAction).toBe('select_workspace_9');
    expect(state.workspaces[10]).toEqual({ name: 'w10', active: false, open: false });
  });
});

describe('read_settings', () => {
  it('filters like the panel search', async () => {
    const { ask } = setup();
    const { settings } = (await ask('read_settings', { query: 'Cursor  COLOR' })) as { settings: { key: string }[] };
    expect(settings.map((s) => s.key)).toContain('cursor.color');
    expect(settings.every((s) => s.key.length > 0)).toBe(true);
    const size = (await ask('read_settings', { query: 'font.size' })) as { settings: unknown[] };
    expect(size.settings[0]).toEqual({
      key: 'font.size',
      description: expect.any(String),
      takes: { kind: 'number', integer: true, min: 1 },
      value: '14',
      default: '14',
      setByUser: false,
    });
    const all = (await ask('read_settings')) as { settings: unknown[] };
    expect(all.settings).toHaveLength(rows.length);
  });
});

describe('change_setting', () => {
  it.each<[string, unknown, unknown, [string, unknown][]]>([
    ['font.size', 16, { changed: 'font.size', value: '16' }, [['font.size', 16]]],
    ['font.size', ' 15 ', { changed: 'font.size', value: '15' }, [['font.size', 15]]],
    [
      'general.enable_watch_config',
      false,
      { changed: 'general.enable_watch_config', value: 'false' },
      [['general.enable_watch_config', false]],
    ],
    ['font.size', null, { changed: 'font.size', value: 'default' }, [['font.size', undefined]]],
    ['font.size', true, { error: 'font.size: A number' }, []],
    ['font.size', { n: 1 }, { error: 'font.size: give the value as text.' }, []],
    ['keybind', 'ctrl+a=copy', { error: 'keybind: Edit this in the settings file' }, []],
    ['nope', '1', { error: 'There is no setting nope. See read_settings.' }, []],
  ])('%s to %j', async (key, value, answer, writes) => {
    const s = setup();
    expect(await s.ask('change_setting', { key, value })).toEqual(answer);
    expect(s.writes).toEqual(writes);
  });

  it("answers the service's refusal as the error", async () => {
    const { ask } = setup({ refuse: 'Invalid value for font.size: Font size must be at least 1' });
    expect(await ask('change_setting', { key: 'font.size', value: 0 })).toEqual({
      error: 'Invalid value for font.size: Font size must be at least 1',
    });
  });
});

describe('answering', () => {
  it.each<[unknown, string]>([
    ['open_window', 'This Zelto does not know open_window yet.'],
    [undefined, 'This Zelto does not know that tool yet.'],
  ])('refuses the tool %j', async (tool, error) => {
    expect(await setup().ask(tool)).toEqual({ error });
  });

  it('sends the answer under the request id and ignores a failing send', async () => {
    const s = setup();
    await expect(
      s.answerer.handle({ requestId: 'q7', request: { tool: 'change_setting', arguments: { key: 'nope' } } }),
    ).resolves.toBeUndefined();
    expect(s.answers).toEqual([['q7', { error: 'There is no setting nope. See read_settings.' }]]);
  });
});
