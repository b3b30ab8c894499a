import { describe, expect, it } from 'vitest';
import { BehaviorSubject, Subject } from 'rxjs';
import type { SessionPlacement } from '../ports/hosts.port';
import { PLACEMENT_DELAY_MS, PlacementPublisher } from './placement-publisher';
import type { SessionFact, SessionHost } from './session-host';
import { SessionRegistry } from './session-registry';
import type { Runtime } from './session-runtime';
import { settle } from './testing/output-messages';

// A session as the publisher reads it: runtime, backend and the model's title and directory.
class FakeSession {
  readonly runtime$ = new BehaviorSubject<Runtime>({ status: 'running' });
  readonly facts$ = new Subject<SessionFact>();
  readonly model = { state: { title: '', directory: '' } };
  constructor(readonly backend: { os: string; host?: string | null } = { os: 'linux' }) {}
  get runtime(): Runtime {
    return this.runtime$.value;
  }
  title(t: string): void {
    this.model.state.title = t;
    this.facts$.next({ type: 'titleChanged', title: t });
  }
}

function setup(fail = () => false) {
  let now = 0;
  const due = new Map<number, { at: number; fn: () => void }>();
  let next = 1;
  const timers = {
    setTimer: (fn: () => void, ms: number) => {
      due.set(next, { at: now + ms, fn });
      return next++;
    },
    clearTimer: (h: unknown) => void due.delete(h as number),
  };
  const advance = (ms: number) => {
    now += ms;
    for (const [id, t] of [...due])
      if (t.at <= now) {
        due.delete(id);
        t.fn();
      }
  };
  const registry = new SessionRegistry();
  const sent: { host: string | null; terminalId: string; placement: SessionPlacement }[] = [];
  const layout = {
    changes$: new Subject<void>(),
    resolve: () => ({
      workspace: { id: 'WS-DEFAULT', name: 'Default', position: 0, color: null },
      tab: { id: 'T1', title: 'one', position: 0 },
      splits: [{ direction: 'horizontal' as const, ratio: 0.5, second: true }],
    }),
  };
  const publisher = new PlacementPublisher({
    registry,
    timers,
    layout,
    place: (host, terminalId, placement) => {
      sent.push({ host, terminalId, placement: JSON.parse(JSON.stringify(placement)) });
      return fail() ? Promise.reject(new Error('no host')) : Promise.resolve();
    },
  });
  const add = (id: string, session = new FakeSession()) => {
    registry.register(id, { shell_type: 'Bash', path: null }, session as unknown as SessionHost);
    return session;
  };
  return { registry, sent, publisher, advance, add, layout };
}

describe('the placement publisher', () => {
  it('sends one placement 250 ms after a burst of 100 title changes, with the layout on this machine', () => {
    const s = setup();
    const a = s.add('TE1');
    for (let i = 1; i <= 100; i++) {
      a.title(`title ${i}`);
      s.advance(PLACEMENT_DELAY_MS - 1);
    }
    expect(s.sent).toEqual([]);
    s.advance(1);
    expect(s.sent).toEqual([
      {
        host: null,
        terminalId: 'TE1',
        placement: {
          title: 'title 100',
          workspace: { id: 'WS-DEFAULT', name: 'Default', position: 0, color: null },
          tab: { id: 'T1', title: 'one', position: 0 },
          splits: [{ direction: 'horizontal', ratio: 0.5, second: true }],
        },
      },
    ]);
  });

  it('does not send an unchanged placement again, and skips terminals that are not running', () => {
    const s = setup();
    const a = s.add('TE1');
    const b = s.add('TE2');
    b.runtime$.next({ status: 'failed', reason: 'x' });
    s.advance(PLACEMENT_DELAY_MS);
    a.title('same');
    s.advance(PLACEMENT_DELAY_MS);
    s.layout.changes$.next();
    s.advance(PLACEMENT_DELAY_MS);
    expect(s.sent.map((x) => `${x.terminalId} ${x.placement.title}`)).toEqual(['TE1 ', 'TE1 same']);
  });

  it('sends a failed placement again at the next change', async () => {
    let failing = true;
    const s = setup(() => failing);
    const a = s.add('TE1');
    a.title('t');
    s.advance(PLACEMENT_DELAY_MS);
    await settle();
    failing = false;
    s.layout.changes$.next();
    s.advance(PLACEMENT_DELAY_MS);
    await settle();
    s.layout.changes$.next();
    s.advance(PLACEMENT_DELAY_MS);
    expect(s.sent.map((x) => x.placement.title)).toEqual(['t', 't']);
  });

  it("a paired machine's terminal is sent only when opened here, without layout", () => {
    const s = setup();
    s.add('TE9', new FakeSession({ os: 'windows', host: 'peer' }));
    s.advance(PLACEMENT_DELAY_MS);
    expect(s.sent).toEqual([]);
    const opened = new PlacementPublisher({
      registry: s.registry,
      place: async (host, terminalId, placement) => void s.sent.push({ host, terminalId, placement }),
      openedHere: (host, id) => host === 'peer' && id === 'TE9',
      timers: {
        setTimer: (fn) => {
          fn();
          return 0;
        },
        clearTimer: () => {},
      },
    });
    s.registry.register(
      'TE9',
      { shell_type: 'Bash', path: null },
      new FakeSession({ os: 'windows', host: 'peer' }) as unknown as SessionHost,
    );
    expect(s.sent.filter((x) => x.host === 'peer')[0]).toEqual({
      host: 'peer',
      terminalId: 'TE9',
      placement: { title: '', splits: [] },
    });
    opened.dispose();
  });
});
