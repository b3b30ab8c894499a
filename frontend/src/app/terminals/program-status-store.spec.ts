import { describe, expect, it, vi } from 'vitest';
import { BehaviorSubject, Subject } from 'rxjs';
import { ProgramStatusMessage, RemoteState, SessionInfo } from '../ports/hosts.port';
import { RemoteSessions } from './remote-session-reader';
import { ProgramStatuses, ProgramStatusStore } from './program-status-store';

const status = (
  terminalId: string,
  host: string | null,
  state: 'working' | 'done' = 'working',
): ProgramStatusMessage => ({ terminalId, host, records: [{ id: '', state }], running: true, quiet: false });
const session = (terminalId: string) => ({ terminalId }) as SessionInfo;
const connected = (statusShared: boolean): RemoteState => ({
  status: 'connected',
  statusShared,
  profiles: [],
  way: 'direct',
});

function fixture(read: ProgramStatusMessage[] = []) {
  let heard: ((s: ProgramStatusMessage) => void) | null = null;
  let answer: ((list: ProgramStatusMessage[]) => void) | undefined;
  const order: string[] = [];
  const open = new Map<string, { host?: string }>();
  const connections$ = new BehaviorSubject<ReadonlyMap<string, RemoteState>>(new Map());
  const sessions$ = new BehaviorSubject<ReadonlyMap<string, RemoteSessions>>(new Map());
  const removed$ = new Subject<string>();
  const layout$ = new Subject<void>();
  const shareStatus = vi.fn(async () => undefined);
  const store = new ProgramStatusStore(
    {
      listen: async (h) => {
        order.push('listen');
        heard = h;
        return () => {
          heard = null;
        };
      },
      current: () => {
        order.push('read');
        return new Promise((r) => {
          answer = r;
        });
      },
      shareStatus,
      report: vi.fn(),
    },
    { connections$, sessions$, removed$, layoutChanges$: layout$, openHere: (id) => open.get(id) },
  );
  const started = store.start();
  const seen: ProgramStatuses[] = [];
  return {
    store,
    order,
    open,
    connections$,
    sessions$,
    removed$,
    layout$,
    seen,
    shareStatus,
    hear: (s: ProgramStatusMessage) => heard?.(s),
    answerRead: async (list = read) => {
      while (!answer) await Promise.resolve();
      answer(list);
      await started;
    },
    listen: () => store.statuses$.subscribe((m) => seen.push(m)),
    last: () => seen.at(-1)!,
  };
}

describe('ProgramStatusStore', () => {
  it('listens before it reads, and a status heard before the read answered wins', async () => {
    const f = fixture();
    await Promise.resolve();
    f.listen();
    f.hear(status('t1', null, 'done'));
    await f.answerRead([status('t1', null, 'working'), status('t2', null)]);
    expect(f.order).toEqual(['listen', 'read']);
    expect(f.last().get('t1')?.records[0]?.state).toBe('done');
    expect([...f.last().keys()].sort()).toEqual(['t1', 't2']);
  });

  it('publishes only while listened to, and what was published once is quiet', async () => {
    const f = fixture();
    await f.answerRead([status('t1', null)]);
    expect(f.seen).toEqual([]);
    const sub = f.listen();
    expect(f.last().get('t1')?.quiet).toBe(false);
    f.hear(status('t2', null));
    expect(f.last().get('t1')?.quiet).toBe(true);
    expect(f.last().get('t2')?.quiet).toBe(false);
    sub.unsubscribe();
    const count = f.seen.length;
    f.hear(status('t3', null));
    expect(f.seen.length).toBe(count);
  });

  it("shows a paired machine's status once its list holds the terminal, not while open here as a local pane", async () => {
    const f = fixture();
    await f.answerRead([]);
    f.listen();
    f.connections$.next(new Map([['m', connected(true)]]));
    f.hear(status('r1', 'm'));
    expect(f.last().has('r1')).toBe(false);
    f.sessions$.next(new Map([['m', { state: 'loaded', sessions: [session('r1')] } as RemoteSessions]]));
    expect(f.last().has('r1')).toBe(true);
    f.open.set('r1', {});
    f.layout$.next();
    expect(f.last().has('r1')).toBe(false);
    f.open.set('r1', { host: 'm' });
    f.layout$.next();
    expect(f.last().has('r1')).toBe(true);
  });

  it('a machine that does not share keeps only the statuses of terminals open here; a removed terminal goes', async () => {
    const f = fixture();
    await f.answerRead([]);
    f.listen();
    f.sessions$.next(new Map([['m', { state: 'loaded', sessions: [session('r1'), session('r2')] } as RemoteSessions]]));
    f.hear(status('r1', 'm'));
    f.hear(status('r2', 'm'));
    f.hear(status('t1', null));
    f.open.set('r1', { host: 'm' });
    f.connections$.next(new Map([['m', connected(false)]]));
    expect([...f.last().keys()].sort()).toEqual(['r1', 't1']);
    f.removed$.next('r1');
    f.removed$.next('t1');
    expect([...f.last().keys()]).toEqual([]);
  });
});
