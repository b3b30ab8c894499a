import { describe, expect, it, vi } from 'vitest';
import { BehaviorSubject } from 'rxjs';
import { EndedRemoteSession, RemoteConnections, RemoteTerminals, remoteSessionLookup } from './remote-terminals';
import { RemoteState, SessionInfo } from '../ports/hosts.port';

const flush = () => new Promise((r) => setTimeout(r, 0));
const state = (status: RemoteState['status']): RemoteState => ({
  status,
  statusShared: true,
  profiles: [],
  way: 'relay',
});
const session = (terminalId: string, color: string | null = null) =>
  ({ terminalId, placement: { workspace: { id: 'w', name: 'W', position: 0, color } } }) as SessionInfo;

describe('RemoteConnections', () => {
  it('drops a read overtaken by a newer one and reports failures', async () => {
    const answers: ((v: Record<string, RemoteState>) => void)[] = [];
    let changed!: () => void;
    const report = vi.fn();
    const store = new RemoteConnections({
      connections: vi
        .fn()
        .mockImplementationOnce(() => new Promise((r) => answers.push(r)))
        .mockImplementationOnce(() => new Promise((r) => answers.push(r)))
        .mockRejectedValueOnce(new Error('no host')),
      onConnectionsChanged: async (h) => {
        changed = h;
        return () => {};
      },
      report,
    });
    void store.start();
    await flush();
    changed();
    answers[1]!({ b: state('connected') });
    answers[0]!({ a: state('connecting') });
    await flush();
    expect([...store.connections$.value.keys()]).toEqual(['b']);
    changed();
    await flush();
    expect(report).toHaveBeenCalledOnce();
  });
});

describe('RemoteTerminals', () => {
  function setUp() {
    const lists = new Map<string, SessionInfo[] | Error>();
    let changed!: (host?: string) => void;
    const sessions = vi.fn(async (host: string) => {
      const l = lists.get(host);
      if (l instanceof Error) throw l;
      return l ?? [];
    });
    const connections$ = new BehaviorSubject<ReadonlyMap<string, RemoteState>>(new Map());
    const store = new RemoteTerminals(
      {
        sessions,
        onSessionsChanged: async (h) => {
          changed = h;
          return () => {};
        },
        machineLabel: (id) => `label ${id}`,
      },
      connections$,
      { spacingMs: 0, retryMs: 60_000 },
    );
    const ended: EndedRemoteSession[] = [];
    store.ended$.subscribe((e) => ended.push(e));
    return { lists, sessions, connections$, store, ended, changed: (h?: string) => changed(h) };
  }

  it('reads connected machines only, finds their terminals and announces the ones that disappear', async () => {
    const { lists, sessions, connections$, store, ended, changed } = setUp();
    await store.start();
    lists.set('m', [session('a', '#f00'), session('b')]);
    connections$.next(
      new Map([
        ['m', state('connected')],
        ['n', state('connecting')],
      ]),
    );
    expect(store.sessions$.value.get('m')).toEqual({ state: 'loading' });
    await flush();
    expect(sessions.mock.calls).toEqual([['m']]);
    expect(store.known('m')).toBe(true);
    expect(remoteSessionLookup(store).find('a')).toMatchObject({
      machineId: 'm',
      machineLabel: 'label m',
      color: '#f00',
    });
    expect(store.hostOf('zz')).toBeUndefined();

    lists.set('m', new Error('timed out'));
    changed('m');
    await flush();
    expect(store.sessions$.value.get('m')).toEqual({ state: 'failed', reason: 'timed out' });
    expect(ended).toEqual([]);

    lists.set('m', [session('b')]);
    changed();
    changed('m');
    await flush();
    expect(ended).toEqual([{ machine: 'm', terminalId: 'a' }]);

    connections$.next(new Map());
    expect(ended).toEqual([
      { machine: 'm', terminalId: 'a' },
      { machine: 'm', terminalId: 'b' },
    ]);
    expect(store.sessions$.value.size).toBe(0);
  });
});
