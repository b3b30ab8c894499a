import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { SequenceParserWidget, registerFullScreenDetector } from './output/program-sequences.js';
import { Subject } from 'rxjs';
import { Terminal } from '@xterm/headless';
import { FakeNative } from '../ports/testing/fake-native';
import { PtyPort, ShellProfile, TerminalExit } from '../ports/pty.port';
import type { ConfigTree } from '../config/config-tree';
import {
  ErrorReportRuntime,
  ExceptionReport,
  LogOnlyReportRuntime,
  WarningReport,
  setErrorReportRuntime,
} from '../ground/error-report';
import type { RendererFitAddon } from './renderer';
import { HANDSHAKE_WAIT_MS, HandlerFactory, SessionFact, SessionHost, SessionWidget } from './session-host';
import { Runtime, RuntimeEvent, nextRuntime } from './session-runtime';
import { outputMessage, settle } from './testing/output-messages';

const ID = 'TE1';
const BASH: ShellProfile = { shell_type: 'Bash', path: '/bin/bash', enable_shell_integration: true };

// Timers the test runs by hand.
class ManualTimers {
  now = 0;
  private next = 1;
  private readonly due = new Map<number, { at: number; fn: () => void }>();
  setTimer = (fn: () => void, ms: number) => {
    const id = this.next++;
    this.due.set(id, { at: this.now + ms, fn });
    return id;
  };
  clearTimer = (h: unknown) => void this.due.delete(h as number);
  advance(ms: number): void {
    this.now += ms;
    for (const [id, t] of [...this.due]) {
      if (t.at <= this.now) {
        this.due.delete(id);
        t.fn();
      }
    }
  }
}

class Reports implements ErrorReportRuntime {
  exceptions: ExceptionReport[] = [];
  warnings: WarningReport[] = [];
  reportException(r: ExceptionReport) {
    this.exceptions.push(r);
  }
  reportWarning(r: WarningReport) {
    this.warnings.push(r);
  }
}

// Just enough of an element for the session host's own block and the pane it sits in.
class FakeElement {
  className = '';
  style: Record<string, string> = {};
  parentElement: FakeElement | null = null;
  clientWidth = 800;
  clientHeight = 600;
  appendChild(child: FakeElement): void {
    child.parentElement = this;
  }
  remove(): void {
    this.parentElement = null;
  }
}

const fakeFit = (): RendererFitAddon => ({
  activate: () => {},
  dispose: () => {},
  fit: () => {},
  proposeDimensions: () => undefined,
});

function setup(
  profile: ShellProfile = BASH,
  host: string | null = null,
  config: ConfigTree = {},
  handlers?: HandlerFactory,
) {
  const native = new FakeNative()
    .on('pty_spawn', () => ({ shellProcessId: 1 }))
    .on('pty_attach', () => ({ version: 0 }));
  const timers = new ManualTimers();
  const frames: (() => void)[] = [];
  const config$ = new Subject<ConfigTree>();
  const session = new SessionHost(
    {
      pty: new PtyPort(native),
      processes: {
        getProcessTreeByTerminalId: (id) => native.invoke('pty_get_process_tree_by_terminal_id', { terminalId: id }),
        terminateProcess: (id, pid) => native.invoke('pty_terminate_process', { terminalId: id, processId: pid }),
        terminateForegroundJob: (id) => native.invoke('pty_terminate_foreground_job', { terminalId: id }),
      },
      config$,
      currentConfig: () => config,
      renderer: {
        createWidget: (o) =>
          new Terminal({ cols: 80, rows: 24, allowProposedApi: true, ...o }) as unknown as SessionWidget,
        createFit: fakeFit,
      },
      timers,
      handlers,
      document: { createElement: () => new FakeElement() } as unknown as Document,
      restoreSchedule: {
        requestFrame: (fn) => {
          frames.push(fn);
          return frames.length;
        },
        cancelFrame: () => {},
        setTimer: timers.setTimer,
        clearTimer: timers.clearTimer,
      },
      resize: {
        observe: () => ({ disconnect: () => {} }),
        requestFrame: () => 0,
        cancelFrame: () => {},
        setTimer: timers.setTimer,
        clearTimer: timers.clearTimer,
      },
    },
    { os: 'linux', host },
  );
  const facts: SessionFact[] = [];
  const runtimes: Runtime[] = [];
  session.facts$.subscribe((f) => {
    if (f.type !== 'outputReceived') facts.push(f);
  });
  session.runtime$.subscribe((r) => runtimes.push(r));
  session.initialize(ID, profile);
  return { native, timers, session, facts, runtimes, config$, frames };
}

let reports: Reports;
beforeEach(() => {
  reports = new Reports();
  setErrorReportRuntime(reports);
});
afterEach(() => setErrorReportRuntime(new LogOnlyReportRuntime(null)));

const hostError =
  (code: string, message = `${code} happened`) =>
  () => {
    throw { code, message };
  };
const status = (s: { session: SessionHost }) => s.session.runtime.status;

describe('the runtime table', () => {
  const by = { name: 'other' };
  const exit = (kind: TerminalExit['kind']): TerminalExit =>
    (kind === 'exited' ? { kind, code: 0 } : { kind }) as TerminalExit;
  it.each<[string, Runtime, RuntimeEvent, Runtime['status'] | null]>([
    ['start', { status: 'allocated' }, { kind: 'start' }, 'starting'],
    ['start twice', { status: 'starting' }, { kind: 'start' }, null],
    ['shown elsewhere', { status: 'allocated' }, { kind: 'startShownElsewhere', by }, 'takenOver'],
    ['started', { status: 'starting' }, { kind: 'started' }, 'running'],
    ['start failed', { status: 'starting' }, { kind: 'startFailed', reason: 'x' }, 'failed'],
    ['a failure once running', { status: 'running' }, { kind: 'startFailed', reason: 'x' }, null],
    ['connection gone while starting', { status: 'starting' }, { kind: 'connectionGone' }, 'exited'],
    ['taken over while running', { status: 'running' }, { kind: 'takenOver', by }, 'takenOver'],
    ['taken over after an exit', { status: 'exited', exit: exit('exited') }, { kind: 'takenOver', by }, null],
    ['exit while taken over', { status: 'takenOver', takenBy: by }, { kind: 'exit', exit: exit('hungUp') }, 'exited'],
    ['exit while closing', { status: 'closing' }, { kind: 'exit', exit: exit('hungUp') }, null],
    [
      'retry after killedByAnotherClient',
      { status: 'exited', exit: exit('killedByAnotherClient') },
      { kind: 'retry' },
      'starting',
    ],
    ['retry after connectionLost', { status: 'exited', exit: exit('connectionLost') }, { kind: 'retry' }, 'starting'],
    ['no retry after the shell exited', { status: 'exited', exit: exit('exited') }, { kind: 'retry' }, null],
    ['retry after a failure', { status: 'failed', reason: 'x' }, { kind: 'retry' }, 'starting'],
    ['no retry while running', { status: 'running' }, { kind: 'retry' }, null],
    ['close', { status: 'running' }, { kind: 'close' }, 'closing'],
    ['close while closing', { status: 'closing' }, { kind: 'close' }, null],
    ['closed', { status: 'closing' }, { kind: 'closed' }, 'closed'],
  ])('%s', (_name, from, event, to) => {
    expect(nextRuntime(from, event)?.status ?? null).toBe(to);
  });
});

describe('starting', () => {
  it('spawns with a fresh 32-digit token in the profile and enters running', async () => {
    const s = setup();
    s.session.start();
    await settle();
    const profile = s.native.called('pty_spawn')[0]!['options'] as {
      profile: ShellProfile;
      integration_version: string;
    };
    const token = profile.profile.env!['ZELTO_SESSION_TOKEN']!;
    expect(token).toMatch(/^[0-9a-f]{32}$/);
    expect(s.session.model.sessionToken).toBe(token);
    expect(profile.integration_version).toBe('1.4.0');
    expect(s.runtimes.map((r) => r.status)).toEqual(['allocated', 'starting', 'running']);
  });

  it('dropped paths are typed rendered for the shell and joined by a blank; unrenderable ones are left out', async () => {
    const s = setup();
    s.session.start();
    await settle();
    s.session.insertPaths(['/tmp/my file.txt', '/tmp/bad\nname', '/tmp/b']);
    s.session.insertPaths(['/only\u0007bell']);
    await settle();
    expect(s.native.called('pty_write').map((a) => a['data'])).toEqual(["'/tmp/my file.txt' /tmp/b"]);
  });

  it('a shell shown running is attached with its own token', async () => {
    const s = setup();
    s.session.showRunning('ab'.repeat(16));
    s.session.start();
    await settle();
    expect(s.native.called('pty_spawn')).toHaveLength(0);
    expect(s.native.called('pty_attach')[0]!['terminalId']).toBe(ID);
    expect(s.session.model.sessionToken).toBe('ab'.repeat(16));
    expect(status(s)).toBe('running');
  });

  it('refuses a profile without a shell type and a start before initialize', () => {
    const s = setup();
    expect(() => s.session.initialize(ID, { path: '/bin/sh' } as ShellProfile)).toThrow(
      'Shell profile must define a shell type.',
    );
    const raw = new SessionHost({} as never, { os: 'linux' });
    expect(() => raw.start()).toThrow('SessionHost must be initialized before start');
    expect(() => raw.attach({} as HTMLElement)).toThrow('SessionHost must be initialized before attach');
  });

  it('process calls need the terminal id', async () => {
    const raw = new SessionHost({ pty: new PtyPort(new FakeNative()) } as never, { os: 'linux' });
    await expect(raw.getProcessTree()).rejects.toThrow('Session has no terminal id yet.');
    await expect(raw.terminateForegroundJob()).rejects.toThrow('Session has no terminal id yet.');
  });
});

describe('start failures', () => {
  it.each<[string, 'spawn' | 'attach', string, Runtime['status'], string[], boolean]>([
    ['a spawn of a running id', 'spawn', 'shellAlreadyRuns', 'starting', ['shellAlreadyRuns'], false],
    ['an attach to a gone session', 'attach', 'sessionNotFound', 'starting', ['shellGone'], false],
    ['an attach without connection', 'attach', 'notConnected', 'exited', ['exited connectionLost'], false],
    ['an attach whose connection broke', 'attach', 'connectionLost', 'exited', ['exited connectionLost'], false],
    ['a spawn that failed', 'spawn', 'spawnFailed', 'failed', [], true],
    ['a spawn whose session vanished', 'spawn', 'sessionNotFound', 'failed', [], true],
  ])('%s', async (_name, mode, code, to, facts, reported) => {
    const s = setup();
    s.native.on(mode === 'spawn' ? 'pty_spawn' : 'pty_attach', hostError(code, 'the host says no'));
    if (mode === 'attach') s.session.showRunning(null);
    s.session.start();
    await settle();
    expect(status(s)).toBe(to);
    expect(
      s.facts.map((f) => (f.type === 'exited' ? `exited ${(f as { exit: TerminalExit }).exit.kind}` : f.type)),
    ).toEqual(facts);
    const report = reports.exceptions.find((r) => r.source === 'SessionHost');
    expect(report !== undefined).toBe(reported);
    if (reported) {
      expect(report!.context).toMatchObject({ operation: 'start' });
      expect(s.session.runtime).toEqual({ status: 'failed', reason: 'the host says no' });
    }
  });

  it('retry after the shell was ended by another client spawns a new one', async () => {
    const s = setup();
    s.session.start();
    await settle();
    s.native.emit(`pty-exit:${ID}`, { reason: { kind: 'killedByAnotherClient' } });
    expect(status(s)).toBe('exited');
    s.session.retry();
    await settle();
    expect(s.native.called('pty_spawn')).toHaveLength(2);
    expect(status(s)).toBe('running');
    s.native.emit(`pty-exit:${ID}`, { reason: { kind: 'exited', code: 0 } });
    s.session.retry();
    await settle();
    expect(s.native.called('pty_spawn')).toHaveLength(2);
  });

  it('PTY faults are reported and a lost chunk degrades the output', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    const s = setup();
    s.session.start();
    await settle();
    const channel = s.native.channelOf('pty_spawn');
    s.native.send(channel, outputMessage(0, 0, 'a'));
    s.native.send(channel, outputMessage(2, 0, 'c'));
    vi.advanceTimersByTime(3000);
    expect(s.facts).toContainEqual(expect.objectContaining({ type: 'outputDegraded', reason: 'chunksLost' }));
    expect(reports.exceptions.find((r) => r.source === 'Pty')?.context).toMatchObject({
      operation: 'onData',
      terminalId: ID,
    });
  });
});

describe('the handshake watch', () => {
  const missing = (s: { facts: SessionFact[] }) => s.facts.filter((f) => f.type === 'integrationMissing');
  it.each<[string, (s: ReturnType<typeof setup>) => void, number]>([
    ['a spawn that never hears from the integration', () => {}, 1],
    [
      'capabilities arrive in time',
      (s) =>
        s.session.model.applyHandshake(
          { nativeActions: [], bracketedPaste: true },
          { shell: 'bash', os: 'linux', distro: '' },
        ),
      0,
    ],
    [
      'taken over',
      (s) =>
        s.native.emit(`pty-session-state:${ID}`, {
          version: 5,
          shown: { kind: 'other', by: { name: 'w2' } },
          readers: [],
          stopped: false,
          ended: null,
        }),
      0,
    ],
    ['the shell exits', (s) => s.native.emit(`pty-exit:${ID}`, { reason: { kind: 'exited', code: 1 } }), 0],
    ['the pane closes', (s) => s.session.close(false), 0],
  ])('%s', async (_name, meanwhile, count) => {
    const s = setup();
    s.session.start();
    await settle();
    s.timers.advance(HANDSHAKE_WAIT_MS - 1);
    meanwhile(s);
    s.timers.advance(1);
    expect(missing(s)).toEqual(count ? [{ type: 'integrationMissing', shellType: 'Bash' }] : []);
  });

  it('an attach and a profile without integration are never watched', async () => {
    for (const [profile, running] of [
      [BASH, true],
      [{ ...BASH, enable_shell_integration: false }, false],
    ] as const) {
      const s = setup(profile);
      if (running) s.session.showRunning(null);
      s.session.start();
      await settle();
      s.timers.advance(HANDSHAKE_WAIT_MS);
      expect(missing(s)).toEqual([]);
    }
  });
});

describe('closing', () => {
  it('ends the shell with the pane, completes the streams and publishes nothing after', async () => {
    const s = setup();
    s.session.start();
    await settle();
    let factsDone = false;
    s.session.facts$.subscribe({ complete: () => (factsDone = true) });
    s.session.close(true);
    s.session.close(true);
    expect(s.runtimes.map((r) => r.status).slice(-2)).toEqual(['closing', 'closed']);
    expect(factsDone).toBe(true);
    expect(s.native.called('pty_pane_closed')).toEqual([{ host: null, terminalId: ID }]);
    s.native.emit(`pty-exit:${ID}`, { reason: { kind: 'exited', code: 0 } });
    expect(status(s)).toBe('closed');
  });

  it('lets the shell run on when it does not end with the pane', async () => {
    const s = setup();
    s.session.start();
    await settle();
    s.session.close(false);
    expect(s.native.called('pty_pane_closed')).toEqual([]);
  });
});

describe('snapshots of a session', () => {
  it('a pending restore is captured as it is until drawn; a shown-running start drops it', () => {
    const s = setup();
    const snap = { version: 3 as const, scrollback: 'old output', commands: [] };
    s.session.restore(snap);
    expect(s.session.snapshot(100)).toBe(snap);
    s.session.showRunning(null);
    s.session.start();
    expect(s.session.snapshot(100)).not.toBe(snap);
    s.session.restore({ version: 3, scrollback: '', commands: [] });
    expect(s.session.hasPendingRestore).toBe(false);
  });
});

describe('the pane', () => {
  it('focus asked for while detached comes with the attach; focus clears the unread mark', async () => {
    const s = setup();
    s.session.start();
    await settle();
    s.session.model.markUnread();
    s.session.focus();
    expect(s.facts.filter((f) => f.type === 'focusChanged')).toEqual([]);
    const pane = new FakeElement();
    s.session.attach(pane as unknown as HTMLElement);
    expect(s.session.display).toBe('attached');
    expect(s.facts.filter((f) => f.type === 'focusChanged')).toEqual([{ type: 'focusChanged', focused: true }]);
    expect(s.session.state).toMatchObject({ isFocused: true, hasUnreadNotification: false });
    s.session.detach();
    expect(s.session.display).toBe('detached');
  });

  it('a pending snapshot is drawn at attach before the new shell is spawned', async () => {
    const s = setup();
    s.session.restore({
      version: 3,
      scrollback: 'old line\r\n^^#1000000000000001\r\nmore\r\n^^#1000000000000002',
      commands: [
        { id: '1000000000000001', directory: '/', machine: 'm', user: 'u', data: { command: 'ls' } },
        { id: '1000000000000002', directory: '/', machine: 'm', user: 'u', data: {} },
      ],
    });
    s.session.start();
    await settle();
    expect(s.native.called('pty_spawn')).toHaveLength(0);
    s.session.attach(new FakeElement() as unknown as HTMLElement);
    s.frames.shift()!();
    await new Promise<void>((r) => s.session.terminal.write('', () => setTimeout(r, 0)));
    await settle();
    expect(s.native.called('pty_spawn')).toHaveLength(1);
    expect(s.session.model.commands.map((c) => c.id)).toEqual(['1000000000000001']);
    expect(s.session.model.isRestoring).toBe(false);
    expect(s.session.hasPendingRestore).toBe(false);
    const lines: string[] = [];
    const b = s.session.terminal.buffer.active;
    for (let i = 0; i < b.length; i++)
      lines.push((b.getLine(i) as unknown as { translateToString(t: boolean): string }).translateToString(true));
    expect(lines.filter((l) => l.length > 0)).toEqual([
      'old line',
      '^^#1000000000000001',
      'more',
      'ZELTO:RESTORE-BOUNDARY',
    ]);
  });
});

describe('the command-line editor and full-screen programs', () => {
  const write = (session: SessionHost, data: string) =>
    new Promise<void>((r) => session.terminal.write(data, () => r()));

  it('editor operations and cut go to the editor; without one nothing is performed', async () => {
    const ran: string[] = [];
    const editor = {
      registerTerminal: () => {},
      runEditorAction: (a: string) => ran.push(a) > 0,
      cut: () => 'cut text',
    };
    const withEditor = setup(BASH, null, {}, (slot) => (slot === 'commandLineEditor' ? editor : null));
    withEditor.session.start();
    await settle();
    expect(withEditor.session.runEditorAction('goToStartOfLine')).toBe(true);
    expect(withEditor.session.cut()).toBe('cut text');
    expect(ran).toEqual(['goToStartOfLine']);
    withEditor.session.close(true);
    expect(withEditor.session.runEditorAction('clearLine')).toBe(false);

    // Integration off: the editor is still asked for (pasted lines go to the composer there); the
    // prompt decorations are not.
    const asked: string[] = [];
    const plain = setup({ ...BASH, enable_shell_integration: false }, null, {}, (slot) => {
      asked.push(slot);
      return null;
    });
    plain.session.start();
    await settle();
    expect(asked).toContain('commandLineEditor');
    expect(asked).not.toContain('promptDecorations');
    expect(plain.session.hasShellIntegration).toBe(false);
    expect(plain.session.runEditorAction('goToStartOfLine')).toBe(false);
  });

  it('pasted text goes to the editor first; what it leaves is pasted by the widget without paste marks', async () => {
    const taken: string[] = [];
    const editor = {
      registerTerminal: () => {},
      runEditorAction: () => true,
      cut: () => '',
      pasteText: (t: string) => t.includes('\n') && taken.push(t) > 0,
    };
    const s = setup(BASH, null, {}, (slot) => (slot === 'commandLineEditor' ? editor : null));
    s.session.start();
    await settle();
    const pasted: string[] = [];
    (s.session.terminal as { paste?: (d: string) => void }).paste = (d) => pasted.push(d);
    s.session.paste('a\nb');
    s.session.paste('x\x1b[201~y');
    expect(taken).toEqual(['a\nb']);
    expect(pasted).toEqual(['xy']);
  });

  it("a full-screen program is what the full-screen slot reports, not the widget's buffer", async () => {
    const plain = setup();
    plain.session.start();
    await settle();
    await write(plain.session, '\x1b[?1049h');
    expect(plain.session.isInFullScreenMode).toBe(false);

    const s = setup(BASH, null, {}, (slot, host) =>
      slot !== 'fullScreen'
        ? null
        : {
            registerTerminal: (t) =>
              registerFullScreenDetector(t as unknown as SequenceParserWidget, {
                isCommandRunning: false,
                isReplaying: false,
                get isInFullScreenMode() {
                  return host.machine.state.isInFullScreenMode;
                },
                setTitle: () => {},
                setProgress: () => {},
                requestNotification: () => {},
                setFullScreen: (active) => host.machine.setFullScreenMode(active),
              }),
          },
    );
    s.session.start();
    await settle();
    await write(s.session, '\x1b[?1049h');
    expect(s.session.isInFullScreenMode).toBe(true);
    await write(s.session, '\x1b[?1049l');
    expect(s.session.isInFullScreenMode).toBe(false);
  });
});

describe('WebGL give-up', () => {
  it('is reported once as a warning of the renderer naming the terminal', async () => {
    const s = setup(BASH, null, { terminal: { webgl: true } });
    s.session.start();
    s.session.attach(new FakeElement() as unknown as HTMLElement);
    s.session.setVisible(true);
    expect(reports.warnings).toEqual([
      expect.objectContaining({
        source: 'Renderer',
        message: 'WebGL is unavailable; the DOM renderer draws this terminal',
        context: expect.objectContaining({ reason: 'unavailable', terminalId: ID }),
      }),
    ]);
  });
});

describe('reading along', () => {
  const state = (s: ReturnType<typeof setup>, version: number, by: string, stopped = false) =>
    s.native.emit(`pty-session-state:${ID}`, {
      version,
      shown: { kind: 'other', by: { name: by } },
      readers: [],
      stopped,
      ended: null,
    });

  it('is possible while taken over, ends with a stop, and is possible again after a take-over by another', async () => {
    const s = setup();
    s.native.on('pty_watch', () => null);
    const seen: boolean[] = [];
    s.session.readsAlong$.subscribe((v) => seen.push(v));
    s.session.start();
    await settle();
    state(s, 2, 'w2');
    expect(status(s)).toBe('takenOver');
    const end = s.session.readAlong(new FakeElement() as unknown as HTMLElement);
    await settle();
    expect(s.native.called('pty_watch')).toHaveLength(1);
    state(s, 3, 'w2', true);
    state(s, 4, 'w3');
    expect(seen).toEqual([false, true, false, true]);
    end.dispose();
  });

  it('a failed read-along is reported and makes it impossible', async () => {
    const s = setup();
    s.native.on('pty_watch', hostError('io', 'no stream'));
    s.session.start();
    await settle();
    state(s, 2, 'w2');
    s.session.readAlong(new FakeElement() as unknown as HTMLElement);
    await settle();
    expect(reports.exceptions.find((r) => r.context?.['operation'] === 'readAlong')?.source).toBe('SessionHost');
    let now = true;
    s.session.readsAlong$.subscribe((v) => (now = v));
    expect(now).toBe(false);
  });
});

describe('input before the shell takes it', () => {
  it('keys typed before the spawn answers reach the shell once it does, in order, with the writes of the window between them', async () => {
    const s = setup();
    let answer: (v: unknown) => void = () => {};
    s.native.on(
      'pty_spawn',
      () =>
        new Promise((r) => {
          answer = r;
        }),
    );
    const t = s.session.terminal as unknown as Terminal;
    t.input('to');
    s.session.start();
    t.input('uch');
    s.session.writeRaw(' x');
    t.input('\r');
    await settle();
    expect(s.native.called('pty_write')).toEqual([]);
    answer({ shellProcessId: 1 });
    await settle();
    t.input('ls\r');
    expect(s.native.called('pty_write').map((w) => w['data'])).toEqual(['touch x\r', 'ls\r']);
  });
});

describe('the shell integration in the widget', () => {
  const prompt = (token: string, fields: string) => `\u001b]733;ZELTO:PROMPT;token=${token};${fields}\u001b\\`;
  const write = (t: Terminal, data: string) => new Promise<void>((r) => t.write(data, r));

  it('Enter starts a command, the next prompt ends it; the messages never reach the screen', async () => {
    const s = setup();
    s.session.start();
    await settle();
    const t = s.session.terminal as unknown as Terminal;
    const token = s.session.model.sessionToken!;
    await write(t, `${prompt(token, 'id=1;directory=/tmp;')}$ `);
    t.input('ls\r');
    expect(s.session.isCommandRunning).toBe(true);
    await write(t, `${prompt(token, 'id=2;directory=/tmp;command=ls;returnCode=0;commandExists=true;')}$ `);
    expect(s.session.isCommandRunning).toBe(false);
    expect(s.facts.filter((f) => f.type === 'busyChanged')).toEqual([
      { type: 'busyChanged', isBusy: true },
      { type: 'busyChanged', isBusy: false },
    ]);
    expect(s.facts).toContainEqual({
      type: 'commandCompleted',
      command: expect.objectContaining({ command: 'ls', directory: '/tmp' }),
    });
    expect(t.buffer.active.getLine(0)?.translateToString(true)).toBe('$ $ ');
  });

  it('without integration, Enter starts nothing', async () => {
    const s = setup({ ...BASH, enable_shell_integration: false });
    s.session.start();
    await settle();
    (s.session.terminal as unknown as Terminal).input('ls\r');
    expect(s.session.isCommandRunning).toBe(false);
  });
});
