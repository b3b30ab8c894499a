import { afterEach, describe, expect, it } from 'vitest';
import { firstValueFrom } from 'rxjs';
import { AppBus } from '../ground/app-bus';
import { CliOverridesPort, DefaultConfigPort, OsPort, PathsPort, ShellInfo, ShellListPort } from '../ports/app.port';
import { HostsPort } from '../ports/hosts.port';
import { FakeNative } from '../ports/testing/fake-native';
import { shellSetup } from '../shell-integration/shell-setup';
import { ShellIntegrationWriter } from '../shell-integration/shell-integration-writer';
import {
  ErrorReportRuntime,
  ExceptionReport,
  LogOnlyReportRuntime,
  setErrorReportRuntime,
} from '../ground/error-report';
import type { NotificationRecord } from '../ground/notification-record';
import { ConfigLoadReporter, diagnosticsNotification, textHash } from './config-load-reporter';
import { featureNotificationSources, featureSettingsExtensions } from '../actions/features/feature-host';
import { FEATURE_LIST } from '../start/feature-list';
import type { ConfigDiagnostic } from './config-parser';
import { getAt } from './config-tree';
import { ConfigService } from './config.service';
import { EnvironmentService } from './environment.service';
import { builtInDefaultsText } from './testing/defaults-text';
import { MemoryFiles, dirname } from './testing/memory-files';

const DATA = '/home/u/.zelto';
const FILE = `${DATA}/zelto.config`;
const SHELLS: ShellInfo[] = [
  { name: 'bash', path: '/bin/bash', shell_type: 'Bash' },
  { name: 'zsh', path: '/usr/bin/zsh', shell_type: 'ZSH' },
];
const PROFILES = [
  'shell.default = zsh',
  'shell.profiles.zsh.shell_type = ZSH',
  'shell.profiles.zsh.path = /usr/bin/zsh',
  'shell.profiles.bash.shell_type = Bash',
  'shell.profiles.bash.path = /bin/bash',
  '',
].join('\n');

// What the first start writes for the two shells above: only the values that differ from the
// defaults, keys sorted.
const FIRST_START_FILE = [
  'shell.default = zsh',
  'shell.order = [zsh,bash]',
  'shell.profiles.bash.args = []',
  'shell.profiles.bash.enable_shell_integration = true',
  'shell.profiles.bash.inject_zelto_cli = true',
  'shell.profiles.bash.load_user_rc = true',
  'shell.profiles.bash.path = /bin/bash',
  'shell.profiles.bash.shell_type = Bash',
  'shell.profiles.bash.working_dir = ~',
  'shell.profiles.zsh.args = [-l,-i]',
  'shell.profiles.zsh.enable_shell_integration = true',
  'shell.profiles.zsh.inject_zelto_cli = true',
  'shell.profiles.zsh.load_user_rc = true',
  'shell.profiles.zsh.path = /usr/bin/zsh',
  'shell.profiles.zsh.shell_type = ZSH',
  'shell.profiles.zsh.working_dir = ~',
  '',
].join('\n');

interface Setup {
  /** The settings file's text; none means a first start with an empty data folder. */
  file?: string;
  overrides?: string | null;
  shells?: ShellInfo[];
}

function setup(options: Setup = {}) {
  const files = new MemoryFiles();
  files.folders.add('/home');
  files.folders.add('/home/u');
  if (options.file !== undefined) {
    files.folders.add(DATA);
    files.files.set(FILE, options.file);
  }
  const native = new FakeNative()
    .on('get_default_config', () => builtInDefaultsText())
    .on('get_cli_config_set_overrides', () => options.overrides ?? null)
    .on('list_shells', () => options.shells ?? SHELLS)
    .on('plugin:os|os_type', () => 'linux')
    .on('plugin:path|dirname', (a) => dirname(String(a['path'])));
  const logged: string[] = [];
  const os = new OsPort(native);
  const service = new ConfigService({
    environment: { configDir: DATA, configFilePath: FILE },
    files,
    paths: new PathsPort(native),
    defaults: new DefaultConfigPort(native),
    overrides: new CliOverridesPort(native),
    os,
    log: { info: (m) => logged.push(m) },
  });
  const bus = new AppBus();
  const notifications: NotificationRecord[] = [];
  bus.on('Notification').subscribe((m) => notifications.push(m.payload));
  const reporter = new ConfigLoadReporter({
    bus,
    config: service,
    os,
    shellSetup: shellSetup(new ShellListPort(native), new ShellIntegrationWriter(new HostsPort(native))),
    features: {
      getSettingsExtensions: () => featureSettingsExtensions(FEATURE_LIST),
      getNotificationSources: () => featureNotificationSources(FEATURE_LIST),
    },
  });
  const load = () => service.load(reporter.loadOptions());
  const text = () => files.files.get(FILE);
  return { files, native, service, bus, reporter, notifications, logged, load, text };
}

class Recording implements ErrorReportRuntime {
  exceptions: ExceptionReport[] = [];
  reportException(r: ExceptionReport): void {
    this.exceptions.push(r);
  }
  reportWarning(): void {}
}

afterEach(() => setErrorReportRuntime(new LogOnlyReportRuntime(null)));

describe('reading the configuration', () => {
  it('a first start creates the folder and a file holding only the differences, keys sorted', async () => {
    const t = setup({ overrides: 'font.size=20' });
    await t.load();
    expect(getAt(t.service.config, ['font', 'size'])).toBe(20);
    expect(t.files.folders.has(DATA)).toBe(true);
    expect(t.text()).toBe(FIRST_START_FILE);
    expect(t.service.getShellProfileOrDefault().path).toBe('/usr/bin/zsh');
    expect(t.logged).toEqual(['Load and watch config...', 'Config loaded...']);
    expect(t.native.called('host_install_shell_integration')).toHaveLength(1);
  });

  it('a file without profiles gets the detected ones as lines of their own; its lines stay', async () => {
    const t = setup({ file: '# my settings\nfont.size = 13\n' });
    await t.load();
    expect(t.text()).toBe(`# my settings\nfont.size = 13\n${FIRST_START_FILE}`);
    expect(t.files.reads).toBe(2);
    expect(getAt(t.service.config, ['shell', 'order'])).toEqual(['zsh', 'bash']);
    expect(getAt(t.service.config, ['font', 'size'])).toBe(13);
  });

  it('a default without profiles stays the default when it names a detected shell', async () => {
    const t = setup({ file: '# mine\nshell.default=bash\n\nfont.size = 13\n' });
    await t.load();
    const lines = FIRST_START_FILE.split('\n').filter((l) => l !== '' && l !== 'shell.default = zsh');
    expect(t.text()).toBe(['# mine', 'shell.default=bash', ...lines, '', 'font.size = 13', ''].join('\n'));
    expect(getAt(t.service.config, ['shell', 'default'])).toBe('bash');
    expect(t.service.getShellProfileOrDefault().path).toBe('/bin/bash');
  });

  it.each([
    [
      'ten profiles, refused by the check',
      [
        '# my shells',
        '',
        'font.size = 15',
        ...Array.from({ length: 10 }, (_, i) => [
          `# shell ${i}`,
          `shell.profiles.p${i}.shell_type = Bash`,
          `shell.profiles.p${i}.path = /bin/bash`,
          '',
        ]).flat(),
        'shell.default = p0',
        'editor.tabs = 4',
        'cursor.width = 11',
        '',
      ].join('\n'),
    ],
    ['profiles without a path', 'shell.profiles.a.shell_type = Bash\nshell.default = a\n'],
    ['nothing that reads as a setting', '{ "font": { "size": 13 } }\n'],
  ])('%s: the detected shells serve this read and the file keeps every byte', async (_, file) => {
    const t = setup({ file });
    await t.load();
    expect(t.files.writes).toBe(0);
    expect(t.service.getShellProfileOrDefault().path).toBe('/usr/bin/zsh');
    await t.service.reload();
    expect(t.text()).toBe(file);
  });

  it('a change in a file the check refuses parts of edits its own line alone', async () => {
    const ten = Array.from(
      { length: 10 },
      (_, i) => `# ${i}\nshell.profiles.p${i}.shell_type = Bash\nshell.profiles.p${i}.path = /bin/bash\n`,
    );
    const file = `font.size = 15\n\n${ten.join('\n')}shell.default = p0\nbogus.key = 1\ncursor.width = 11\n`;
    const t = setup({ file });
    await t.load();
    await t.service.update({ 'font.size': 16 });
    expect(t.text()).toBe(file.replace('font.size = 15', 'font.size = 16'));
    expect(getAt(t.service.config, ['font', 'size'])).toBe(16);
  });

  it('no shell found: the file stays as it is and the configuration has no profile', async () => {
    const t = setup({ file: '# mine\n', shells: [] });
    await t.load();
    expect(t.text()).toBe('# mine\n');
    expect(t.files.writes).toBe(0);
    expect(() => t.service.getShellProfileOrDefault()).toThrow('No shell configuration defined!');
  });

  it('a file that cannot be read gives the defaults and an error naming it, and is never written', async () => {
    const t = setup({ file: 'font.size = 13\n' });
    const why = `failed to read ${FILE}: it is not UTF-8 text`;
    t.files.readTextFile = async () => {
      throw why;
    };
    await t.load();
    const config = await firstValueFrom(t.service.config$);
    expect(getAt(config, ['font', 'size'])).toBe(14);
    // the detected shells serve this window, in memory
    expect(t.service.getShellProfileOrDefault().path).toBe('/usr/bin/zsh');
    const diagnostics = await firstValueFrom(t.service.diagnostics$);
    expect(diagnostics[0]).toEqual({
      level: 'error',
      message: `The settings file cannot be read (${why}). Zelto starts with the default settings and leaves the file as it is.`,
    });
    expect(t.notifications.map((n) => [n.header, n.type])).toContainEqual(['Config errors', 'error']);
    await expect(t.service.update({ 'font.size': 20 })).rejects.toBe(why);
    expect(t.files.writes).toBe(0);
    expect(t.text()).toBe('font.size = 13\n');
  });

  it('a family of the user is written back without the fallback list the check appended', async () => {
    const t = setup({ file: 'font.family = Fira Code\n' });
    await t.load();
    expect(t.text()).toBe(`font.family = Fira Code\n${FIRST_START_FILE}`);
    expect(getAt(t.service.config, ['font', 'family'])).toBe(
      'Fira Code, Liberation Mono, DejaVu Sans Mono, ui-monospace, Consolas, monospace',
    );
  });

  it.each([
    ['a file with profiles', PROFILES],
    ['a file without profiles, filled in from the file alone', 'font.size = 13\n'],
  ])('--set overrides win and are never written: %s', async (_, file) => {
    const t = setup({ file, overrides: 'font.size=20\ncursor.style = underline\n' });
    await t.load();
    expect(getAt(t.service.config, ['font', 'size'])).toBe(20);
    expect(getAt(t.service.config, ['cursor', 'style'])).toBe('underline');
    expect(t.text()).not.toMatch(/font\.size = 20|cursor\.style/);
    const keys = await firstValueFrom(t.service.userKeys$);
    expect(keys.has('font.size')).toBe(file.includes('font.size'));
    expect(keys.has('cursor.style')).toBe(false);
  });

  it('a theme replaces the built-in colours; the file’s own colour lines still win', async () => {
    const t = setup({ file: `${PROFILES}color.theme = paper\ncolor.background = 101010\n` });
    await t.load();
    const c = t.service.config;
    expect(getAt(c, ['color', 'background'])).toBe('101010');
    expect(getAt(c, ['color', 'foreground'])).toBe('2b2a27');
    expect(getAt(c, ['cursor', 'color'])).toBe('1d63c9cc');
    expect(getAt(c, ['cursor', 'accent_color'])).toBe('1d63c966');
    expect(getAt(c, ['scrollbar', 'overview_ruler_border_color'])).toBe('f5f1e800');
    expect(getAt(c, ['scrollbar', 'slider_color'])).toBe('3b3a3666');
    expect(getAt(c, ['scrollbar', 'slider_active_color'])).toBe('3b3a36');
    expect(getAt(c, ['color', 'bright_red'])).toBe('c4283c');
  });

  it("the welcome's answers go into a file that appeared meanwhile as lines of their own", async () => {
    const t = setup();
    const mine = '# made while the welcome was open\nfont.size = 12\n';
    const options = {
      ...t.reporter.loadOptions(),
      firstStart: (config: Record<string, unknown>) => {
        t.files.folders.add(DATA);
        t.files.files.set(FILE, mine);
        (config['general'] as Record<string, unknown>)['update_check'] = true;
        (config['keybind'] as string[]).push('always:Alt+F4=close_window');
        return ['general.update_check'];
      },
    };
    await t.service.load(options);
    expect(t.text()).toBe(
      `${mine}general.update_check = true\nkeybind = always:Alt+F4=close_window\n${FIRST_START_FILE}`,
    );
    expect(getAt(t.service.config, ['font', 'size'])).toBe(12);
  });

  it('concurrent first starts share one task', async () => {
    const t = setup();
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let firstStarts = 0;
    const options = {
      ...t.reporter.loadOptions(),
      firstStart: async () => {
        firstStarts++;
        await held;
      },
    };
    const loading = t.service.load(options);
    const reloading = t.service.reload();
    await new Promise((r) => setTimeout(r, 0));
    release();
    await Promise.all([loading, reloading]);
    expect(firstStarts).toBe(1);
    expect(t.files.writes).toBe(1);
    expect(t.text()).toBe(FIRST_START_FILE);
  });

  it('fails before a load: the accessors, reload and update', async () => {
    const t = setup({ file: PROFILES });
    expect(() => t.service.config).toThrow('Config is not loaded!');
    expect(() => t.service.schema).toThrow('Config is not loaded!');
    await expect(t.service.reload()).rejects.toThrow('Config was never loaded!');
    await expect(t.service.update({ 'font.size': 3 })).rejects.toThrow('Config is not loaded!');
  });

  it('user keys are published only when the set changes', async () => {
    const t = setup({ file: PROFILES });
    const sets: string[][] = [];
    t.service.userKeys$.subscribe((s) => sets.push([...s].sort()));
    await t.load();
    await t.service.reload();
    t.files.files.set(FILE, `${PROFILES}font.size = 3\n`);
    await t.service.reload();
    expect(sets.map((s) => s.length)).toEqual([0, 5, 6]);
  });
});

describe('watching the settings file', () => {
  it('a settled change reads the file again with a 1000 ms settle delay', async () => {
    const t = setup({ file: PROFILES });
    await t.load();
    expect(t.files.watches).toEqual([{ path: FILE, options: { delayMs: 1000 } }]);
    t.files.files.set(FILE, `${PROFILES}font.size = 17\n`);
    t.files.changed(FILE);
    await new Promise((r) => setTimeout(r, 0));
    expect(getAt(t.service.config, ['font', 'size'])).toBe(17);
    // the watch that ran goes on: one set up anew could miss a change made meanwhile
    expect(t.files.watches).toHaveLength(1);
    expect(t.files.openWatches).toBe(1);
  });

  it('a change the watch reports for the text already read publishes nothing', async () => {
    const t = setup({ file: PROFILES });
    await t.load();
    let published = 0;
    t.service.config$.subscribe(() => published++);
    await t.service.update({ 'font.size': 17 });
    t.files.changed(FILE);
    await new Promise((r) => setTimeout(r, 0));
    expect(published).toBe(2);
    expect(t.notifications.filter((n) => n.body === 'Config loaded')).toHaveLength(1);
  });

  it('switched off in the file, the watch ends with that read', async () => {
    const t = setup({ file: PROFILES });
    await t.load();
    t.files.files.set(FILE, `${PROFILES}general.enable_watch_config = false\n`);
    t.files.changed(FILE);
    await new Promise((r) => setTimeout(r, 0));
    expect(t.files.openWatches).toBe(0);
    const reads = t.files.reads;
    t.files.changed(FILE);
    await new Promise((r) => setTimeout(r, 0));
    expect(t.files.reads).toBe(reads);
    // switched on again (the read comes from a reload), the file is watched again
    t.files.files.set(FILE, PROFILES);
    await t.service.reload();
    expect(t.files.openWatches).toBe(1);
    expect(t.files.watches).toHaveLength(2);
  });

  it('a failed read after a change is reported as the service’s, for the reload', async () => {
    const recording = new Recording();
    setErrorReportRuntime(recording);
    const t = setup({ file: PROFILES });
    await t.load();
    t.files.exists = async () => {
      throw new Error('failed to check: Permission denied');
    };
    t.files.changed(FILE);
    await new Promise((r) => setTimeout(r, 0));
    const [report] = recording.exceptions;
    expect(report?.source).toBe('ConfigService');
    expect(report?.context).toEqual({ operation: 'reload' });
  });
});

describe('writing single keys', () => {
  const BEFORE = `${PROFILES}# size\nfont.size = 13\n`;

  it.each([
    [{ 'font.size': 0 }, 'Invalid value for font.size: Font size must be at least 1'],
    [
      { 'terminal.word_separator': ' ()\n' },
      'Invalid value for terminal.word_separator: no line breaks or control characters',
    ],
    [
      { 'terminal.word_separator': 'a\u007fb' },
      'Invalid value for terminal.word_separator: no line breaks or control characters',
    ],
    [{ 'font.size': 15, 'font.nothing': 1 }, 'Unknown config key: font.nothing'],
    [{ 'cursor.color': 'blue-ish' }, 'Invalid value for cursor.color: Must be a 4-, 6-, or 8-digit hex color'],
  ])('%j is refused and the file stays as it was', async (changes, message) => {
    const t = setup({ file: BEFORE });
    await t.load();
    await expect(t.service.update(changes)).rejects.toThrow(message);
    expect(t.text()).toBe(BEFORE);
  });

  it('a value changes its line in place; nothing removes the line and the default returns', async () => {
    const t = setup({ file: BEFORE });
    await t.load();
    await t.service.update({ 'font.size': 16, 'cursor.style': 'bar' });
    expect(t.text()).toBe(`${PROFILES}# size\nfont.size = 16\ncursor.style = bar\n`);
    expect(getAt(t.service.config, ['font', 'size'])).toBe(16);
    await t.service.update({ 'font.size': null });
    expect(t.text()).toBe(`${PROFILES}# size\ncursor.style = bar\n`);
    expect(getAt(t.service.config, ['font', 'size'])).toBe(14);
  });

  it('writes run one after another, a refused one letting the next run', async () => {
    const t = setup({ file: PROFILES });
    await t.load();
    const results = await Promise.allSettled([
      t.service.update({ 'font.size': 11 }),
      t.service.update({ 'font.size': 0 }),
      t.service.update({ 'cursor.style': 'bar' }),
    ]);
    expect(results.map((r) => r.status)).toEqual(['fulfilled', 'rejected', 'fulfilled']);
    expect(t.text()).toBe(`${PROFILES}font.size = 11\ncursor.style = bar\n`);
  });

  it('the --set overrides are not written with a change', async () => {
    const t = setup({ file: PROFILES, overrides: 'font.size=20' });
    await t.load();
    await t.service.update({ 'cursor.style': 'bar' });
    expect(t.text()).toBe(`${PROFILES}cursor.style = bar\n`);
    expect(getAt(t.service.config, ['font', 'size'])).toBe(20);
  });
});

describe('shell profiles and the prompt', () => {
  const FOUR = [
    'shell.default = c',
    'shell.order = [b,x,c]',
    ...['d', 'a', 'b', 'c'].flatMap((n) => [
      `shell.profiles.${n}.shell_type = Bash`,
      `shell.profiles.${n}.path = /bin/${n}`,
    ]),
    '',
  ].join('\n');

  it('orders the default, then shell.order, then the rest; each once and only if it exists', async () => {
    const t = setup({ file: FOUR });
    await t.load();
    const names = (limit?: number) =>
      t.service.getOrderedShellProfiles(limit).map((e) => `${e.name}${e.isDefault ? '*' : ''}`);
    expect(names()).toEqual(['c*', 'b', 'd', 'a']);
    expect(names(2)).toEqual(['c*', 'b']);
    expect(t.service.getShellProfileByShortcutIndex(3)?.profile.path).toBe('/bin/d');
    expect([0, 5, 10].map((i) => t.service.getShellProfileByShortcutIndex(i))).toEqual([
      undefined,
      undefined,
      undefined,
    ]);
  });

  it('a named profile, else the default, else the first; always a copy', async () => {
    const t = setup({ file: FOUR });
    await t.load();
    expect(t.service.getShellProfileOrDefault('a').path).toBe('/bin/a');
    expect(t.service.getShellProfileOrDefault('nope').path).toBe('/bin/c');
    t.service.getShellProfileOrDefault('a').path = '/changed';
    expect(getAt(t.service.config, ['shell', 'profiles', 'a', 'path'])).toBe('/bin/a');
  });

  it('the active prompt profile’s segments in order, and its separator', async () => {
    const t = setup({
      file: `${PROFILES}prompt.active = two\nprompt.profile.two.order = [machine,dir]\nprompt.profile.two.default_separator = " | "\n`,
    });
    await t.load();
    expect(t.service.getPromptSegments().map((s) => s['field'])).toEqual(['machine', 'directory']);
    expect(t.service.getPromptSeparator()).toBe(' | ');
  });
});

describe('the load reporter', () => {
  it('starts the load on InitConfigCommand and announces every configuration', async () => {
    const t = setup({ file: PROFILES });
    const loaded: unknown[] = [];
    t.bus.on('ConfigLoaded').subscribe((m) => loaded.push(m.payload));
    t.bus.publish({ type: 'InitConfigCommand' });
    t.bus.publish({ type: 'InitConfigCommand' });
    await firstValueFrom(t.service.config$);
    await t.service.reload();
    expect(t.native.called('get_cli_config_set_overrides')).toHaveLength(2);
    expect(loaded).toHaveLength(2);
    expect(loaded[1]).toBe(t.service.config);
    expect(t.notifications).toEqual([{ header: 'System', body: 'Config loaded' }]);
  });

  it('reports equal diagnostics once, and again after a read without any', async () => {
    const t = setup({ file: `${PROFILES}font.size = 0\n` });
    await t.load();
    await t.service.reload();
    t.files.files.set(FILE, PROFILES);
    await t.service.reload();
    t.files.files.set(FILE, `${PROFILES}font.size = 0\n`);
    await t.service.reload();
    const shown = t.notifications.filter((n) => n.header !== 'System');
    const body = "Errors: 1\n- 'font.size': Font size must be at least 1 (line 6)";
    expect(shown).toEqual([
      { header: 'Config errors', body, type: 'error' },
      { header: 'Config errors', body, type: 'error' },
    ]);
  });

  it('lists every diagnostic with its line; warnings alone make a warning', () => {
    const d = (level: 'error' | 'warning', n: number): ConfigDiagnostic => ({ level, message: `m${n}`, line: n + 1 });
    const eight = [
      d('warning', 1),
      d('error', 2),
      ...[3, 4, 5, 6, 7].map((n) => d('warning', n)),
      { level: 'warning', message: 'm8' } as const,
    ];
    expect(diagnosticsNotification(eight)).toEqual({
      header: 'Config errors',
      body: 'Errors: 1\nWarnings: 7\n- m1 (line 2)\n- m2 (line 3)\n- m3 (line 4)\n- m4 (line 5)\n- m5 (line 6)\n- m6 (line 7)\n- m7 (line 8)\n- m8',
      type: 'error',
    });
    expect(diagnosticsNotification([d('warning', 1)])).toEqual({
      header: 'Config warnings',
      body: 'Warnings: 1\n- m1 (line 2)',
      type: 'warning',
    });
  });

  it('hashes like a 31-multiplier hash kept to a signed 32-bit value', () => {
    expect(textHash('')).toBe(0);
    expect(textHash('hello')).toBe(99162322);
    expect(textHash('polygenelubricants')).toBe(-2147483648);
  });

  it('a host that refuses the integration files does not stop the load', async () => {
    const recording = new Recording();
    setErrorReportRuntime(recording);
    const t = setup({ file: PROFILES });
    t.native.on('host_install_shell_integration', () => {
      throw { code: 'hostNotStarted', message: 'no host' };
    });
    await t.load();
    expect(t.service.getShellProfileOrDefault().path).toBe('/usr/bin/zsh');
    expect(recording.exceptions.map((e) => e.source)).toEqual(['ShellIntegrationWriter']);
  });
});

describe('the environment', () => {
  it('asks for the three paths with the build flag and logs the data folder', async () => {
    const native = new FakeNative()
      .on('get_zelto_home_dir', (a) => (a['devMode'] ? '/h/.zelto-dev' : '/h/.zelto'))
      .on('get_zelto_config_file_path', (a) => (a['devMode'] ? '/h/.zelto-dev/zelto.config' : '/h/.zelto/zelto.config'))
      .on('get_zelto_db_file_path', () => '/h/.zelto/zelto.db');
    const logged: string[] = [];
    const env = new EnvironmentService(new PathsPort(native), { info: (m) => logged.push(m) }, true);
    expect(() => env.configFilePath).toThrow();
    await env.init();
    expect([env.configDir, env.configFilePath, env.legacyDatabaseFilePath, env.isDevMode]).toEqual([
      '/h/.zelto-dev',
      '/h/.zelto-dev/zelto.config',
      '/h/.zelto/zelto.db',
      true,
    ]);
    expect(native.calls.map((c) => c.args['devMode'])).toEqual([true, true, true]);
    expect(logged).toEqual(['Initializing environment', 'Loaded /h/.zelto-dev']);
  });
});
