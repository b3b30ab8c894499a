import { describe, expect, it } from 'vitest';
import { Subject } from 'rxjs';
import { HostError } from '../ports/host-error';
import type { SessionInfo } from '../ports/hosts.port';
import type { ShellProfile } from '../ports/pty.port';
import { SESSION_TOKEN_VARIABLE } from '../ports/native';
import type { SessionFact } from '../terminals/session-host';
import type { Runtime } from '../terminals/session-runtime';
import type { OpenHow } from '../terminals/session-scopes';
import type { WaitingState } from '../terminals/waiting-panes';
import { PaneSessions, type PaneScope, type RemoteBackend } from './pane-sessions';

const PROFILES: Record<string, ShellProfile> = {
  bash: { shell_type: 'Bash', path: '/bin/bash', args: [], enable_shell_integration: true, working_dir: '/home' },
  zsh: { shell_type: 'ZSH', path: '/bin/zsh', args: [], enable_shell_integration: true },
};

class Scope implements PaneScope {
  readonly facts = new Subject<SessionFact>();
  readonly session: {
    runtime: Runtime;
    facts$: Subject<SessionFact>;
    model: { sessionToken: string | null };
    failStart(e: unknown): void;
  };
  closed: boolean | undefined;
  failed: unknown;
  constructor(
    readonly terminalId: string,
    readonly how: OpenHow,
    readonly remote?: RemoteBackend,
  ) {
    const failStart = (e: unknown) => {
      this.failed = e;
    };
    this.session = { runtime: { status: 'starting' }, facts$: this.facts, model: { sessionToken: null }, failStart };
  }
}

const info = (
  terminalId: string,
  attached: SessionInfo['attached'],
  extra: Partial<SessionInfo> = {},
): SessionInfo => ({
  terminalId,
  placement: null,
  size: { cols: 80, rows: 24 },
  openedBy: null,
  version: 1,
  attached,
  profile: { ...PROFILES['zsh']!, env: { [SESSION_TOKEN_VARIABLE]: 'tok' } },
  ...extra,
});

const ELSEWHERE = { to: 'otherClient', by: { name: 'laptop' }, owner: false } as const;

// Sessions opened through recording scopes; the host's answers to `host_session` come from `answers`,
// those to `host_connect` from `connects` (a machine that answers nothing while it is empty).
function sessions(found: SessionInfo[] = [], answers: (SessionInfo | Error)[] = [], connects: (string | Error)[] = []) {
  const opened: Scope[] = [];
  const waits: {
    terminalId: string;
    states: WaitingState['status'][];
    element: { parentElement: unknown };
    destroyed: boolean;
  }[] = [];
  const removed: string[] = [];
  const connected: string[] = [];
  const views: { scope: Scope; element: { parentElement: unknown }; destroyed: boolean }[] = [];
  const reports: unknown[] = [];
  const claims = new Map(found.map((s) => [s.terminalId, s]));
  const s = new PaneSessions<Scope>({
    open: (id, how, remote) => {
      const scope = new Scope(id, how, remote);
      opened.push(scope);
      return scope;
    },
    close: (_id, scope, endsShell) => {
      scope.closed = endsShell;
    },
    createView: (scope) => {
      const element = { parentElement: null as unknown };
      const view = {
        scope,
        element,
        destroyed: false,
        destroy: () => {
          view.destroyed = true;
        },
      };
      views.push(view);
      return view as never;
    },
    profile: async (name) => PROFILES[name ?? 'bash'] ?? PROFILES['bash']!,
    claim: (id) => {
      const c = claims.get(id);
      claims.delete(id);
      return c;
    },
    session: async () => {
      const next = answers.shift();
      if (!next) throw new Error('no answer');
      if (next instanceof Error) throw next;
      return next;
    },
    connect: (host) => {
      connected.push(host);
      const next = connects.shift();
      if (next === undefined) return new Promise(() => undefined);
      return next instanceof Error ? Promise.reject(next) : Promise.resolve({ os: next });
    },
    waitingView: (terminalId) => {
      const w = {
        terminalId,
        states: [] as WaitingState['status'][],
        element: { parentElement: null as unknown },
        destroyed: false,
      };
      waits.push(w);
      return {
        element: w.element as never,
        update: (state) => w.states.push(state.status),
        destroy: () => {
          w.destroyed = true;
        },
      };
    },
    removed: (id) => removed.push(id),
    report: (error, options) => reports.push([error, options]),
  });
  return { s, opened, views, reports, waits, removed, connected };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const kinds = (opened: Scope[]) => opened.map((o) => o.how.kind);

describe('opening a pane', () => {
  it("spawns the pane's profile in its folder when no shell runs for it", async () => {
    const { s, opened } = sessions();
    s.ensureSession({ terminalId: 't1', shellName: 'zsh', workingDir: '/srv' });
    s.ensureSession({ terminalId: 't2' });
    s.ensureSession({ terminalId: 't1' });
    s.ensureSession({});
    s.ensureSession({ terminalId: 'r1', host: 'peer' });
    await settle();
    expect(opened.map((o) => [o.terminalId, o.how])).toEqual([
      ['t1', { kind: 'spawn', profile: { ...PROFILES['zsh'], working_dir: '/srv' } }],
      ['t2', { kind: 'spawn', profile: PROFILES['bash'] }],
    ]);
  });

  it.each([
    ['attached nowhere', { to: 'nowhere' }, false, [], ['showRunning']],
    ['shown in this window (before a reload)', { to: 'thisClient', here: true }, false, [], ['showRunning']],
    [
      'shown in another window of this instance',
      { to: 'thisClient', here: false },
      false,
      ['elsewhere'],
      ['shownElsewhere', 'shownElsewhere'],
    ],
    ['shown elsewhere, marked to take over', ELSEWHERE, true, [], ['showRunning']],
    ['shown elsewhere and still there', ELSEWHERE, false, ['elsewhere'], ['shownElsewhere', 'shownElsewhere']],
    ['shown elsewhere, let go meanwhile', ELSEWHERE, false, ['nowhere'], ['shownElsewhere', 'showRunning']],
  ] as const)('a shell found running at start, %s', async (_name, attached, takeOver, later, expected) => {
    const answers = later.map((a) => info('t1', a === 'nowhere' ? { to: 'nowhere' } : ELSEWHERE));
    const { here, ...place } = attached as SessionInfo['attached'] & { here?: boolean };
    const { s, opened } = sessions(
      [info('t1', place as SessionInfo['attached'], { shownInThisWindow: here ?? false })],
      answers,
    );
    if (takeOver) s.takeOverWhenOpened('t1');
    s.ensureSession({ terminalId: 't1', shellName: 'bash', workingDir: '/srv' });
    await settle();
    expect(kinds(opened)).toEqual(expected);
    const first = opened[0]!.how;
    // the running shell's type, the pane's folder, integration by the running shell's token
    expect(first.profile).toMatchObject({
      shell_type: 'ZSH',
      path: '/bin/bash',
      working_dir: '/srv',
      enable_shell_integration: true,
    });
    if (first.kind === 'showRunning') expect(first.token).toBe('tok');
    if (first.kind === 'shownElsewhere') expect(first.by).toEqual(place.to === 'otherClient' ? { name: 'laptop' } : {});
    // only the last one is still open
    expect(opened.slice(0, -1).every((o) => o.closed === false)).toBe(true);
    expect(opened.at(-1)!.closed).toBeUndefined();
  });

  it('a claimed shell is claimed once: the next pane with that id (after a destroy) spawns', async () => {
    const { s, opened } = sessions([info('t1', { to: 'nowhere' })]);
    s.ensureSession({ terminalId: 't1' });
    await settle();
    s.destroy('t1');
    s.ensureSession({ terminalId: 't1' });
    await settle();
    expect(kinds(opened)).toEqual(['showRunning', 'spawn']);
    expect(opened[0]!.closed).toBe(true);
  });
});

describe("reopening on the session's facts", () => {
  async function open(answers: (SessionInfo | Error)[] = []) {
    const w = sessions([], answers);
    w.s.ensureSession({ terminalId: 't1', shellName: 'zsh' });
    await settle();
    return { ...w, first: w.opened[0]! };
  }

  it('a shell that is gone is spawned again under the same id, into the same dock', async () => {
    const { s, opened, views, first } = await open();
    const dock = {
      appendChild: (el: { parentElement: unknown }) => {
        el.parentElement = dock;
      },
    };
    s.mount('t1', dock as never);
    first.facts.next({ type: 'shellGone' });
    await settle();
    expect(kinds(opened)).toEqual(['spawn', 'spawn']);
    expect(first.closed).toBe(false);
    expect(views.map((v) => [v.scope.terminalId, v.destroyed, v.element.parentElement === dock])).toEqual([
      ['t1', true, true],
      ['t1', false, true],
    ]);
  });

  it('a shell that already runs while starting is shown running; not once the session started', async () => {
    const { opened, first } = await open([info('t1', { to: 'nowhere' })]);
    first.session.runtime = { status: 'running' };
    first.facts.next({ type: 'shellAlreadyRuns' });
    await settle();
    expect(kinds(opened)).toEqual(['spawn']);
    first.session.runtime = { status: 'starting' };
    first.facts.next({ type: 'shellAlreadyRuns' });
    await settle();
    expect(kinds(opened)).toEqual(['spawn', 'showRunning']);
  });

  it('handed back or taken back: shown running only while another window has it', async () => {
    const { s, opened, first } = await open([info('t1', { to: 'nowhere' }), info('t1', ELSEWHERE)]);
    s.takeBack('t1', true);
    await settle();
    expect(kinds(opened)).toEqual(['spawn']);
    first.session.runtime = { status: 'takenOver', takenBy: {} };
    first.facts.next({ type: 'handedBack' });
    await settle();
    const second = opened[1]!;
    second.session.runtime = { status: 'takenOver', takenBy: {} };
    // "Take over" shows it here even while the other window still has it
    s.takeBack('t1', true);
    await settle();
    expect(kinds(opened)).toEqual(['spawn', 'showRunning', 'showRunning']);
  });

  it('a failed look-up: gone spawns anew, other errors fail a start or are reported', async () => {
    const gone = new HostError('sessionNotFound', 'no such session');
    const broken = new HostError('io', 'pipe broke');
    const { opened, first, reports } = await open([gone, broken, broken]);
    first.facts.next({ type: 'shellAlreadyRuns' });
    await settle();
    const second = opened[1]!;
    expect(second.how.kind).toBe('spawn');
    second.facts.next({ type: 'shellAlreadyRuns' });
    await settle();
    expect(second.failed).toBe(broken);
    second.session.runtime = { status: 'takenOver', takenBy: {} };
    second.facts.next({ type: 'handedBack' });
    await settle();
    expect(reports).toEqual([
      [
        broken,
        {
          source: 'PaneSessionManager',
          notify: true,
          context: { operation: 'reopenShowingRunning', terminalId: 't1' },
        },
      ],
    ]);
    expect(opened).toHaveLength(2);
  });
});

describe('mounting and destroying', () => {
  it('makes the view once and moves it to the next dock', async () => {
    const { s, views } = sessions();
    const dock = () => {
      const d = {
        appendChild: (el: { parentElement: unknown }) => {
          el.parentElement = d;
        },
      };
      return d;
    };
    const a = dock();
    const b = dock();
    s.mount('t1', a as never);
    s.ensureSession({ terminalId: 't1' });
    await settle();
    s.mount('t1', b as never);
    expect(views).toHaveLength(1);
    expect(views[0]!.element.parentElement).toBe(b);
  });

  it('ends the shell once; a second destroy and one for an unknown id do nothing', async () => {
    const { s, opened, views } = sessions();
    s.ensureSession({ terminalId: 't1' });
    await settle();
    s.mount('t1', { appendChild: () => undefined } as never);
    s.destroy('t1');
    s.destroy('t1');
    s.destroy('nope');
    expect(opened[0]!.closed).toBe(true);
    expect(views[0]!.destroyed).toBe(true);
    expect(s.has('t1')).toBe(false);
  });

  it('a pane destroyed before its shell opened starts none', async () => {
    const { s, opened } = sessions();
    s.ensureSession({ terminalId: 't1' });
    s.destroy('t1');
    await settle();
    expect(opened).toHaveLength(0);
  });
});

describe('panes of a paired machine', () => {
  const dock = () => {
    const d = {
      appendChild: (el: { parentElement: unknown }) => {
        el.parentElement = d;
      },
    };
    return d;
  };

  it("waits for the machine, then shows the shell found there with the machine's system", async () => {
    const { s, opened, waits, connected } = sessions([], [info('r1', { to: 'nowhere' })], ['Windows']);
    const d = dock();
    s.takeOverWhenOpened('r1');
    s.ensureSession({ terminalId: 'r1', host: 'peer', shellName: 'bash' });
    s.mount('r1', d as never);
    expect(waits[0]!.element.parentElement).toBe(d);
    await settle();
    expect(connected).toEqual(['peer']);
    expect(waits[0]).toMatchObject({ states: ['connecting', 'lookingForShell'], destroyed: true });
    expect(opened.map((o) => [o.how.kind, o.remote])).toEqual([['showRunning', { host: 'peer', os: 'Windows' }]]);
  });

  it('a machine that cannot be reached leaves the pane waiting, nothing is spawned in its place', async () => {
    const { s, opened, waits, removed } = sessions([], [], [new HostError('connectFailed', 'no route')]);
    s.ensureSession({ terminalId: 'r1', host: 'peer' });
    await settle();
    expect(opened).toEqual([]);
    expect(waits[0]!.states).toEqual(['connecting', 'connectFailed']);
    s.destroy('r1');
    expect(waits[0]!.destroyed).toBe(true);
    // no session was open here: the pane's end is still announced
    expect(removed).toEqual(['r1']);
  });

  async function openRemote(answers: (SessionInfo | Error)[], connects: (string | Error)[]) {
    const w = sessions([], [info('r1', { to: 'nowhere' }), ...answers], ['Linux', ...connects]);
    w.s.ensureSession({ terminalId: 'r1', host: 'peer' });
    w.s.mount('r1', dock() as never);
    await settle();
    return { ...w, first: w.opened[0]! };
  }

  it('a shell gone there closes the session without ending it and says so; destroying announces the end', async () => {
    const { s, opened, waits, removed, first } = await openRemote([], []);
    first.facts.next({ type: 'shellGone' });
    await settle();
    expect(first.closed).toBe(false);
    expect(opened).toHaveLength(1);
    expect(waits.at(-1)!.states).toEqual(['shellGone']);
    s.destroy('r1');
    expect(removed).toEqual(['r1']);
  });

  it('a lost connection waits for the machine again and shows the shell once it is back', async () => {
    const { opened, waits, connected, first } = await openRemote([info('r1', { to: 'nowhere' })], ['Linux']);
    first.facts.next({ type: 'exited', exit: { kind: 'connectionLost' } });
    await settle();
    expect(first.closed).toBe(false);
    expect(connected).toEqual(['peer', 'peer']);
    expect(waits.at(-1)!.states).toEqual(['connecting', 'lookingForShell']);
    expect(kinds(opened)).toEqual(['showRunning', 'showRunning']);
  });

  it('"Take over" while the machine is not connected waits, then takes the shell over when it is found', async () => {
    const elsewhere = info('r1', ELSEWHERE);
    const { s, opened, first } = await openRemote(
      [new HostError('notConnected', 'not connected'), elsewhere],
      ['Linux'],
    );
    first.session.runtime = { status: 'takenOver', takenBy: {} };
    s.takeBack('r1', true);
    await settle();
    expect(first.closed).toBe(false);
    // the forced take-over was remembered for the open after waiting
    expect(kinds(opened)).toEqual(['showRunning', 'showRunning']);
  });
});

describe('taking back twice', () => {
  it('two "Take over"s while the first still reads open the pane once', async () => {
    const { s, opened } = sessions([], [info('t1', { to: 'nowhere' }), info('t1', ELSEWHERE), info('t1', ELSEWHERE)]);
    s.ensureSession({ terminalId: 't1' });
    await settle();
    opened[0]!.session.runtime = { status: 'takenOver', takenBy: {} };
    s.takeBack('t1', true);
    s.takeBack('t1', true);
    await settle();
    expect(kinds(opened)).toEqual(['spawn', 'showRunning']);
  });
});
