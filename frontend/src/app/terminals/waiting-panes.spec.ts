import { describe, expect, it, vi } from 'vitest';
import { retryLabel, waitingText, WaitingPanes, WaitingPorts, WaitingState } from './waiting-panes';
import { HostError } from '../ports/host-error';
import { HostInfo, SessionInfo } from '../ports/hosts.port';

interface Call<T> {
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}

function fakePorts() {
  const connects: Call<HostInfo>[] = [];
  const sessions: Call<SessionInfo>[] = [];
  const ports: WaitingPorts = {
    connect: vi.fn(() => new Promise<HostInfo>((resolve, reject) => connects.push({ resolve, reject }))),
    session: vi.fn(() => new Promise<SessionInfo>((resolve, reject) => sessions.push({ resolve, reject }))),
  };
  return { ports, connects, sessions };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const session = { terminalId: 't' } as SessionInfo;

describe('WaitingPanes', () => {
  it('connects, looks for the shell and hands it over with the machine’s os', async () => {
    const { ports, connects, sessions } = fakePorts();
    const states: (WaitingState | null)[] = [];
    const panes = new WaitingPanes(ports, (_id, s) => states.push(s));
    const found = vi.fn();
    panes.wait({ terminalId: 't', host: 'm' }, found);
    panes.wait({ terminalId: 't', host: 'm' }, found);
    expect(ports.connect).toHaveBeenCalledTimes(1);
    connects[0]!.resolve({ os: 'linux' });
    await flush();
    expect(ports.session).toHaveBeenCalledWith('m', 't');
    sessions[0]!.resolve(session);
    await flush();
    expect(found).toHaveBeenCalledWith(session, 'linux');
    expect(panes.isWaiting('t')).toBe(false);
    expect(states.map((s) => s?.status ?? null)).toEqual(['connecting', 'lookingForShell', null]);
  });

  it('ignores the answer of an overtaken attempt and reconnects a failed pane when its machine connects', async () => {
    const { ports, connects, sessions } = fakePorts();
    const panes = new WaitingPanes(ports, () => {});
    const found = vi.fn();
    panes.wait({ terminalId: 't', host: 'm' }, found);
    connects[0]!.reject(new HostError('connectFailed', 'no route'));
    await flush();
    expect(panes.stateOf('t')).toEqual({
      status: 'connectFailed',
      failure: expect.objectContaining({ message: 'no route' }),
    });
    panes.machineConnected('other');
    expect(ports.connect).toHaveBeenCalledTimes(1);
    panes.machineConnected('m');
    panes.retry('t');
    expect(ports.connect).toHaveBeenCalledTimes(2);
    connects[1]!.resolve({ os: 'linux' });
    await flush();
    expect(panes.stateOf('t')).toEqual({ status: 'lookingForShell' });
    sessions[0]!.reject(new HostError('notConnected', 'gone'));
    await flush();
    expect(panes.stateOf('t')).toEqual({ status: 'connecting' });
    expect(ports.connect).toHaveBeenCalledTimes(3);
    connects[2]!.resolve({ os: 'linux' });
    await flush();
    // The shell is reported gone while the lookup still runs: its late answer opens nothing.
    panes.showGone({ terminalId: 't', host: 'm' });
    sessions[1]!.resolve(session);
    await flush();
    expect(found).not.toHaveBeenCalled();
    expect(panes.stateOf('t')).toEqual({ status: 'shellGone' });
    panes.retry('t');
    expect(ports.connect).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['sessionNotFound', { status: 'shellGone' }],
    ['unknown', { status: 'noAnswer', message: 'odd' }],
  ] as const)('a lookup failing with %s', async (code, state) => {
    const { ports, connects, sessions } = fakePorts();
    const panes = new WaitingPanes(ports, () => {});
    panes.wait({ terminalId: 't', host: 'm' }, vi.fn());
    connects[0]!.resolve({ os: 'linux' });
    await flush();
    sessions[0]!.reject(new HostError(code, 'odd'));
    await flush();
    expect(panes.stateOf('t')).toEqual(state);
  });

  it('connects again after pairing is switched on only for panes refused with pairingOff', async () => {
    const { ports, connects } = fakePorts();
    const panes = new WaitingPanes(ports, () => {});
    panes.wait({ terminalId: 'a', host: 'm' }, vi.fn());
    panes.wait({ terminalId: 'b', host: 'm' }, vi.fn());
    connects[0]!.reject(new HostError('pairingOff', 'off'));
    connects[1]!.reject(new HostError('notPaired', 'no'));
    await flush();
    panes.pairingSwitchedOn();
    expect(ports.connect).toHaveBeenCalledTimes(3);
    expect(panes.stateOf('a')).toEqual({ status: 'connecting' });
  });
});

describe('waiting pane texts', () => {
  it.each([
    [{ status: 'connecting' }, 'Connecting to B…', null, null],
    [{ status: 'lookingForShell' }, 'Looking for the shell on B…', null, null],
    [{ status: 'connectFailed', failure: new HostError('hungUp', 'x') }, 'Not connected to B', null, 'Connect'],
    [
      { status: 'connectFailed', failure: new HostError('connectFailed', 'timed out') },
      'Could not connect to B',
      'timed out',
      'Retry',
    ],
    [
      { status: 'connectFailed', failure: new HostError('notPaired', 'not paired') },
      'Could not connect to B',
      'not paired',
      null,
    ],
    [{ status: 'noAnswer', message: 'odd' }, 'B did not say whether the shell runs', 'odd', 'Retry'],
    [{ status: 'shellGone' }, 'The shell no longer runs on B', null, null],
  ] as [WaitingState, string, string | null, string | null][])('%o', (state, title, reason, retry) => {
    expect(waitingText(state, 'B')).toEqual({ title, reason });
    expect(retryLabel(state)).toBe(retry);
  });
});
