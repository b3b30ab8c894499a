import { describe, expect, it } from 'vitest';
import { CommandRunnerPort, HostsPort, PairingPort, ProgramStatusPort, SessionFilesPort } from './hosts.port';
import { DatabasePort } from './database.port';
import { PtyPort } from './pty.port';
import { AgentQuestionsPort, RunQuestionsPort } from './questions.port';
import { RunnableActionsPort } from './app.port';
import { FakeNative } from './testing/fake-native';
import type { Native } from './native';

const flush = () => new Promise((r) => setTimeout(r, 0));

// Absent optional arguments travel as null: the application reads a missing key as a fault.
describe('argument keys of commands with absent optionals', () => {
  const rows: [string, (n: Native) => Promise<unknown>, Record<string, unknown>][] = [
    ['host_sessions', (n) => new HostsPort(n).sessions(), { host: null }],
    ['host_session', (n) => new HostsPort(n).session(undefined, 'TE-1'), { host: null, terminalId: 'TE-1' }],
    ['host_kill_session', (n) => new HostsPort(n).killSession('peer', 'TE-1'), { host: 'peer', terminalId: 'TE-1' }],
    ['host_offer_profiles', (n) => new HostsPort(n).offerProfiles([]), { profiles: [], default: null }],
    ['host_start_shell', (n) => new HostsPort(n).startShell('peer'), { host: 'peer', profile: null, workingDir: null }],
    [
      'db_open',
      (n) => new DatabasePort(n).open(true, [{ id: '001', sql: 'SELECT 1', usesLegacy: false }]),
      { devMode: true, migrations: [{ id: '001', sql: 'SELECT 1', usesLegacy: false }], legacyPath: null },
    ],
    ['db_select', (n) => new DatabasePort(n).select('SELECT 1'), { statement: { sql: 'SELECT 1', params: [] } }],
    [
      'db_batch',
      (n) => new DatabasePort(n).batch([{ sql: 'DELETE FROM t' }, { sql: 'INSERT INTO t VALUES (?)', params: [1] }]),
      {
        statements: [
          { sql: 'DELETE FROM t', params: [] },
          { sql: 'INSERT INTO t VALUES (?)', params: [1] },
        ],
      },
    ],
    [
      'pty_execute_line_editor_action',
      (n) => new PtyPort(n).executeLineEditorAction('TE-1', 'clear'),
      { terminalId: 'TE-1', action: 'clear', payloadJson: null },
    ],
    ['pty_replayed', (n) => new PtyPort(n).replayed('TE-1', null), { terminalId: 'TE-1', size: null }],
    ['pairing_enable', (n) => new PairingPort(n).enable(), { relay: null }],
    [
      'session_read_text_file',
      (n) => new SessionFilesPort(n).readTextFile('TE-1', '/etc/hosts'),
      { terminalId: 'TE-1', path: '/etc/hosts', maxBytes: null },
    ],
    [
      'session_list_dir',
      (n) => new SessionFilesPort(n).list('TE-1', '/home', 'do'),
      { terminalId: 'TE-1', path: '/home', query: 'do', kind: null },
    ],
    [
      'command_runner_execute',
      (n) =>
        new CommandRunnerPort(n).execute({
          terminalId: 'TE-1',
          program: 'git',
          args: ['status'],
          cwd: '/r',
          promptSession: 'p-1',
          answers: ['credential'],
        }),
      {
        terminalId: 'TE-1',
        program: 'git',
        args: ['status'],
        cwd: '/r',
        promptSession: 'p-1',
        answers: ['credential'],
        timeoutMs: null,
        stdin: null,
        maxOutputBytes: null,
      },
    ],
    [
      'agent_question_answer',
      (n) => new AgentQuestionsPort(n).answer('r1', undefined),
      { requestId: 'r1', answer: null },
    ],
    [
      'run_question_answer',
      (n) => new RunQuestionsPort(n).answer('r1', 'secret'),
      { requestId: 'r1', answer: 'secret' },
    ],
  ];
  it.each(rows)('%s', async (command, call, args) => {
    const native = new FakeNative();
    await call(native);
    expect(native.calls).toEqual([{ command, args }]);
  });

  it('lists are copied, so later changes of the caller do not travel', async () => {
    const native = new FakeNative();
    const dispatched = ['new_tab'];
    const args = ['log'];
    await new RunnableActionsPort(native).set(dispatched, []);
    const run = new CommandRunnerPort(native).execute({
      terminalId: 'TE-1',
      program: 'git',
      args,
      cwd: '/',
      promptSession: 'p',
      answers: [],
    });
    dispatched.push('close_tab');
    args.push('--all');
    await run;
    expect(native.called('set_runnable_actions')[0]?.['dispatched']).toEqual(['new_tab']);
    expect(native.called('command_runner_execute')[0]?.['args']).toEqual(['log']);
  });
});

describe('HostsPort events', () => {
  it('a session change of this machine reaches the handler without a machine id, from any window', async () => {
    const native = new FakeNative('win-1');
    const seen: unknown[][] = [];
    await new HostsPort(native).onSessionsChanged((...a) => seen.push(a));
    native.emit('host-sessions-changed', null, 'main');
    native.emit('host-sessions-changed', 'peer-7');
    expect(seen).toEqual([[], ['peer-7']]);
  });

  it('typed host commands fail with a HostError', async () => {
    const native = new FakeNative().on('host_connect', () => {
      throw { code: 'notPaired', message: 'That machine is not paired.' };
    });
    await expect(new HostsPort(native).connect('x')).rejects.toMatchObject({ name: 'HostError', code: 'notPaired' });
  });
});

describe('ProgramStatusPort', () => {
  it("this machine's statuses, which come without a host, carry a null one; a paired machine's keep theirs", async () => {
    const local = { terminalId: 'TE-1', records: [], running: true, quiet: false };
    const far = { ...local, terminalId: 'TE-2', host: 'peer-7' };
    const native = new FakeNative().on('host_program_statuses', () => [local, far]);
    const port = new ProgramStatusPort(native);
    const heard: unknown[] = [];
    await port.listen((s) => heard.push(s.host));
    native.emit('program-status', local);
    native.emit('program-status', far);
    expect(heard).toEqual([null, 'peer-7']);
    expect((await port.current()).map((s) => s.host)).toEqual([null, 'peer-7']);
  });
});

describe('SessionFilesPort.watchChanges$', () => {
  it('notifies per message and unwatches its watch id on unsubscribe', async () => {
    const native = new FakeNative().on('session_watch_path', () => 42);
    let notified = 0;
    const sub = new SessionFilesPort(native).watchChanges$('TE-1', '/r/.git').subscribe(() => notified++);
    await flush();
    const channel = native.channelOf('session_watch_path', 'onChange');
    native.send(channel, null);
    native.send(channel, null);
    sub.unsubscribe();
    expect(notified).toBe(2);
    expect(native.called('session_unwatch_path')).toEqual([{ watch: 42 }]);
    expect(native.channels.size).toBe(0);
  });

  it('a failed watch errors the stream with a HostError and frees its channel', async () => {
    const native = new FakeNative().on('session_watch_path', () => {
      throw { code: 'sessionNotFound', message: 'No such shell.' };
    });
    let error: unknown;
    new SessionFilesPort(native).watchChanges$('TE-1', '/r').subscribe({ error: (e) => (error = e) });
    await flush();
    expect(error).toMatchObject({ name: 'HostError', code: 'sessionNotFound' });
    expect(native.channels.size).toBe(0);
    expect(native.called('session_unwatch_path')).toEqual([]);
  });
});

describe('PairingPort.pair', () => {
  it('hands each check request to the caller and closes the channel when the handshake ends', async () => {
    let finish: (v: unknown) => void = () => {};
    const native = new FakeNative().on('pairing_pair', () => new Promise((r) => (finish = r)));
    const requests: unknown[] = [];
    const paired = new PairingPort(native).pair('invite', (r) => requests.push(r));
    native.send(native.channelOf('pairing_pair', 'onRequest'), { id: 'r1', name: 'laptop', check: '123456' });
    finish({ name: 'laptop', endpointId: 'e1' });
    expect(await paired).toEqual({ name: 'laptop', endpointId: 'e1' });
    expect(requests).toEqual([{ id: 'r1', name: 'laptop', check: '123456' }]);
    expect(native.channels.size).toBe(0);
  });
});
