// The integration scripts in real bash and zsh, started by the real executable through its bridge:
// the files installed by the host, each shell spawned with a session token, lines typed into it, and
// the raw OSC 733 payloads read from its output channel.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { hostname, userInfo } from 'node:os';
import { dirname, join } from 'node:path';
import { Bridge, Channel } from '../src/app/ports/bridge/bridge';
import { decodeMessage } from '../src/app/ports/output-channel';
import { sleep } from './app_fixture';
import { ZeltoApp } from './zelto_app';

const VERSION = '1.4.0';
const TOKEN = '0123456789abcdef0123456789abcdef';
const USER = userInfo().username;
const MACHINE = hostname().split('.')[0]!;

// The files the window offers, read from the front end's sources as it bundles them.
function integrationFiles(): { relativePath: string; content: string }[] {
  const dir = process.env['ZELTO_FRONTEND_DIR'];
  if (!dir) throw new Error('ZELTO_FRONTEND_DIR is not set');
  const scripts = join(dir, 'src', 'app', 'shell-integration', 'scripts');
  const read = (p: string) => readFileSync(join(scripts, p), 'utf8');
  return [
    { relativePath: 'bash/bootstrap.bash', content: read('bash/bootstrap.bash') },
    { relativePath: 'bash/integration.bash', content: read('bash/integration.bash') },
    { relativePath: 'zsh/bootstrap.zsh', content: read('zsh/bootstrap.zsh') },
    { relativePath: 'zsh/.zshrc', content: read('zsh/bootstrap.zsh') },
    { relativePath: 'zsh/.zshenv', content: read('zsh/.zshenv') },
    { relativePath: 'zsh/.zprofile', content: read('zsh/.zprofile') },
    { relativePath: 'zsh/integration.zsh', content: read('zsh/integration.zsh') },
  ];
}

// eslint-disable-next-line no-control-regex
const OSC_733 = /\x1b\]733;([^\x07\x1b]*)(?:\x1b\\|\x07)/g;

/** One shell spawned through the bridge: everything it printed, and lines typed into it. */
class Shell {
  output = '';
  private readonly decoder = new TextDecoder();
  private readonly channel: Channel<unknown>;
  readonly terminalId = `TE${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;

  constructor(private readonly bridge: Bridge) {
    this.channel = new Channel<unknown>((m) => {
      if (!(m instanceof Uint8Array)) return;
      const message = decodeMessage(m);
      if (!message) return;
      this.output += this.decoder.decode(message.data, { stream: true });
      void this.bridge
        .invoke('pty_ack', { terminalId: this.terminalId, channel: this.channel.id, seq: message.seq })
        .catch(() => {});
    }, bridge);
  }

  async spawn(
    shellType: 'Bash' | 'ZSH',
    path: string,
    args: string[],
    env: Record<string, string>,
    workingDir: string,
    loadUserRc: boolean,
  ) {
    await this.bridge.invoke('pty_spawn', {
      options: {
        terminal_id: this.terminalId,
        size: { cols: 200, rows: 50 },
        integration_version: VERSION,
        profile: {
          shell_type: shellType,
          path,
          args,
          env: { ZELTO_SESSION_TOKEN: TOKEN, ...env },
          working_dir: workingDir,
          enable_shell_integration: true,
          inject_zelto_cli: true,
          load_user_rc: loadUserRc,
        },
      },
      onData: this.channel,
    });
  }

  payloads(): string[] {
    return [...this.output.matchAll(OSC_733)].map((m) => m[1]!);
  }

  prompts(): string[] {
    return this.payloads().filter((p) => p.startsWith('ZELTO:PROMPT;'));
  }

  async until<T>(what: string, probe: () => T | undefined, ms = 20000): Promise<T> {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      const v = probe();
      if (v !== undefined) return v;
      await sleep(20);
    }
    throw new Error(`timed out waiting for ${what}; output ends ${JSON.stringify(this.output.slice(-600))}`);
  }

  write(data: string): Promise<unknown> {
    return this.bridge.invoke('pty_write', { terminalId: this.terminalId, data });
  }

  /** Types the keys and returns the payload of the prompt that follows. */
  async type(keys: string): Promise<string> {
    const seen = this.prompts().length;
    await this.write(keys);
    return this.until(`a prompt after ${JSON.stringify(keys)}`, () => this.prompts()[seen]);
  }

  run(line: string): Promise<string> {
    return this.type(`${line}\r`);
  }

  close(): Promise<unknown> {
    this.channel.close();
    return this.bridge.invoke('pty_kill', { terminalId: this.terminalId }).catch(() => {});
  }
}

function field(payload: string, key: string): string | undefined {
  // values end at the first ";" not escaped by a backslash
  const m = new RegExp(`(?:^|;)${key}=((?:[^;\\\\]|\\\\.)*);`).exec(payload.replace(/^ZELTO:[A-Z]+;/, ';'));
  return m?.[1];
}

function prompt(fields: {
  returnCode: string;
  directory: string;
  id: number;
  command: string;
  commandExists?: string;
}): string {
  return (
    `ZELTO:PROMPT;token=${TOKEN};returnCode=${fields.returnCode};user=${USER};machine=${MACHINE};` +
    `directory=${fields.directory};id=${fields.id};command=${fields.command};commandExists=${fields.commandExists ?? 'true'};`
  );
}

const BASH_VERSION = execFileSync('/bin/bash', ['-c', 'echo "${BASH_VERSINFO[0]}.${BASH_VERSINFO[1]}"'], {
  encoding: 'utf8',
}).trim();
const ZSH_VERSION = execFileSync('/usr/bin/zsh', ['-fc', 'echo $ZSH_VERSION'], { encoding: 'utf8' }).trim();

interface ShellCase {
  name: 'bash' | 'zsh';
  shellType: 'Bash' | 'ZSH';
  path: string;
  args: string[];
  capabilities: string;
  bootstrap: [string, string];
  bootstrapFile: string;
  /** A line with a leading space, left out of the history: bash reports the command that ran, zsh the line. */
  hidden: string;
}

const SHELLS: ShellCase[] = [
  {
    name: 'bash',
    shellType: 'Bash',
    path: '/bin/bash',
    args: [],
    capabilities:
      `ZELTO:CAPS;token=${TOKEN};shell=bash;os=linux;distro=;shellVersion=${BASH_VERSION};` +
      'nativeActions=replaceCurrentInput;bracketedPaste=true;degraded=;',
    bootstrap: ['Bash bootstrap started', 'Bash bootstrap completed'],
    bootstrapFile: 'bash/bootstrap.bash',
    hidden: 'echo hidden',
  },
  {
    name: 'zsh',
    shellType: 'ZSH',
    path: '/usr/bin/zsh',
    args: ['-l', '-i'],
    capabilities:
      `ZELTO:CAPS;token=${TOKEN};shell=zsh;os=linux;distro=;shellVersion=${ZSH_VERSION};` +
      'nativeActions=;bracketedPaste=true;',
    bootstrap: ['Zsh bootstrap started', 'Zsh bootstrap completed'],
    bootstrapFile: 'zsh/bootstrap.zsh',
    hidden: ' echo hidden',
  },
];

describe('shell integration in real shells', () => {
  const app = new ZeltoApp('zelto-shells-');
  const shells: Shell[] = [];
  let bridge: Bridge;
  const odd = join(app.home, 'a;b\\c');
  const zdot = join(app.home, 'zdot');
  const bootstrapLogs = join(app.home, 'state', 'zelto', 'logs', 'shell-bootstrap');

  const start = async (c: ShellCase, env: Record<string, string> = {}, loadUserRc = true) => {
    const shell = new Shell(bridge);
    shells.push(shell);
    await shell.spawn(c.shellType, c.path, c.args, env, app.home, loadUserRc);
    await shell.until('the first prompt', () => shell.prompts()[0]);
    return shell;
  };

  const logOf = (session: string): string => {
    const file = join(bootstrapLogs, `shell-bootstrap-${session}.log`);
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  };

  before(async () => {
    mkdirSync(odd);
    mkdirSync(zdot);
    // The user's bash: history rules, and a DEBUG trap of their own when the profile asks for it.
    writeFileSync(
      join(app.home, '.bashrc'),
      `HISTCONTROL=ignoreboth\n[[ -n $USER_TRAP ]] && trap 'echo "trap:$?"' DEBUG\n`,
    );
    // The user's zsh keeps its files in another folder, named by their .zshenv.
    writeFileSync(join(app.home, '.zshenv'), `export ZDOTDIR="$HOME/zdot"\n`);
    writeFileSync(join(zdot, '.zprofile'), 'echo USER_ZPROFILE\n');
    writeFileSync(
      join(zdot, '.zshrc'),
      'echo "USER_ZSHRC in $ZDOTDIR"\nHISTFILE="$ZDOTDIR/.zsh_history"\nsetopt hist_ignore_space hist_ignore_dups\n',
    );
    writeFileSync(join(zdot, '.zlogin'), 'echo USER_ZLOGIN\n');
    app.start({ env: { ZELTO_LOG_LEVEL: 'debug', USER } });
    bridge = await app.bridge();
    await bridge.invoke('host_install_shell_integration', { version: VERSION, files: integrationFiles() });
  });

  after(async () => {
    for (const s of shells) await s.close();
    await app.stop();
  });

  test('the host installed the bash and zsh files with their version', () => {
    const folder = join(app.dataDir, 'shell-integration', VERSION);
    assert.equal(readFileSync(join(folder, 'VERSION'), 'utf8'), VERSION);
    for (const f of integrationFiles())
      assert.equal(readFileSync(join(folder, f.relativePath), 'utf8'), f.content, f.relativePath);
  });

  for (const c of SHELLS) {
    test(`${c.name}: capabilities, prompts and commands on the wire`, async () => {
      const shell = await start(c);
      const home = app.home;
      assert.deepEqual(shell.payloads().slice(0, 2), [
        c.capabilities,
        prompt({ returnCode: '0', directory: home, id: 1, command: '' }),
      ]);
      // ";", "|", "=", a literal backslash-n and a quoted line break
      assert.equal(
        await shell.type('echo "a;b|c=d\\n\rx"\r'),
        prompt({ returnCode: '0', directory: home, id: 2, command: 'echo "a\\;b\\|c\\=d\\\\n\\nx"' }),
      );
      assert.equal(await shell.run('false'), prompt({ returnCode: '1', directory: home, id: 3, command: 'false' }));
      assert.equal(
        await shell.run('nosuchcmd'),
        prompt({ returnCode: '127', directory: home, id: 4, command: 'nosuchcmd', commandExists: 'false' }),
      );
      assert.equal(field(await shell.run(''), 'command'), '');
      assert.equal(field(await shell.type('echo abc\x03'), 'command'), '');
      assert.equal(field(await shell.run('(echo sub)'), 'command'), '(echo sub)');
      assert.equal(field(await shell.run(' echo hidden'), 'command'), c.hidden);
      assert.equal(field(await shell.run('echo again'), 'command'), 'echo again');
      assert.equal(field(await shell.run('echo again'), 'command'), 'echo again');
      const inOdd = await shell.run(`cd '${odd}'`);
      assert.equal(field(inOdd, 'directory'), `${home}/a\\;b\\\\c`);
      assert.equal(field(inOdd, 'id'), '11');
    });

    test(`${c.name}: the bootstrap logs, runs once per session and again for another session`, async () => {
      const shell = await start(c);
      await shell.run('echo "SESSION=$ZELTO_SESSION_ID"');
      const session = await shell.until('the session id', () => /SESSION=([0-9a-f-]{36})/.exec(shell.output)?.[1]);
      const log = logOf(session);
      assert.match(log, new RegExp(`^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] ${c.bootstrap[0]}\n`));
      assert.ok(log.trimEnd().endsWith(`] ${c.bootstrap[1]}`), log);
      const caps = shell.payloads().filter((p) => p.startsWith('ZELTO:CAPS;')).length;
      const again = await shell.run(`. "$ZELTO_INTEGRATION_ROOT/${c.bootstrapFile}"`);
      assert.equal(logOf(session), log);
      assert.equal(shell.payloads().filter((p) => p.startsWith('ZELTO:CAPS;')).length, caps);
      assert.equal(field(again, 'id'), String(shell.prompts().length));
      // a guard value from another session does not stop it
      await shell.run(`ZELTO_SESSION_ID=other-session; . "$ZELTO_INTEGRATION_ROOT/${c.bootstrapFile}"`);
      const other = readFileSync(join(bootstrapLogs, 'shell-bootstrap-other-session.log'), 'utf8');
      assert.match(other, new RegExp(`${c.bootstrap[0]}[^]*${c.bootstrap[1]}`));
    });
  }

  for (const c of SHELLS) {
    test(`${c.name}: the login PATH merged behind the entries it lacks, the starter's folder first`, async () => {
      // without the system's files, which set PATH themselves
      const shell = await start(c, { ZELTO_LOGIN_PATH: '/bin:/opt/login' }, false);
      await shell.run('echo "path:$PATH:"');
      const exeDir = dirname(process.env['ZELTO_EXE']!);
      assert.match(shell.output, new RegExp(`path:${exeDir}:/usr/bin:/bin:/opt/login:`));
    });
  }

  test('bash: a user DEBUG trap still sees the status of the last command, and prompts still come', async () => {
    const shell = await start(SHELLS[0]!, { USER_TRAP: '1' });
    const before = shell.output.length;
    assert.equal(field(await shell.run('false'), 'command'), 'false');
    assert.match(shell.output.slice(before), /trap:1/);
  });

  test('bash: a replace request in the line-editor file and ESC [5005~ with CR run the line', async () => {
    const shell = await start(SHELLS[0]!);
    await shell.run(`printf 'replaceCurrentInput;2;0;echo hi\\n' > "$ZELTO_LINE_EDITOR_FILE"`);
    const before = shell.output.length;
    const ran = await shell.type('\x1b[5005~\r');
    assert.equal(field(ran, 'command'), 'echo hi');
    // the integration's messages aside
    // eslint-disable-next-line no-control-regex
    assert.match(shell.output.slice(before).replace(/\x1b\]733;[^\x1b]*\x1b\\/g, ''), /[\r\n]hi\r\n/);
  });

  test('zsh: the user files of the folder their .zshenv names are replayed, and ZDOTDIR and HISTFILE stay there', async () => {
    const shell = await start(SHELLS[1]!);
    assert.match(shell.output, new RegExp(`USER_ZPROFILE[^]*USER_ZSHRC in ${zdot}[^]*USER_ZLOGIN`));
    await shell.run('echo "dirs:$ZDOTDIR:$HISTFILE:"');
    assert.match(shell.output, new RegExp(`dirs:${zdot}:${zdot}/.zsh_history:`));
  });

  test('zsh: a FIFO given in the profile takes a replace request, and CR runs it', async () => {
    const fifo = join(app.home, 'line-editor.fifo');
    execFileSync('mkfifo', [fifo]);
    const shell = await start(SHELLS[1]!, { ZELTO_LINE_EDITOR_PIPE: fifo });
    assert.equal(field(shell.payloads()[0]!, 'nativeActions'), 'replaceCurrentInput');
    const before = shell.output.length;
    writeFileSync(fifo, 'replaceCurrentInput;0;0;echo fifo\n');
    await shell.until('the replaced line', () => (shell.output.slice(before).includes('echo fifo') ? true : undefined));
    const ran = await shell.type('\r');
    assert.equal(field(ran, 'command'), 'echo fifo');
  });
});
