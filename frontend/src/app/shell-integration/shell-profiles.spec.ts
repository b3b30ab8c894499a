import { afterEach, describe, expect, it } from 'vitest';
import { ShellListPort } from '../ports/app.port';
import { HostsPort } from '../ports/hosts.port';
import { FakeNative } from '../ports/testing/fake-native';
import type { ConfigTree } from '../config/config-tree';
import {
  ErrorReportRuntime,
  ExceptionReport,
  LogOnlyReportRuntime,
  setErrorReportRuntime,
} from '../ground/error-report';
import { apply, detect } from './default-profiles';
import { newSessionToken } from './session-token';
import { runningSessionProfile, spawnProfile } from './running-profile';
import { SHELL_SUPPORT, ShellSupport, shellIntegrationEntry, ZSH_SUPPORT } from './shell-support';
import { ShellIntegrationWriter, collectIntegrationFiles } from './shell-integration-writer';

const INSTALLED = [
  { name: 'bash', path: '/bin/bash', shell_type: 'Bash' },
  { name: 'fish', path: '/usr/bin/fish', shell_type: 'Fish' },
  { name: 'bash', path: '/usr/local/bin/bash', shell_type: 'Bash' },
  { name: 'zsh', path: '/usr/bin/zsh', shell_type: 'ZSH' },
  { name: 'pwsh', path: '/usr/bin/pwsh', shell_type: 'PowerShell' },
];

function shellList(shells = INSTALLED): ShellListPort {
  return new ShellListPort(new FakeNative().on('list_shells', () => shells));
}

describe('default profiles', () => {
  it('keeps the shells with a record, sorted by the platform weight', async () => {
    const order = async (platform: 'linux' | 'windows') =>
      (await detect(shellList(), SHELL_SUPPORT, platform)).map((d) => d.shell.path);
    expect(await order('linux')).toEqual(['/usr/bin/zsh', '/bin/bash', '/usr/local/bin/bash', '/usr/bin/pwsh']);
    expect(await order('windows')).toEqual(['/usr/bin/pwsh', '/bin/bash', '/usr/local/bin/bash', '/usr/bin/zsh']);
  });

  it('a record without a weight for the platform sorts last', async () => {
    const unweighted: ShellSupport = { ...ZSH_SUPPORT, sortWeightByOs: { windows: 1 } };
    const records = [unweighted, ...SHELL_SUPPORT.filter((r) => r.shellType !== 'ZSH')];
    const detected = await detect(shellList(), records, 'linux');
    expect(detected.map((d) => d.shell.shell_type)).toEqual(['Bash', 'Bash', 'PowerShell', 'ZSH']);
  });

  it('an empty configuration gets a profile per shell, the second of a type numbered', async () => {
    const detected = await detect(shellList(), SHELL_SUPPORT, 'linux');
    const config = apply({ font: { size: 13 } }, detected, 'linux');
    expect(config).toEqual({
      font: { size: 13 },
      shell: {
        profiles: {
          zsh: {
            shell_type: 'ZSH',
            path: '/usr/bin/zsh',
            args: ['-l', '-i'],
            env: {},
            working_dir: '~',
            load_user_rc: true,
            enable_shell_integration: true,
            inject_zelto_cli: true,
          },
          bash: {
            shell_type: 'Bash',
            path: '/bin/bash',
            args: [],
            env: {},
            working_dir: '~',
            load_user_rc: true,
            enable_shell_integration: true,
            inject_zelto_cli: true,
          },
          bash2: {
            shell_type: 'Bash',
            path: '/usr/local/bin/bash',
            args: [],
            env: {},
            working_dir: '~',
            load_user_rc: true,
            enable_shell_integration: true,
            inject_zelto_cli: true,
          },
          powershell: {
            shell_type: 'PowerShell',
            path: '/usr/bin/pwsh',
            args: ['-NoLogo'],
            env: {},
            working_dir: '~',
            load_user_rc: true,
            enable_shell_integration: true,
            inject_zelto_cli: true,
          },
        },
        order: ['zsh', 'bash', 'bash2', 'powershell'],
        default: 'zsh',
      },
    });
  });

  it('keeps a default that names an added profile, replaces one that names none', async () => {
    const detected = await detect(shellList(), SHELL_SUPPORT, 'linux');
    const shell = (c: ConfigTree) => c['shell'] as ConfigTree;
    expect(shell(apply({ shell: { default: 'bash2', profiles: {} } }, detected, 'linux'))['default']).toBe('bash2');
    expect(shell(apply({ shell: { default: 'fish', profiles: {} } }, detected, 'linux'))['default']).toBe('zsh');
  });

  it('leaves a configuration with profiles alone, and one when nothing was detected', async () => {
    const detected = await detect(shellList(), SHELL_SUPPORT, 'linux');
    const configured: ConfigTree = {
      shell: { default: 'mine', profiles: { mine: { shell_type: 'Bash', path: '/bin/sh' } } },
    };
    expect(apply(configured, detected, 'linux')).toBe(configured);
    const empty: ConfigTree = {};
    expect(apply(empty, [], 'linux')).toBe(empty);
  });
});

class Recording implements ErrorReportRuntime {
  exceptions: ExceptionReport[] = [];
  reportException(r: ExceptionReport): void {
    this.exceptions.push(r);
  }
  reportWarning(): void {}
}

describe('integration files', () => {
  afterEach(() => setErrorReportRuntime(new LogOnlyReportRuntime(null)));

  it('installs every file of the records once, under version 1.4.0, the first of a path winning', async () => {
    const native = new FakeNative();
    const other: ShellSupport = {
      ...ZSH_SUPPORT,
      integrationFiles: [
        { relativePath: 'zsh/.zshrc', content: 'later' },
        { relativePath: 'extra/x', content: 'x' },
      ],
    };
    await new ShellIntegrationWriter(new HostsPort(native)).ensure([...SHELL_SUPPORT, other]);
    const [call] = native.called('host_install_shell_integration');
    expect(call!['version']).toBe('1.4.0');
    const files = call!['files'] as { relativePath: string; content: string }[];
    expect(files.map((f) => f.relativePath)).toEqual([
      'bash/bootstrap.bash',
      'bash/integration.bash',
      'zsh/bootstrap.zsh',
      'zsh/.zshrc',
      'zsh/.zshenv',
      'zsh/.zprofile',
      'zsh/integration.zsh',
      'pwsh/bootstrap.ps1',
      'pwsh/line-editor.ps1',
      'extra/x',
    ]);
    const byPath = new Map(files.map((f) => [f.relativePath, f.content]));
    expect(byPath.get('zsh/.zshrc')).toBe(byPath.get('zsh/bootstrap.zsh'));
    expect(byPath.get('zsh/.zshrc')).toContain('Zsh bootstrap started');
    expect(byPath.get('bash/integration.bash')).toContain('_zelto_precmd');
  });

  it('a failed install is reported and passed on', async () => {
    const recording = new Recording();
    setErrorReportRuntime(recording);
    const failure = { code: 'invalidRequest', message: 'Not a path below the shell integration: ..' };
    const native = new FakeNative().on('host_install_shell_integration', () => {
      throw failure;
    });
    await expect(new ShellIntegrationWriter(new HostsPort(native)).ensure(SHELL_SUPPORT)).rejects.toMatchObject(
      failure,
    );
    expect(recording.exceptions).toHaveLength(1);
    expect(recording.exceptions[0]).toMatchObject({
      source: 'ShellIntegrationWriter',
      context: { operation: 'ensure' },
      handled: true,
    });
  });

  it('the PowerShell record carries its bootstrap and the line editor it loads', () => {
    const files = collectIntegrationFiles(SHELL_SUPPORT.filter((r) => r.shellType === 'PowerShell'));
    const byPath = new Map(files.map((f) => [f.relativePath, f.content]));
    expect([...byPath.keys()]).toEqual(['pwsh/bootstrap.ps1', 'pwsh/line-editor.ps1']);
    expect(byPath.get('pwsh/bootstrap.ps1')).toContain(
      "Join-Path $env:ZELTO_INTEGRATION_ROOT 'pwsh') 'line-editor.ps1'",
    );
    expect(byPath.get('pwsh/line-editor.ps1')).toContain('function global:Start-ZeltoLineEditorPipeListener');
  });
});

describe('shell integration entries', () => {
  it('are found by shell type; an unknown type is refused', () => {
    expect(shellIntegrationEntry('ZSH').support.profileName).toBe('zsh');
    expect(shellIntegrationEntry('PowerShell').lineEditor.insertSanitizer).toBeUndefined();
    expect(shellIntegrationEntry('Bash').lineEditor).toEqual({
      insertSanitizer: true,
      nativeActionsViaShellIntegration: ['replaceCurrentInput'],
      cursorInCodePoints: true,
    });
    expect(() => shellIntegrationEntry('Zsh')).toThrow('Unsupported shell type: Zsh');
  });
});

describe('session token and running profiles', () => {
  it('a token is 32 lower-case hex digits, a fresh one each time', () => {
    const tokens = new Set(Array.from({ length: 20 }, () => newSessionToken()));
    expect(tokens.size).toBe(20);
    for (const t of tokens) expect(t).toMatch(/^[0-9a-f]{32}$/);
  });

  const configured = {
    shell_type: 'Bash' as const,
    path: '/bin/bash',
    working_dir: '~',
    env: { A: '1' },
    enable_shell_integration: true,
  };

  it('the spawned profile carries the token beside the configured env', () => {
    expect(spawnProfile(configured, 'ab'.repeat(16))).toEqual({
      ...configured,
      env: { A: '1', ZELTO_SESSION_TOKEN: 'ab'.repeat(16) },
    });
    expect(configured.env).toEqual({ A: '1' });
  });

  it.each([
    [
      'token and integration on',
      { shell_type: 'ZSH', path: '/bin/zsh', env: { ZELTO_SESSION_TOKEN: 't1' } },
      't1',
      true,
    ],
    ['no token', { shell_type: 'ZSH', path: '/bin/zsh', env: {} }, null, false],
    [
      'integration off in the running profile',
      { shell_type: 'ZSH', path: '/bin/zsh', env: { ZELTO_SESSION_TOKEN: 't1' }, enable_shell_integration: false },
      't1',
      false,
    ],
  ] as const)('a running shell: %s', (_, running, token, integration) => {
    const shown = runningSessionProfile(configured, '/work', running);
    expect(shown).toEqual({
      profile: { ...configured, shell_type: 'ZSH', working_dir: '/work' },
      token,
      integration,
    });
  });

  it('without a running profile the configured one is kept, and integration is off', () => {
    expect(runningSessionProfile(configured, null, null)).toEqual({
      profile: configured,
      token: null,
      integration: false,
    });
  });
});
