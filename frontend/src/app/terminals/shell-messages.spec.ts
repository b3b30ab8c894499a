import { Terminal } from '@xterm/headless';
import { describe, expect, it } from 'vitest';
import type { CompletedCommand, HistoryRecorder } from './history-recorder';
import type { ModelFact } from './session-model';
import { SessionModel } from './session-model';
import { registerShellMessageHandler } from '../shell-integration/osc-handler';
import { decodeValue, parsePayload } from '../shell-integration/payload';

describe('parsing a payload', () => {
  it.each<[string, string, 'capabilities' | 'prompt' | 'start', Record<string, string>]>([
    ['a start', 'ZELTO:START;token=t;', 'start', { token: 't' }],
    ['a drive root ends its field', 'ZELTO:PROMPT;directory=C:\\;id=2;', 'prompt', { directory: 'C:\\', id: '2' }],
    ['a drive root at the end', 'directory=C:\\;', 'prompt', { directory: 'C:\\' }],
    ['an escaped ";" stays in the command', 'ZELTO:PROMPT;command=a\\;b;id=1;', 'prompt', { command: 'a;b', id: '1' }],
    ['a line feed', 'command=a\\nb;', 'prompt', { command: 'a\nb' }],
    ['a doubled backslash before n', "command=printf 'x\\\\n';", 'prompt', { command: "printf 'x\\n'" }],
    ['a folder holding ";" and "="', 'directory=/tmp/a\\;b\\=c;', 'prompt', { directory: '/tmp/a;b=c' }],
    ['the later key wins', 'id=1;id=2;', 'prompt', { id: '2' }],
    ['the first unescaped "=" splits', ' k\\=x =v=w;', 'prompt', { 'k\\=x': 'v=w' }],
    ['fields without "=" or key are skipped', 'junk;=v;;a=;', 'prompt', { a: '' }],
    ['capabilities', 'ZELTO:CAPS;shell=bash;os=linux;', 'capabilities', { shell: 'bash', os: 'linux' }],
    ['an empty payload', '', 'prompt', {}],
  ])('%s', (_n, payload, kind, fields) => {
    expect(parsePayload(payload)).toEqual({ kind, fields });
  });

  it('decodes left to right and keeps unknown escapes', () => {
    expect(decodeValue('a\\\\n\\x\\|\\')).toBe('a\\n\\x|\\');
  });

  it('takes any bytes without failing, in time linear in the length', () => {
    let seed = 7;
    const rnd = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32;
    const alphabet = ['\\', ';', '=', 'n', '|', ':', 'C', 'a', '\u0000', '\u00ff', '\uffff', ' '];
    for (let i = 0; i < 2000; i++) {
      const len = Math.floor(rnd() * 64);
      let s = rnd() < 0.3 ? 'ZELTO:PROMPT;' : '';
      for (let j = 0; j < len; j++)
        s +=
          rnd() < 0.8
            ? alphabet[Math.floor(rnd() * alphabet.length)]
            : String.fromCharCode(Math.floor(rnd() * 0x10000));
      const parsed = parsePayload(s);
      for (const v of Object.values(parsed.fields)) expect(typeof v).toBe('string');
    }
    // the worst inputs for a backtracking parser: long runs of escapes and separators
    for (const unit of ['\\', '\\;', 'C:\\', '=\\=', ';']) {
      const big = unit.repeat(200_000);
      expect(() => parsePayload(`k=${big}`)).not.toThrow();
    }
  });
});

const TOKEN = '0123456789abcdef0123456789abcdef';
const osc = (payload: string) => `\u001b]733;${payload}\u001b\\`;
const prompt = (fields: Record<string, string>, token = TOKEN) =>
  osc(
    `ZELTO:PROMPT;token=${token};${Object.entries(fields)
      .map(([k, v]) => `${k}=${v};`)
      .join('')}`,
  );

function setup(options: { token?: string | null; os?: string; replaying?: boolean } = {}) {
  let now = 1000;
  const recorded: { executed: CompletedCommand[]; cwd: string[]; aborted?: CompletedCommand[] } = {
    executed: [],
    cwd: [],
  };
  const recorder: HistoryRecorder = {
    initialize: () => undefined,
    onCwdChanged: (p) => void recorded.cwd.push(p),
    onCommandExecuted: (c) => void recorded.executed.push(c),
    recordAbortedCommand: async (c) => void (recorded.aborted ??= []).push(c),
  };
  const model = new SessionModel({ recorder, now: () => now });
  model.initialize({
    terminalId: 't1',
    shellType: 'Bash',
    profile: { shell_type: 'Bash', path: '/bin/bash' },
    os: options.os ?? 'linux',
  });
  if (options.token !== null) model.setSessionToken(options.token ?? TOKEN);
  const facts: ModelFact[] = [];
  model.facts$.subscribe((f) => facts.push(f));
  const terminal = new Terminal({ cols: 80, rows: 10, allowProposedApi: true });
  const kinds: string[] = [];
  let markers = 0;
  let replaying = options.replaying ?? false;
  registerShellMessageHandler(terminal, model, {
    markers: { expectMarker: () => void markers++ },
    isReplaying: () => replaying,
    handled: (k) => void kinds.push(k),
  });
  const write = (data: string) => new Promise<void>((r) => terminal.write(data, r));
  const screen = () => {
    const b = terminal.buffer.active;
    return Array.from({ length: b.length }, (_, i) => b.getLine(i)?.translateToString(true) ?? '').join('\n');
  };
  return {
    model,
    facts,
    kinds,
    recorded,
    write,
    screen,
    markers: () => markers,
    advance: (ms: number) => void (now += ms),
    setReplaying: (r: boolean) => void (replaying = r),
  };
}

describe('the OSC 733 handler and the command lifecycle', () => {
  it('consumes every message, trusted or not, and runs a command from Enter to the next prompt', async () => {
    const s = setup();
    await s.write(
      `${osc(`ZELTO:CAPS;token=${TOKEN};shell=bash;os=linux;distro=;shellVersion=5.2 ;nativeActions=replaceCurrentInput, bogus;bracketedPaste=true;degraded=;`)}`,
    );
    expect(s.model.sessionCapabilities).toEqual({
      shellVersion: '5.2',
      nativeActions: ['replaceCurrentInput'],
      bracketedPaste: true,
    });
    expect(s.model.contextRevision).toBe(1);
    await s.write(
      `before${prompt({ id: '1', directory: '/home/me', user: 'me', machine: 'box', command: '' })}after\r\n`,
    );
    s.model.setInput('  ls -la ');
    s.model.startCommand();
    expect(s.model.state).toMatchObject({ isCommandRunning: true, input: '' });
    s.advance(250);
    await s.write(prompt({ id: '2', directory: '/tmp', returnCode: '0', command: 'ls -la', commandExists: 'true' }));
    expect(s.screen()).toContain('beforeafter');
    expect(s.screen()).not.toContain('ZELTO');
    expect(s.kinds).toEqual(['capabilities', 'prompt', 'prompt']);
    expect(s.markers()).toBe(2);
    expect(s.model.commands.map((c) => [c.id, c.directory, c.data['command'], c.data['duration']])).toEqual([
      ['1', '/home/me', 'ls -la', '250'],
      ['2', '/tmp', undefined, undefined],
    ]);
    const completed = { command: 'ls -la', duration: 250, directory: '/home/me', returnCode: 0, commandExists: true };
    expect(s.recorded.executed).toEqual([completed]);
    expect(s.recorded.cwd).toEqual(['/home/me', '/tmp']);
    expect(s.facts.filter((f) => f.type !== 'titleChanged')).toEqual([
      { type: 'promptReported' },
      { type: 'cwdReported', cwd: '/home/me' },
      { type: 'busyChanged', isBusy: true },
      { type: 'busyChanged', isBusy: false },
      { type: 'promptReported' },
      { type: 'commandCompleted', command: completed },
      { type: 'cwdReported', cwd: '/tmp' },
    ]);
    expect(s.model.state.directory).toBe('/tmp');
  });

  it("a command lasts from its start to the next prompt: Enter inside the program does not restart it; one typed ahead starts with the shell's message", async () => {
    const s = setup();
    const start = osc(`ZELTO:START;token=${TOKEN};`);
    await s.write(prompt({ id: '1', directory: '/home/me' }));
    s.model.setInput('vim');
    s.model.startCommand();
    await s.write(start);
    s.advance(2000);
    // ":q" and Enter in vim
    s.model.startCommand();
    s.advance(30);
    await s.write(prompt({ id: '2', directory: '/home/me', returnCode: '0', command: 'vim', commandExists: 'true' }));
    expect(s.model.commands[0]!.data['duration']).toBe('2030');
    // "sleep 1" with "cat" typed ahead: the shell reads cat once sleep's prompt is out
    s.model.setInput('sleep 1');
    s.model.startCommand();
    await s.write(start);
    s.advance(1000);
    s.model.startCommand();
    await s.write(
      prompt({ id: '3', directory: '/home/me', returnCode: '0', command: 'sleep 1', commandExists: 'true' }),
    );
    expect(s.model.state.isCommandRunning).toBe(false);
    await s.write(start);
    expect(s.model.state.isCommandRunning).toBe(true);
    s.advance(500);
    await s.write(prompt({ id: '4', directory: '/home/me', returnCode: '0', command: 'cat', commandExists: 'true' }));
    expect(s.model.commands.slice(1, 3).map((c) => [c.data['command'], c.data['duration']])).toEqual([
      ['sleep 1', '1000'],
      ['cat', '500'],
    ]);
    expect(s.kinds).toEqual(['prompt', 'start', 'prompt', 'start', 'prompt', 'start', 'prompt']);
    expect(s.markers()).toBe(4);
  });

  it("a restored command that never ended keeps no exit code: the new shell's first prompt closes no restored record", async () => {
    const s = setup();
    const raised = 10n ** 15n;
    s.model.replaceCommands([
      {
        id: String(raised + 1n),
        directory: '/a',
        machine: 'm',
        user: 'u',
        data: { command: 'true', returnCode: '0', duration: '5' },
      },
      { id: String(raised + 2n), directory: '/a', machine: 'm', user: 'u', data: { command: 'vim' } },
    ]);
    await s.write(prompt({ id: '1', directory: '/a', returnCode: '0', command: '', commandExists: 'true' }));
    expect(s.model.commands.map((c) => c.data)).toEqual([
      { command: 'true', returnCode: '0', duration: '5' },
      { command: 'vim' },
      {},
    ]);
    s.model.setInput('ls');
    s.model.startCommand();
    await s.write(prompt({ id: '2', directory: '/a', returnCode: '0', command: 'ls', commandExists: 'true' }));
    expect(s.model.commands[2]!.data).toMatchObject({ command: 'ls', returnCode: '0' });
  });

  it('a repeated prompt id changes nothing; a folder that cannot be normalised stays raw and is not reported', async () => {
    const s = setup();
    await s.write(prompt({ id: '1', directory: '/a' }));
    await s.write(prompt({ id: '1', directory: '/a', command: 'x' }));
    await s.write(prompt({ id: '2', directory: 'relative/dir', command: 'x' }));
    expect(s.model.commands.map((c) => c.id)).toEqual(['1', '2']);
    expect(s.model.state.directory).toBe('relative/dir');
    expect(s.recorded.cwd).toEqual(['/a']);
    expect(s.facts.filter((f) => f.type === 'cwdReported')).toHaveLength(1);
  });

  it.each<[string, string | null | undefined, string]>([
    ['a wrong token', undefined, 'f'.repeat(32)],
    ['no token known', null, TOKEN],
  ])('%s: three forged prompts record nothing and warn once, at the third', async (_n, token, sent) => {
    const s = setup({ token });
    for (let i = 1; i <= 4; i++) await s.write(prompt({ id: String(i), directory: '/tmp', command: 'rm -rf /' }, sent));
    await s.write(osc(''));
    expect(s.kinds).toEqual(['untrusted', 'untrusted', 'untrusted', 'untrusted', 'untrusted']);
    expect(s.facts).toEqual([{ type: 'untrustedSequencesIgnored', count: 3 }]);
    expect(s.model.commands).toEqual([]);
    expect(s.model.untrustedCount).toBe(5);
    expect(s.markers()).toBe(0);
  });

  it('replayed prompts rebuild commands and directory but record nothing', async () => {
    const s = setup({ replaying: true });
    await s.write(prompt({ id: '1', directory: '/a' }) + prompt({ id: '2', directory: '/b', command: 'make' }));
    expect(s.model.commands.map((c) => c.data['command'])).toEqual(['make', undefined]);
    expect(s.model.state.directory).toBe('/b');
    expect(s.recorded).toEqual({ executed: [], cwd: [] });
    expect(s.facts.some((f) => f.type === 'commandCompleted')).toBe(false);
    s.setReplaying(false);
    await s.write(prompt({ id: '3', directory: '/b', command: 'ls' }));
    expect(s.recorded.executed.map((c) => c.command)).toEqual(['ls']);
  });

  it('sudo opens an unknown context until the next prompt pops it; sudo itself is recorded there', async () => {
    const s = setup();
    await s.write(prompt({ id: '1', directory: '/a' }));
    s.model.startCommand('sudo -s');
    expect([s.model.isContextKnown, s.model.contextRevision, s.model.isInBaseContext]).toEqual([false, 1, false]);
    s.model.updateCwd('/etc');
    expect(s.recorded.cwd).toEqual(['/a']);
    await s.write(prompt({ id: '2', directory: '/root', command: 'sudo -s', returnCode: '0' }));
    expect([s.model.isContextKnown, s.model.isInBaseContext]).toEqual([true, true]);
    expect(s.recorded.executed.map((c) => c.command)).toEqual(['sudo -s']);
    expect(s.model.shellContext).toEqual({ shellType: 'Bash', backendOs: 'linux' });
  });

  it('a message naming no prompt ends the running command and opens no record', async () => {
    const s = setup();
    s.model.startCommand('sleep 9');
    await s.write(osc(`token=${TOKEN};`));
    expect(s.kinds).toEqual(['ignored']);
    expect(s.model.state.isCommandRunning).toBe(false);
    expect(s.model.commands).toEqual([]);
    expect(s.markers()).toBe(1);
  });

  it('the integration start-up line is neither recorded nor reported', async () => {
    const s = setup();
    await s.write(prompt({ id: '1', directory: '/a' }));
    await s.write(
      prompt({ id: '2', directory: '/a', command: 'source ~/.zelto/shell-integration/bash/bootstrap.bash' }),
    );
    expect(s.recorded.executed).toEqual([]);
  });
});

describe('a command running at quit', () => {
  it('is handed to the history as aborted, with its folder and no return code; an idle terminal hands nothing', async () => {
    const s = setup();
    await s.model.recordRunningCommandAsAborted();
    await s.write(prompt({ id: '1', directory: '/srv' }));
    s.model.startCommand('make all');
    s.advance(40);
    await s.model.recordRunningCommandAsAborted();
    expect(s.recorded.aborted).toEqual([
      { command: 'make all', duration: 40, directory: '/srv', returnCode: NaN, commandExists: true },
    ]);
  });
});
