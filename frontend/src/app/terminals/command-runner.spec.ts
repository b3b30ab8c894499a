import { describe, expect, it } from 'vitest';
import { HostError } from '../ports/host-error';
import type { RunQuestion } from '../ports/questions.port';
import { CommandRunner, type RunnerDeps } from './command-runner';

function runner(
  execute: RunnerDeps['execute'] = async () => ({ stdout: 'out', stderr: '', exitCode: 0, truncated: false }),
) {
  const answers: [string, unknown][] = [];
  const executed: Parameters<RunnerDeps['execute']>[0][] = [];
  let n = 0;
  const r = new CommandRunner({
    execute: (o) => (executed.push(o), execute(o)),
    answer: async (id, a) => (answers.push([id, a]), true),
    newId: () => `s${++n}`,
  });
  return { r, answers, executed };
}

const q = (kind: RunQuestion['kind'], payload: unknown, sessionId = 's1', requestId = 'q1'): RunQuestion => ({
  requestId,
  sessionId,
  kind,
  payload,
});

describe('CommandRunner', () => {
  it('renders the folder, announces the kinds in order and forgets the handlers after the run', async () => {
    let finish!: () => void;
    const { r, answers, executed } = runner(
      () => new Promise((res) => (finish = () => res({ stdout: '', stderr: '', exitCode: 0, truncated: false }))),
    );
    const run = r.run({
      terminalId: 't',
      renderCwd: (c) => `${c}!`,
      cwd: '/w',
      program: 'git',
      args: ['fetch'],
      answers: { credentialRejected: () => undefined, prompt: async (text) => `typed for ${text}` },
    });
    expect(executed[0]).toMatchObject({
      cwd: '/w!',
      promptSession: 's1',
      answers: ['prompt', 'credential_rejected'],
      timeoutMs: null,
    });
    await r.relay(q('prompt', { text: 'Password: ' }));
    await r.relay(q('credential', { origin: 'http://h' }, 's1', 'q2'));
    finish();
    await run;
    await r.relay(q('prompt', { text: 'late' }, 's1', 'q3'));
    expect(answers).toEqual([
      ['q1', 'typed for Password: '],
      ['q2', null],
      ['q3', null],
    ]);
  });

  it('returns exit 1 without running when the folder cannot be rendered', async () => {
    const { r, executed } = runner();
    const result = await r.run({ terminalId: 't', renderCwd: () => null, cwd: 'C:', program: 'git' });
    expect(result).toMatchObject({ stdout: '', stderr: '', exitCode: 1 });
    expect(executed).toEqual([]);
  });

  it('turns an io failure into a result and passes other failures on', async () => {
    const io = runner(async () => Promise.reject(new HostError('io', 'no such folder')));
    expect(await io.r.run({ terminalId: 't', renderCwd: (c) => c, cwd: '/', program: 'x' })).toMatchObject({
      stderr: 'no such folder',
      exitCode: 1,
    });
    const other = runner(async () => Promise.reject(new HostError('sessionNotFound', 'gone')));
    await expect(other.r.run({ terminalId: 't', renderCwd: (c) => c, cwd: '/', program: 'x' })).rejects.toThrow('gone');
  });

  it('answers a rejection true without handlers, an unknown session and a failing handler null', async () => {
    const { r, answers } = runner(() => new Promise(() => undefined));
    void r.run({
      terminalId: 't',
      renderCwd: (c) => c,
      cwd: '/',
      program: 'git',
      answers: { prompt: async () => Promise.reject(new Error('boom')) },
    });
    await r.relay(q('credential_rejected', { origin: 'http://h' }, 'nobody', 'a'));
    await r.relay(q('prompt', { text: 'x' }, 'nobody', 'b'));
    await r.relay(q('prompt', { text: 'x' }, 's1', 'c'));
    expect(answers).toEqual([
      ['a', true],
      ['b', null],
      ['c', null],
    ]);
  });

  it('sends nothing for a withdrawn question and aborts its handler', async () => {
    let signal!: AbortSignal;
    const { r, answers } = runner(() => new Promise(() => undefined));
    void r.run({
      terminalId: 't',
      renderCwd: (c) => c,
      cwd: '/',
      program: 'git',
      answers: {
        prompt: (_t, closed) => {
          signal = closed;
          return new Promise((res) => closed.addEventListener('abort', () => res(null)));
        },
      },
    });
    const relayed = r.relay(q('prompt', { text: 'Username: ' }));
    r.withdraw('q1');
    await relayed;
    expect(signal.aborted).toBe(true);
    expect(answers).toEqual([]);
  });
});
