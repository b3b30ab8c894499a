import { describe, expect, it, vi } from 'vitest';
import { BehaviorSubject, firstValueFrom } from 'rxjs';
import { HostError } from '../../ports/host-error';
import type { RemoteState, SessionInfo } from '../../ports/hosts.port';
import type { RemoteSessions } from '../../terminals/remote-session-reader';
import { RemotePanelService, type RemotePanelDeps } from './remote-panel.service';

const connected: RemoteState = { status: 'connected', statusShared: true, profiles: ['bash'], way: 'relay' };

function panel(over: Partial<RemotePanelDeps> = {}) {
  const notes: unknown[] = [];
  const deps: RemotePanelDeps = {
    machines$: new BehaviorSubject([{ name: 'office', endpointId: 'm' }]),
    connections$: new BehaviorSubject<ReadonlyMap<string, RemoteState>>(new Map([['m', connected]])),
    sessions$: new BehaviorSubject<ReadonlyMap<string, RemoteSessions>>(
      new Map([['m', { state: 'loaded', sessions: [] }]]),
    ),
    registrations$: new BehaviorSubject([]),
    isOpenHere: () => false,
    localSessions: async () => [],
    onLocalSessionsChanged: async () => () => undefined,
    connect: async () => undefined,
    disconnect: async () => undefined,
    rename: async () => undefined,
    remove: async () => true,
    confirmRemove: async () => true,
    kill: async () => undefined,
    showOf: async () => undefined,
    showHere: async () => undefined,
    startShell: async () => undefined,
    notify: (r) => notes.push([r.type, r.header, r.body]),
    ...over,
  };
  return { p: new RemotePanelService(deps), notes };
}

const fail =
  (code: string, message = 'broke') =>
  async () => {
    throw new HostError(code as never, message);
  };

describe('RemotePanelService actions', () => {
  it.each([
    [
      'a hung-up connect is not shown',
      { connect: fail('hungUp') },
      (p: RemotePanelService) => p.connect('m'),
      null,
      [],
    ],
    [
      'a failed connect is shown and raised',
      { connect: fail('connectFailed', 'no route') },
      (p: RemotePanelService) => p.connect('m'),
      'no route',
      [['error', 'Could not connect to office', 'no route']],
    ],
    [
      'a refused new shell says where to switch it on',
      { startShell: fail('newShellsOff') },
      (p: RemotePanelService) => p.openShell('m', null),
      'New shells are off on office. Switch on feature.remote.new_shells there.',
      [],
    ],
    [
      'ending a shell that is gone already counts as done',
      { kill: fail('sessionNotFound') },
      (p: RemotePanelService) => p.end('m', 't'),
      null,
      [],
    ],
  ] as const)('%s', async (_name, over, act, failure, notes) => {
    const f = panel(over as Partial<RemotePanelDeps>);
    await act(f.p);
    expect(f.p.failure$.value?.message ?? null).toBe(failure);
    expect(f.notes).toEqual(notes);
  });

  it('removing asks first, and warns when the other machine could not be told', async () => {
    const remove = vi.fn(async () => false);
    const declined = panel({ confirmRemove: async () => false, remove });
    await declined.p.removeHost('m');
    expect(remove).not.toHaveBeenCalled();
    const unreachable = panel({ remove, disconnect: fail('notConnected') });
    await unreachable.p.removeHost('m');
    expect(remove).toHaveBeenCalledWith('m');
    expect(unreachable.notes).toEqual([
      ['warning', 'Removed office here only', expect.stringContaining('remove this machine on office too.')],
    ]);
  });
});

describe('RemotePanelService model', () => {
  it("lists a machine's connection and way, and this machine's shells under the machine that opened them", async () => {
    const opened = {
      terminalId: 'l1',
      placement: { directory: '/srv' },
      attached: { to: 'nowhere' },
      openedBy: { byYou: false, machine: 'm' },
    } as SessionInfo;
    const plain = { terminalId: 'l2', placement: null, attached: { to: 'nowhere' }, openedBy: null } as SessionInfo;
    const { p } = panel({ localSessions: async () => [opened, plain] });
    await p.open();
    const model = await firstValueFrom(p.model$);
    expect(model.hosts[0]!.row).toEqual({
      id: 'm',
      name: 'office',
      connection: 'connected',
      way: 'relay',
      profiles: ['bash'],
    });
    expect(model.hosts[0]!.children).toMatchObject([{ kind: 'status', text: 'No shells are running.' }]);
    expect(model.openedBy).toMatchObject([
      {
        label: 'office',
        children: [{ kind: 'heading', text: 'No workspace', children: [{ kind: 'shells', name: '/srv' }] }],
      },
    ]);
    p.close();
    expect(p.failure$.value).toBeNull();
  });
});
