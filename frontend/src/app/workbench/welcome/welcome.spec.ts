import { describe, expect, it } from 'vitest';
import { TERMINAL_STYLE_KEYBIND_LINES } from '../../actions/catalog';
import { featureNotificationSources, featureSettingsExtensions } from '../../actions/features/feature-host';
import { FEATURE_LIST } from '../../start/feature-list';
import { ConfigService } from '../../config/config.service';
import { builtInDefaultsText } from '../../config/testing/defaults-text';
import { MemoryFiles, dirname } from '../../config/testing/memory-files';
import { THEMES, themeById } from '../../config/themes';
import { CliOverridesPort, DefaultConfigPort, OsPort, PathsPort, ShellListPort } from '../../ports/app.port';
import { FakeNative } from '../../ports/testing/fake-native';
import { DetectedShell, detect } from '../../shell-integration/default-profiles';
import { SHELL_SUPPORT } from '../../shell-integration/shell-support';
import type { ConfigTree } from '../../config/config-tree';
import { WelcomeAnswers, answerShells, defaultShell, previewConfig, toggleShell, welcomeSteps } from './welcome-rules';
import { welcomeFirstStart } from './welcome.service';

const FILE = '/home/u/.zelto/zelto.config';

/** A first start through the configuration service, the welcome answered with `answer`. */
async function firstStart(
  answer: (shells: readonly DetectedShell[]) => Omit<WelcomeAnswers, 'shells'> & { shells?: DetectedShell[] },
) {
  const files = new MemoryFiles();
  files.folders.add('/home');
  files.folders.add('/home/u');
  const native = new FakeNative()
    .on('get_default_config', () => builtInDefaultsText())
    .on('get_cli_config_set_overrides', () => null)
    .on('list_shells', () => [
      { name: 'bash', path: '/bin/bash', shell_type: 'Bash' },
      { name: 'zsh', path: '/usr/bin/zsh', shell_type: 'ZSH' },
    ])
    .on('plugin:os|os_type', () => 'linux')
    .on('plugin:path|dirname', (a) => dirname(String(a['path'])));
  const os = new OsPort(native);
  const service = new ConfigService({
    environment: { configDir: '/home/u/.zelto', configFilePath: FILE },
    files,
    paths: new PathsPort(native),
    defaults: new DefaultConfigPort(native),
    overrides: new CliOverridesPort(native),
    os,
    log: { info: () => undefined },
  });
  const previews: ConfigTree[] = [];
  const hook = welcomeFirstStart({
    platform: () => os.platform(),
    detect: (platform) => detect(new ShellListPort(native), SHELL_SUPPORT, platform),
    ask: async (q) => {
      q.tryTheme(themeById('paper'));
      const a = answer(q.shells);
      return { ...a, shells: a.shells ?? [...q.shells] };
    },
    preview: (c) => previews.push(c),
  });
  await service.load({
    settingsExtensions: featureSettingsExtensions(FEATURE_LIST),
    notificationSources: featureNotificationSources(FEATURE_LIST),
    firstStart: hook,
  });
  return { text: files.files.get(FILE)!, previews };
}

describe('the welcome answers in the new settings file', () => {
  it('paper, bash as the default, terminal shortcuts and no updates', async () => {
    const { text, previews } = await firstStart((shells) => ({
      theme: themeById('paper'),
      terminalShortcuts: true,
      updateCheck: false,
      shells: answerShells(shells, new Set(), '/bin/bash'),
    }));
    const lines = text.split('\n');
    expect(lines).toContain('color.theme = paper');
    expect(lines).toContain('general.update_check = false');
    expect(lines).toContain('shell.default = bash');
    expect(lines).toContain('shell.order = [bash,zsh]');
    expect(lines.filter((l) => l.startsWith('keybind = '))).toEqual(
      TERMINAL_STYLE_KEYBIND_LINES.map((l) => `keybind = ${l}`),
    );
    expect(previews[0]?.['color']).toMatchObject({ theme: 'paper', background: themeById('paper').background });
  });

  it('the starting answers write the detected shells and the update check only', async () => {
    const { text } = await firstStart(() => ({ theme: THEMES[0]!, terminalShortcuts: false, updateCheck: true }));
    const lines = text.split('\n').filter((l) => l !== '');
    expect(lines.filter((l) => !l.startsWith('shell.'))).toEqual(['general.update_check = true']);
    expect(lines).toContain('shell.order = [zsh,bash]');
  });

  it('a shell switched off is not in the profiles', async () => {
    const { text } = await firstStart((shells) => ({
      theme: THEMES[0]!,
      terminalShortcuts: false,
      updateCheck: true,
      shells: answerShells(shells, toggleShell(shells, new Set(), '/usr/bin/zsh'), null),
    }));
    expect(text).not.toContain('shell.profiles.zsh');
    expect(text).toContain('shell.default = bash');
  });
});

describe('the welcome steps and shell rules', () => {
  const shell = (path: string): DetectedShell => ({
    shell: { name: path, path, shell_type: 'Bash' },
    support: SHELL_SUPPORT[0]!,
  });
  const list = [shell('/a'), shell('/b'), shell('/c')];

  it('asks about shortcuts except on macOS', () => {
    expect(welcomeSteps(true)).toEqual(['Theme', 'Shells', 'Shortcuts', 'Updates']);
    expect(welcomeSteps(false)).toEqual(['Theme', 'Shells', 'Updates']);
  });

  it('the last shell that is on cannot be switched off', () => {
    const off = toggleShell(list, toggleShell(list, new Set(), '/a'), '/b');
    expect([...off]).toEqual(['/a', '/b']);
    expect([...toggleShell(list, off, '/c')]).toEqual(['/a', '/b']);
    expect([...toggleShell(list, off, '/a')]).toEqual(['/b']);
  });

  it('switching off the chosen default makes the first shell still on the default', () => {
    expect(defaultShell(list, new Set(), '/b')?.shell.path).toBe('/b');
    expect(defaultShell(list, new Set(['/b', '/a']), '/b')?.shell.path).toBe('/c');
    expect(answerShells(list, new Set(['/b']), '/b').map((s) => s.shell.path)).toEqual(['/a', '/c']);
    expect(answerShells(list, new Set(), '/c').map((s) => s.shell.path)).toEqual(['/c', '/a', '/b']);
  });

  it('a preview puts the theme colours in place of the configured ones', () => {
    const paper = themeById('paper');
    const preview = previewConfig({ color: { background: '000000', theme: 'zelto' }, font: { size: 14 } }, paper);
    expect(preview).toMatchObject({
      color: { background: paper.background, foreground: paper.foreground, theme: 'paper' },
      font: { size: 14 },
    });
  });
});
