import '@angular/compiler';
import { describe, expect, inject, it } from 'vitest';
import { BehaviorSubject, Subject } from 'rxjs';
import type { FixtureRepository } from '../../../vitest-setup/git-fixtures';
import type {
  Binding,
  PanelRunRequest,
  RunOutcome,
  SessionHandle,
  ShellContext,
} from '../terminals/side-panel-session';
import { GitRepository } from './git-repository';
import { parseStatus } from './git-parsers';
import * as R from './git-reads';

const fixtures = inject('gitFixtures').repositories;
const LINUX: ShellContext = { shellType: 'Bash', backendOs: 'linux' };

// A terminal standing in a fixture repository: its runs are answered with git's recorded output.
function terminal(repo: FixtureRepository, opts: { id?: string; context?: ShellContext; gate?: Promise<void> } = {}) {
  const calls: PanelRunRequest[] = [];
  const watches = new Subject<void>();
  const watched: string[] = [];
  const handle: SessionHandle = {
    identity: { terminalId: opts.id ?? 't1', sessionToken: 'tok' },
    mode: 'following',
    cwd: repo.path,
    shellContext: opts.context ?? LINUX,
    contextRevision: 0,
    async run(request): Promise<RunOutcome> {
      calls.push(request);
      if (opts.gate) await opts.gate;
      const recorded = repo.runs[JSON.stringify(request.args)];
      if (!recorded)
        return {
          status: 'ran',
          result: { stdout: '', stderr: `not recorded: ${request.args.join(' ')}`, exitCode: 1, truncated: false },
        };
      return { status: 'ran', result: { ...recorded, truncated: false } };
    },
    async insertInput() {
      return { status: 'inserted' };
    },
    fs: {
      async readTextFile(path) {
        const content = repo.files[path];
        if (content === undefined) throw new Error('missing');
        return { content, truncated: false };
      },
      normalizePath: (p) => p,
      displayPath: (p) => p,
      watch$: (p) => {
        watched.push(p);
        return watches.asObservable();
      },
    },
    processTree: () => Promise.reject(new Error('unused')),
    terminateProcess: () => Promise.reject(new Error('unused')),
  };
  return { handle, calls, watches, watched };
}

function service() {
  const bound = new BehaviorSubject<Binding>({ status: 'unbound' });
  const sources = {
    boundSession$: bound,
    sessions$: new BehaviorSubject([]),
    cwdChanges$: new Subject<unknown>(),
    activity$: new Subject<{ terminalId: string; isBusy: boolean }>(),
    focusChanged$: new Subject<boolean>(),
  };
  const git = new GitRepository(sources);
  const bind = (h: SessionHandle) =>
    bound.next({ status: 'active', identity: h.identity, mode: 'following', handle: h });
  return { git, sources, bind };
}

async function settled(git: GitRepository) {
  await expect.poll(() => git.loading()).toBe(false);
}

async function loaded(repo: FixtureRepository) {
  const s = service();
  const t = terminal(repo);
  s.bind(t.handle);
  s.git.start();
  await settled(s.git);
  return { ...s, t };
}

describe('GitRepository on real repositories', () => {
  it('reads the working repository: rename, untracked folder, tag, stash, worktree branch', async () => {
    const { git, t } = await loaded(fixtures.work);
    expect(git.error()).toBeNull();
    expect(git.root()).toBe(fixtures.work.path);
    expect(git.headName()).toBe('main');
    const status = git.status();
    expect(status.staged).toEqual([{ path: 'new.txt', status: 'R', isDirectory: false, oldPath: 'old.txt' }]);
    expect(status.unstaged.map((e) => [e.path, e.status])).toEqual([['keep.txt', 'M']]);
    expect(status.untracked).toEqual([{ path: 'loose', status: '?', isDirectory: true }]);
    expect(git.changeCount()).toBe(3);
    const tag = git.refs().tags.find((x) => x.name === 'v1');
    expect(tag?.sha).toBe(git.head().sha);
    expect(git.refs().branches.find((b) => b.name === 'side')?.worktree).toBe(fixtures.workSide.path);
    expect(git.currentBranch()?.worktree).toBeUndefined();
    expect(git.stashes()).toMatchObject([{ index: 0, ref: 'stash@{0}', message: 'On main: parked edit' }]);
    expect(git.worktrees().map((w) => [w.isMain, w.isCurrent, w.branch])).toEqual([
      [true, true, 'main'],
      [false, false, 'side'],
    ]);
    expect(git.commits().map((c) => c.subject)).toEqual(['first']);
    expect(
      git
        .refLabels()
        .get(git.head().sha!)
        ?.map((l) => [l.kind, l.name, l.isHead]),
    ).toEqual([
      ['branch', 'main', true],
      ['branch', 'side', false],
      ['tag', 'v1', false],
    ]);
    // Every read turns the repository's fsmonitor off.
    expect(t.calls.every((c) => c.args.join(' ').includes('-c core.fsmonitor=false'))).toBe(true);
    expect(t.watched).toEqual([`${fixtures.work.path}/.git`]);
    await expect.poll(() => git.worktreeChanges().get(fixtures.workSide.path)).toBe(1);
  });

  it('watches both folders of a linked worktree and folds remote twins into branch labels', async () => {
    const side = await loaded(fixtures.workSide);
    expect(side.t.watched).toEqual([`${fixtures.work.path}/.git`]);
    expect(side.git.refs().branches.find((b) => b.name === 'main')?.worktree).toBe(fixtures.work.path);

    const { git } = await loaded(fixtures.clone);
    expect(git.refs().defaultBranches).toEqual(['main']);
    expect(git.refs().remoteBranches.map((r) => r.name)).toEqual(['origin/main', 'origin/side']);
    const labels = git.refLabels().get(git.head().sha!)!;
    expect(labels.filter((l) => l.kind === 'branch')).toEqual([
      { kind: 'branch', name: 'main', isHead: true, remotes: ['origin/main'] },
    ]);
    // origin/main is folded into main; origin/side has no local twin and keeps its own label.
    expect(labels.filter((l) => l.kind === 'remote').map((l) => l.name)).toEqual(['origin/side']);
    expect(git.remotes()).toEqual([{ name: 'origin', url: fixtures.work.path }]);
    expect(git.currentBranch()).toMatchObject({ upstream: 'origin/main', ahead: 0, behind: 0 });
  });

  it.each([
    ['mergeOne', 'feature', 1],
    ['mergeTwo', 'b1, b2', 0],
  ])('names the incoming branches of a stopped merge (%s)', async (name, incoming, conflicts) => {
    const { git } = await loaded(fixtures[name]);
    expect(git.operation()).toBe('merge');
    expect(git.incoming()?.name).toBe(incoming);
    expect(git.incoming()?.sha).toMatch(/^[0-9a-f]{40}$/);
    expect(git.status().conflicted.length).toBe(conflicts);
  });

  it('reads the conflict stages and the commit detail of a root commit', async () => {
    const { git } = await loaded(fixtures.mergeOne);
    const stages = await git.loadConflictStages('f.txt');
    expect([...stages.keys()].sort()).toEqual([1, 2, 3]);
    expect(stages.get(2)?.mode).toBe('100644');
    const { git: work } = await loaded(fixtures.work);
    const detail = await work.loadCommitDetail(work.head().sha!);
    expect(detail).toMatchObject({ message: 'first', author: 'Ada Tester', parents: [] });
    expect(detail?.files?.map((f) => f.path).sort()).toEqual(['keep.txt', 'old.txt']);
    expect(await work.loadCommitMessage(work.head().sha!)).toBe('first');
  });

  it('reports more commits when a page comes back full, and none once the next page is short', async () => {
    const { git, t } = await loaded(fixtures.thousand);
    expect(git.commits().length).toBe(1000);
    expect(git.hasMoreCommits()).toBe(true);
    await git.loadMoreCommits();
    expect(t.calls.at(-1)?.args).toContain('-n2000');
    expect(git.commits().length).toBe(1000);
    expect(git.hasMoreCommits()).toBe(false);
    expect(git.logError()).toBeNull();
  });

  it('runs the operations through the bound entry: "-C" root for run, the own folder for runInCwd', async () => {
    const s = service();
    const t = terminal(fixtures.work);
    const entryCalls: string[][] = [];
    let context: ShellContext | null = LINUX;
    const entry = {
      terminalId: 't1',
      get shellContext() {
        return context;
      },
      contextRevision: 0,
      run: async (r: PanelRunRequest): Promise<RunOutcome> => (
        entryCalls.push([...r.args]),
        { status: 'ran', result: { stdout: 'x', stderr: '', exitCode: 0, truncated: false } }
      ),
    };
    (s.sources.sessions$ as BehaviorSubject<unknown>).next([entry]);
    s.bind(t.handle);
    s.git.start();
    await settled(s.git);
    const here = s.git.here()!;
    expect(here.root).toBe(fixtures.work.path);
    await here.run(['add', 'a']);
    await here.runInCwd(['clone', 'u']);
    expect(entryCalls).toEqual([
      ['-C', fixtures.work.path, 'add', 'a'],
      ['clone', 'u'],
    ]);
    context = { ...LINUX, host: 'peer' };
    expect(await here.run(['add', 'a'])).toBeNull();
  });

  it('shows an empty repository on its unborn branch and runs no log', async () => {
    const { git, t } = await loaded(fixtures.empty);
    expect(git.head()).toEqual({ sha: null, branch: 'main' });
    expect(git.commits()).toEqual([]);
    expect(t.calls.some((c) => c.args.includes('log'))).toBe(false);
    expect(git.headName()).toBe('main');
  });

  it('classifies a folder outside any repository as no_repo without detail', async () => {
    const { git } = await loaded(fixtures.plain);
    expect(git.error()).toBe('no_repo');
    expect(git.errorDetail()).toBeNull();
    expect(git.root()).toBeNull();
  });
});

describe('GitRepository refresh rules', () => {
  it('collapses requests during a load into one more load', async () => {
    let open!: () => void;
    const gate = new Promise<void>((r) => (open = r));
    const s = service();
    const t = terminal(fixtures.work, { gate });
    s.bind(t.handle);
    s.git.start();
    s.sources.focusChanged$.next(true);
    s.sources.cwdChanges$.next(undefined);
    void s.git.refresh();
    open();
    await expect.poll(() => s.git.loading()).toBe(false);
    await Promise.resolve();
    const discoveries = t.calls.filter((c) => c.args.includes('--show-toplevel')).length;
    const statuses = t.calls.filter(
      (c) => c.args.join(' ') === R.inRoot(fixtures.work.path, R.STATUS).join(' '),
    ).length;
    expect([discoveries, statuses]).toEqual([2, 2]);
  });

  it('clears the view before a session on another machine is read', async () => {
    const s = service();
    const here = terminal(fixtures.work);
    s.bind(here.handle);
    s.git.start();
    await settled(s.git);
    expect(s.git.root()).not.toBeNull();
    let open!: () => void;
    const remote = terminal(fixtures.clone, {
      id: 't2',
      context: { ...LINUX, host: 'peer' },
      gate: new Promise((r) => (open = r)),
    });
    s.bind(remote.handle);
    expect(s.git.root()).toBeNull();
    expect(s.git.commits()).toEqual([]);
    open();
    await expect.poll(() => s.git.root()).toBe(fixtures.clone.path);
    expect(s.git.key()).toBe(`${JSON.stringify(['peer', ''])}\0${fixtures.clone.path}`);
  });

  it('marks a machine without git and skips it until refresh', async () => {
    const s = service();
    const t = terminal(fixtures.plain);
    t.handle.run = async (r) => {
      t.calls.push(r);
      return { status: 'ran', result: { stdout: '', stderr: 'git: not found', exitCode: 127, truncated: false } };
    };
    s.bind(t.handle);
    s.git.start();
    await expect.poll(() => s.git.error()).toBe('not_installed');
    expect(s.git.errorDetail()).toBe('git: not found');
    const before = t.calls.length;
    s.sources.focusChanged$.next(true);
    s.sources.cwdChanges$.next(undefined);
    await Promise.resolve();
    expect(t.calls.length).toBe(before);
    await s.git.refresh();
    expect(t.calls.length).toBe(before + 1);
  });

  it('keeps the model when a read is rejected and maps unreachable to unavailable', async () => {
    const { git, t } = await loaded(fixtures.work);
    const status = git.status();
    const original = t.handle.run;
    t.handle.run = async (r) => (r.args.includes('status') ? { status: 'rejected', reason: 'starting' } : original(r));
    await git.refresh();
    expect(git.status()).toBe(status);
    t.handle.run = async () => ({ status: 'rejected', reason: 'unreachable' });
    t.watches.next();
    git.stop();
    git.start();
    await expect.poll(() => git.error()).toBe('unavailable');
  });
});

describe('status parser', () => {
  it.each([
    [
      'copy and a conflict',
      'C  b.txt\0a.txt\0UU c.txt\0',
      {
        staged: [{ path: 'b.txt', status: 'C', isDirectory: false, oldPath: 'a.txt' }],
        conflicted: [{ path: 'c.txt', status: 'U', isDirectory: false }],
      },
    ],
    [
      'both columns with an odd letter',
      'MT x\0',
      {
        staged: [{ path: 'x', status: 'M', isDirectory: false }],
        unstaged: [{ path: 'x', status: 'M', isDirectory: false }],
      },
    ],
    [
      'short and trailing junk',
      'M\0?? \0AD y\0',
      {
        staged: [{ path: 'y', status: 'A', isDirectory: false }],
        unstaged: [{ path: 'y', status: 'D', isDirectory: false }],
      },
    ],
  ])('%s', (_, text, expected) => {
    expect(parseStatus(text)).toEqual(
      Object.assign({ staged: [], unstaged: [], untracked: [], conflicted: [] }, expected),
    );
  });
});
