import { describe, expect, it } from 'vitest';
import {
  changeSummary,
  classifyDiscovery,
  cutAtLast,
  foldersToWatch,
  headName,
  mergeName,
  parseLog,
  parseNameStatus,
  parseRefs,
  parseStashes,
  parseWorktrees,
  stoppedOperation,
} from './git-parsers';
import {
  ageLabel,
  initials,
  repositoryNameOfUrl,
  samePath,
  splitMessage,
  stepInList,
  timeLabel,
  trimmedOutput,
} from './git-helpers';
import { emptyStatus } from './git-model';
import { runGit, TOO_MUCH_OUTPUT } from './git-run';

const US = '\x1f';

describe('git output parsers', () => {
  it('reads branches with track text, gone upstreams and merges; skips a remote without a branch part', () => {
    const line = (...f: string[]) => f.join(US);
    const refs = parseRefs(
      [
        line('refs/heads/a', 's1', '', 'origin/a', 'ahead 2, behind 3', '100', '', '2'),
        line('refs/heads/b', 's2', '', 'origin/b', 'gone', 'x', '', '1'),
        line('refs/remotes/lonely', 's3', '', '', '', '1', '', '1'),
        line('refs/remotes/up/HEAD', 's1', '', '', '', '1', 'refs/remotes/up/trunk', '1'),
        line('refs/tags/t', 'tagobj', '', '', '', '', '', ''),
        'garbage',
      ].join('\n'),
    );
    expect(refs.branches.map((b) => [b.name, b.ahead, b.behind, b.upstreamGone, b.lastCommitAt, b.tipIsMerge])).toEqual(
      [
        ['a', 2, 3, false, 100, true],
        ['b', 0, 0, true, 0, false],
      ],
    );
    expect(refs.remoteBranches).toEqual([]);
    expect(refs.defaultBranches).toEqual(['trunk']);
    expect(refs.tags).toEqual([{ name: 't', sha: 'tagobj' }]);
  });

  it('cuts a truncated output after its last separator and parses what is left', () => {
    const log = `a${US}${US}n${US}e${US}1${US}one\x1e\nb${US}a${US}n${US}e${US}2${US}tw`;
    expect(parseLog(cutAtLast(log, '\x1e', true)).map((c) => c.sha)).toEqual(['a']);
    expect(parseLog(log).map((c) => [c.sha, c.parents])).toEqual([
      ['a', []],
      ['b', ['a']],
    ]);
    expect(cutAtLast('no separator', '\0', true)).toBe('');
  });

  it('reads worktree records with locks, prunable marks and a zero head', () => {
    const out = [
      'worktree /r',
      'HEAD ' + 'a'.repeat(40),
      'branch refs/heads/main',
      '',
      'worktree /w',
      'HEAD ' + '0'.repeat(40),
      'detached',
      'locked reason',
      'prunable gitdir file points to non-existent location',
      '',
      'HEAD x',
      '',
    ].join('\0');
    expect(parseWorktrees(out, '/w/')).toEqual([
      {
        path: '/r',
        head: 'a'.repeat(40),
        branch: 'main',
        isMain: true,
        isCurrent: false,
        locked: false,
        prunable: false,
      },
      { path: '/w', head: null, branch: null, isMain: false, isCurrent: true, locked: true, prunable: true },
    ]);
  });

  it('reads stashes and name-status lists', () => {
    expect(
      parseStashes(`s${US}stash@{4}${US}9${US}WIP${US}x\nt${US}odd${US}8${US}m`).map((s) => [s.index, s.message]),
    ).toEqual([
      [4, `WIP${US}x`],
      [1, 'm'],
    ]);
    expect(parseNameStatus('R100\0a\0b\0M\0c\0X\0\0')).toEqual([
      { path: 'b', status: 'R', isDirectory: false, oldPath: 'a' },
      { path: 'c', status: 'M', isDirectory: false },
    ]);
  });

  it.each([
    ["Merge branch 'f' into topic", 'f'],
    ["Merge branches 'b1' and 'b2' into topic", 'b1, b2'],
    ["Merge remote-tracking branch 'origin/x'", 'origin/x'],
    ["Merge branch 'it''s' into 'main'", 'it, s, main'],
    ['Merge pull request #1', null],
    ["Revert 'x'", null],
  ])('merge message %j names %j', (message, name) => {
    expect(mergeName(message)).toBe(name);
  });

  it('decides the stopped operation by the first present file', () => {
    const files = (entries: Record<string, string>) => new Map(Object.entries(entries));
    expect(stoppedOperation(files({ 'rebase-merge/head-name': 'refs/heads/wip\n', MERGE_HEAD: 'abc' }), null)).toEqual({
      operation: 'rebase',
      incoming: null,
      rebasing: 'wip',
    });
    expect(stoppedOperation(files({ CHERRY_PICK_HEAD: 'c0ffee\n' }), 'pick me\n# Conflicts:\n#\tf\n')).toEqual({
      operation: 'cherry-pick',
      incoming: { sha: 'c0ffee', name: null, message: 'pick me' },
      rebasing: null,
    });
    expect(stoppedOperation(files({ REVERT_HEAD: '  \n' }), null)).toEqual({
      operation: 'revert',
      incoming: null,
      rebasing: null,
    });
    expect(stoppedOperation(files({}), 'x')).toBeNull();
    expect(headName({ sha: null, branch: null }, 'wip')).toBe('wip');
    expect(headName({ sha: 'abcdef0123', branch: null }, null)).toBe('HEAD abcdef0');
    expect(headName({ sha: null, branch: null }, null)).toBe('HEAD');
  });

  it.each([
    [0, '', 'no_repo'],
    [124, '', 'timed_out'],
    [127, 'sh: git: not found', 'not_installed'],
    [128, 'fatal: Not a git repository (or any parent)', 'no_repo'],
    [128, 'fatal: detected dubious ownership', 'repo_unreadable'],
  ])('discovery exit %i %j is %s', (code, stderr, kind) => {
    expect(classifyDiscovery(code, stderr)).toBe(kind);
  });

  it('watches the git folder, the common folder or both', () => {
    expect(foldersToWatch('/r/.git', '.git')).toEqual(['/r/.git']);
    expect(foldersToWatch('/r/.git/worktrees/w', '/r/.git')).toEqual(['/r/.git']);
    expect(foldersToWatch('/elsewhere/gd', '/r/.git')).toEqual(['/elsewhere/gd', '/r/.git']);
  });

  it('summarises changes with deletions sticking and additions not turned into edits', () => {
    const e = (path: string, status: 'A' | 'D' | 'M' | 'R') => ({ path, status, isDirectory: false });
    expect(
      changeSummary({
        ...emptyStatus(),
        staged: [e('a', 'A'), e('d', 'D'), e('r', 'R')],
        unstaged: [e('a', 'M'), e('d', 'M')],
        conflicted: [{ path: 'c', status: 'U', isDirectory: false }],
      }),
    ).toEqual({
      added: 1,
      modified: 2,
      deleted: 1,
    });
  });
});

describe('git view helpers', () => {
  it('labels times and ages', () => {
    const now = new Date(2026, 5, 15, 12, 0);
    const at = (d: Date) => d.getTime() / 1000;
    expect(timeLabel(at(new Date(2026, 5, 15, 9, 5)), now)).toBe('today 09:05');
    expect(timeLabel(at(new Date(2026, 5, 14, 23, 59)), now)).toBe('yesterday 23:59');
    expect(timeLabel(at(new Date(2025, 0, 2, 7, 1)), now)).toBe('2025-01-02 07:01');
    const day = 86_400;
    expect([-5, 29, 30, 364, 365, 800].map((d) => ageLabel(at(now) - d * day, now.getTime()))).toEqual([
      '0 d',
      '29 d',
      '1 mo',
      '12 mo',
      '1 y',
      '2 y',
    ]);
  });

  it.each([
    ['https://host/team/zelto.git/', 'zelto'],
    ['git@host:zelto.git', 'zelto'],
    ['C:\\src\\tool\\', 'tool'],
    ['  plain  ', 'plain'],
  ])('repository name of %j is %j', (url, name) => {
    expect(repositoryNameOfUrl(url)).toBe(name);
  });

  it('compares paths, splits messages, steps lists and reads outputs', () => {
    expect(samePath('C:\\Src\\', 'c:/src')).toBe(true);
    expect(samePath('/Src', '/src')).toBe(false);
    expect(splitMessage('Sum\n\n  body\nmore  \n\n')).toEqual({ summary: 'Sum', description: 'body\nmore' });
    expect([stepInList([1, 2], -1, 1), stepInList([1, 2], 0, 1), stepInList([1, 2], 1, 1)]).toEqual([1, 2, undefined]);
    expect(initials('ada  lovelace byron')).toBe('AB');
    expect(initials('  ')).toBe('?');
    expect(trimmedOutput({ exitCode: 0, stdout: ' x\n' })).toBe('x');
    expect(trimmedOutput({ exitCode: 0, stdout: '\n' })).toBeNull();
    expect(trimmedOutput({ exitCode: 1, stdout: 'x' })).toBeNull();
  });
});

describe('git run helper', () => {
  const session = (truncated: boolean, exitCode: number) => ({
    contextRevision: 3,
    run: async () => ({ status: 'ran' as const, result: { stdout: 'lots', stderr: '', exitCode, truncated } }),
  });

  it.each([
    [false, 0, undefined, { stdout: 'lots', exitCode: 0 }],
    [true, 0, undefined, { stdout: '', stderr: TOO_MUCH_OUTPUT, exitCode: 1 }],
    [true, 2, undefined, { stdout: '', stderr: TOO_MUCH_OUTPUT, exitCode: 2 }],
    [true, 0, 10, { stdout: 'lots', exitCode: 0, truncated: true }],
  ])('truncated %s, exit %i, cap %s', async (truncated, exitCode, cap, expected) => {
    const result = await runGit(
      session(truncated, exitCode),
      ['x'],
      1000,
      cap === undefined ? {} : { maxOutputBytes: cap },
    );
    expect(result).toMatchObject(expected);
  });

  it('yields null for a rejected run and sends the session revision', async () => {
    const seen: unknown[] = [];
    const rejected = {
      contextRevision: 7,
      run: async (r: unknown) => (seen.push(r), { status: 'rejected' as const, reason: 'starting' as const }),
    };
    expect(await runGit(rejected, ['status'])).toBeNull();
    expect(seen).toEqual([{ executable: 'git', args: ['status'], contextRevision: 7, timeoutMs: 60_000 }]);
  });
});
