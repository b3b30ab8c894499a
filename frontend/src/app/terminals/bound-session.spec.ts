import { describe, expect, it } from 'vitest';
import { BehaviorSubject, Subject, of } from 'rxjs';
import type { SessionDirEntry } from '../ports/hosts.port';
import type { CommandRunRequest } from './command-runner';
import {
  BoundSessionService,
  SESSION_ENDED,
  SESSION_INACTIVE,
  type TerminalContext,
  type TerminalLike,
} from './bound-session';
import { SessionFileSystem, type PathAdapterLike } from './session-files';
import type { Runtime } from './session-runtime';
import type { Binding, ShellContext } from './side-panel-session';

const LINUX: ShellContext = { shellType: 'Bash', backendOs: 'linux' };

// Canonical POSIX paths; "//" paths cannot be rendered for the host, as on a POSIX machine.
const posix: PathAdapterLike = {
  normalize: (p) => {
    if (!p) throw new Error('Empty path');
    return p.replace(/\/+$/, '') || '/';
  },
  render: (p) => {
    if (p.startsWith('//')) throw new Error('Virtual namespace cannot be used as posix backend path: ' + p);
    return p;
  },
};

class FakeTerminal implements TerminalLike {
  model = { sessionToken: 'tok-1' as string | null };
  state = { directory: '/home/u' };
  isCommandRunning = false;
  isInFullScreenMode = false;
  readonly runtimes = new BehaviorSubject<Runtime>({ status: 'running' });
  readonly runtime$ = this.runtimes.asObservable();
  written: string[] = [];
  writeRaw(text: string) {
    this.written.push(text);
  }
}

function world() {
  const terminals = new Map<string, FakeTerminal>();
  const contexts = new Map<string, TerminalContext>();
  const facts = new Subject<{ terminalId: string; fact: { type: string; [k: string]: unknown } }>();
  const runtimes = new Subject<{ terminalId: string; runtime: Runtime }>();
  const changes = new Subject<void>();
  const focus = new Subject<string>();
  const runs: CommandRunRequest[] = [];
  let runnerFails = false;
  const listing: SessionDirEntry[] = [];
  const files = new SessionFileSystem({
    files: {
      readTextFile: async (_t, path) => ({ content: `read ${path}`, truncated: false }),
      list: async () => listing,
      watchChanges$: () => of(undefined),
    },
    adapterFor: () => posix,
  });
  const service = new BoundSessionService({
    registry: {
      get: (id) => terminals.get(id),
      entries: () => [...terminals].map(([terminalId, host]) => ({ terminalId, host })),
      facts$: facts,
      runtimes$: runtimes,
      changes$: changes,
    },
    focusTerminal$: focus,
    contextOf: (id) => contexts.get(id) ?? null,
    runner: {
      run: async (r) => {
        runs.push(r);
        if (runnerFails) throw new Error('connection lost');
        return { stdout: 'ok', stderr: '', exitCode: 0, truncated: false };
      },
    },
    prompt: async () => 'from dialog',
    files,
    processes: {
      getProcessTreeByTerminalId: async () => ({ rootProcessId: 1, rootProcess: null, descendants: [] }),
      terminateProcess: async () => undefined,
    },
  });
  const seen: Binding['status'][] = [];
  service.boundSession$.subscribe((b) => seen.push(b.status));
  const add = (id: string, context: ShellContext = LINUX) => {
    const t = new FakeTerminal();
    terminals.set(id, t);
    contexts.set(id, { shellContext: context, contextRevision: 2, isContextKnown: true, pathAdapter: posix });
    changes.next();
    return t;
  };
  const exit = (id: string) => {
    terminals.get(id)!.runtimes.next({ status: 'exited', exit: { exitCode: 0 } as never });
    runtimes.next({ terminalId: id, runtime: { status: 'exited', exit: { exitCode: 0 } as never } });
  };
  const focusFact = (id: string) => facts.next({ terminalId: id, fact: { type: 'focusChanged', focused: true } });
  return {
    service,
    terminals,
    contexts,
    focus,
    focusFact,
    add,
    exit,
    runs,
    seen,
    listing,
    files,
    failRunner: () => (runnerFails = true),
    facts,
  };
}

const active = (b: Binding) => (b.status === 'active' ? b : null);

describe('BoundSessionService bindings', () => {
  it('follows the focus, publishing only changes', () => {
    const w = world();
    w.add('a');
    w.add('b');
    w.focus.next('a');
    w.focusFact('a');
    w.focus.next('b');
    expect(w.seen).toEqual(['unbound', 'active', 'active']);
    expect(active(w.service.current)?.identity).toEqual({ terminalId: 'b', sessionToken: 'tok-1' });
    w.focus.next('nowhere');
    expect(w.service.current.status).toBe('unbound');
  });

  it('keeps a held terminal, reports closed then unbound when it exits, and binds again at the next focus', () => {
    const w = world();
    w.add('a');
    w.add('b');
    w.focus.next('a');
    w.service.hold();
    w.focus.next('b');
    expect(active(w.service.current)).toMatchObject({ identity: { terminalId: 'a' }, mode: 'held' });
    w.exit('a');
    expect(w.seen.slice(-3)).toEqual(['active', 'closed', 'unbound']);
    w.terminals.get('b')!.runtimes.next({ status: 'running' });
    expect(w.service.current.status).toBe('unbound');
    w.focus.next('b');
    expect(active(w.service.current)).toMatchObject({ identity: { terminalId: 'b' }, mode: 'following' });
  });

  it('stays closed for a followed terminal until the focus moves; release binds to the last focus', () => {
    const w = world();
    w.add('a');
    w.add('b');
    w.focus.next('a');
    w.exit('a');
    expect(w.service.current.status).toBe('closed');
    w.focus.next('b');
    expect(w.service.current.status).toBe('active');
    w.service.hold();
    w.focus.next('a');
    w.service.release();
    expect(w.service.current).toMatchObject({ status: 'closed', identity: { terminalId: 'a' } });
  });

  it('invalidates a handle once the shell under the terminal id is a new one', async () => {
    const w = world();
    const t = w.add('a');
    w.focus.next('a');
    const handle = active(w.service.current)!.handle;
    expect(await handle.fs.readTextFile('/etc/x')).toEqual({ content: 'read /etc/x', truncated: false });
    t.model.sessionToken = 'tok-2';
    expect(handle.contextRevision).toBe(-1);
    expect(() => handle.shellContext).toThrow(SESSION_ENDED);
    await expect(handle.fs.readTextFile('/etc/x')).rejects.toThrow(SESSION_INACTIVE);
    await expect(handle.processTree()).rejects.toThrow(SESSION_INACTIVE);
    expect(await handle.run({ executable: 'git', args: [], contextRevision: 2 })).toEqual({
      status: 'rejected',
      reason: 'unbound',
    });
  });
});

describe('BoundSessionService runs and input', () => {
  it('runs in the terminal folder with the default prompt, and rejects by the target rules', async () => {
    const w = world();
    const t = w.add('a');
    w.focus.next('a');
    const handle = active(w.service.current)!.handle;
    const ran = await handle.run({ executable: 'git', args: ['status'], contextRevision: 2, timeoutMs: 5 });
    expect(ran).toMatchObject({ status: 'ran', result: { stdout: 'ok' } });
    expect(w.runs[0]).toMatchObject({
      terminalId: 'a',
      cwd: '/home/u',
      program: 'git',
      args: ['status'],
      timeoutMs: 5,
    });
    expect(await w.runs[0].answers!.prompt!('Password: ', new AbortController().signal)).toBe('from dialog');
    expect(w.runs[0].renderCwd('//wsl/x')).toBeNull();

    const reasons: [string, () => void, number][] = [
      ['stale-context', () => undefined, 1],
      ['unknown-context', () => (w.contexts.get('a')!.isContextKnown = false), 2],
      ['starting', () => ((w.contexts.get('a')!.isContextKnown = true), (t.state.directory = '')), 2],
    ];
    for (const [reason, arrange, revision] of reasons) {
      arrange();
      expect(await handle.run({ executable: 'git', args: [], contextRevision: revision })).toEqual({
        status: 'rejected',
        reason,
      });
    }
    t.state.directory = '/home/u';
    w.failRunner();
    expect(await handle.run({ executable: 'git', args: [], contextRevision: 2 })).toEqual({
      status: 'rejected',
      reason: 'unreachable',
    });
    expect(w.runs.length).toBe(2);
  });

  it('runs a WSL context through wsl.exe -d and keeps a prompt handler the request brings', async () => {
    const w = world();
    w.add('a', { shellType: 'Bash', backendOs: 'windows', wslDistroName: 'Debian' });
    w.focus.next('a');
    const own = async () => 'own';
    await active(w.service.current)!.handle.run({
      executable: 'git',
      args: ['fetch', 'origin'],
      contextRevision: 2,
      answers: { prompt: own },
    });
    expect(w.runs[0]).toMatchObject({ program: 'wsl.exe', args: ['-d', 'Debian', 'git', 'fetch', 'origin'] });
    expect(w.runs[0].answers!.prompt).toBe(own);
  });

  it('inserts typed input unless a program runs, a full-screen program shows or the text holds control characters', async () => {
    const w = world();
    const t = w.add('a');
    w.focus.next('a');
    const handle = active(w.service.current)!.handle;
    expect(await handle.insertInput('git log', 2)).toEqual({ status: 'inserted' });
    t.isInFullScreenMode = true;
    expect(await handle.insertInput('x', 2)).toEqual({ status: 'rejected', reason: 'busy' });
    t.isInFullScreenMode = false;
    t.isCommandRunning = true;
    expect(await handle.insertInput('x', 2)).toEqual({ status: 'rejected', reason: 'busy' });
    t.isCommandRunning = false;
    expect(await handle.insertInput('rm -rf /\r', 2)).toEqual({ status: 'rejected', reason: 'unsafe-input' });
    expect(await handle.insertInput('x', 9)).toEqual({ status: 'rejected', reason: 'stale-context' });
    expect(t.written).toEqual(['git log']);
  });

  it('hands every registry terminal out as a session entry, replayed to late subscribers', async () => {
    const w = world();
    w.add('a');
    w.add('b');
    let entries: readonly { terminalId: string }[] = [];
    w.service.sessions$.subscribe((e) => (entries = e));
    expect(entries.map((e) => e.terminalId)).toEqual(['a', 'b']);
  });
});

describe('SessionFileSystem', () => {
  it('lists entries starting with the query first, joined and normalised, within the limit', async () => {
    const w = world();
    w.listing.push(
      { name: 'resource', isDirectory: true, isFile: false },
      { name: 'link', isDirectory: false, isFile: false },
      { name: 'src', isDirectory: true, isFile: false },
      { name: 'Srv.txt', isDirectory: false, isFile: true },
    );
    const names = async (options: object) => (await w.files.list('/w/', 't', LINUX, options)).map((e) => e.path);
    expect(await names({ query: ' SR ' })).toEqual(['/w/src', '/w/Srv.txt', '/w/resource']);
    expect(await names({ limit: 1 })).toEqual(['/w/resource']);
    expect(await w.files.list('//unc/x', 't', LINUX)).toEqual([]);
  });

  it('resolves relative paths against the base and refuses paths it cannot render', async () => {
    const w = world();
    expect(w.files.resolvePath('/w', 'a/b', LINUX)).toBe('/w/a/b');
    expect(w.files.resolvePath('/w/', 'a', LINUX)).toBe('/w/a');
    expect(w.files.resolvePath('//unc/s', 'a', LINUX)).toBeNull();
    expect(w.files.displayPath('', LINUX)).toBe('');
    await expect(w.files.readTextFile('//wsl/d/x', 't', LINUX)).rejects.toThrow(
      "Unable to render filesystem path '//wsl/d/x'.",
    );
  });
});
