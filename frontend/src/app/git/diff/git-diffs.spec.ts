/// <reference types="node" />
// The diff reads over a throw-away repository, with git run for real and the working files read
// from disk the way the terminal's file system reads them.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { parseConflictStages } from '../git-parsers';
import type { StatusEntry } from '../git-model';
import { TRUNCATED_MARK } from './diff-model';
import { GitDiffs, type DiffRepository } from './git-diffs';

const env = {
  ...process.env,
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_CONFIG_GLOBAL: '/dev/null',
  LC_ALL: 'C',
  GIT_AUTHOR_NAME: 'T',
  GIT_AUTHOR_EMAIL: 't@example.test',
  GIT_COMMITTER_NAME: 'T',
  GIT_COMMITTER_EMAIL: 't@example.test',
};
let dir: string;
let root: string;
let second: string;
const runs: string[][] = [];

const git = (...args: string[]) => {
  const r = spawnSync('git', args, { cwd: dir, env, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(r.stderr);
  return r.stdout;
};
const write = (name: string, text: string) => writeFileSync(join(dir, name), text);

/** The git service's run and file reads, over this machine's git and files. */
const repository: DiffRepository = {
  root: () => dir,
  key: () => dir,
  run: async (args, _timeout, options = {}) => {
    runs.push([...args]);
    const r = spawnSync('git', ['-C', dir, ...args], { env, encoding: 'utf8', input: options.stdin });
    const cap = options.maxOutputBytes;
    const truncated = cap !== undefined && r.stdout.length > cap;
    return {
      stdout: truncated ? r.stdout.slice(0, cap) : r.stdout,
      stderr: r.stderr,
      exitCode: r.status ?? 1,
      truncated,
    };
  },
  currentSession: () => ({
    fs: {
      readTextFile: async (path, options = {}) => {
        const text = readFileSync(path, 'utf8');
        const cap = options.maxBytes ?? Infinity;
        return { content: text.slice(0, cap), truncated: text.length > cap };
      },
    },
  }),
  loadConflictStages: async (path) => parseConflictStages(git('ls-files', '-u', '-z', '--', path)),
};
const diffs = new GitDiffs(repository);
const entry = (path: string, status: StatusEntry['status'], oldPath?: string): StatusEntry => ({
  path,
  status,
  isDirectory: false,
  ...(oldPath ? { oldPath } : {}),
});

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'zelto-diffs-'));
  git('init', '-q', '-b', 'main');
  write('old.txt', 'one\ntwo\nthree\nfour\n');
  write('gone.txt', 'bye\n');
  git('add', '.');
  git('commit', '-q', '-m', 'root');
  root = git('rev-parse', 'HEAD').trim();
  git('mv', 'old.txt', 'new.ts');
  write('new.ts', 'one\ntwo\nthree\nfour!\n');
  git('add', 'new.ts');
  git('rm', '-q', 'gone.txt');
  git('commit', '-q', '-m', 'second');
  second = git('rev-parse', 'HEAD').trim();
  // the working tree moves on: the root commit's diff must not show this
  write('new.ts', 'changed in the working tree\n');
  write('big.txt', 'x'.repeat(600_000));
  write('fresh.txt', 'untracked\n');
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

describe('GitDiffs', () => {
  it("compares a renamed file's old original with its new version", async () => {
    const source = { kind: 'commit' as const, file: entry('new.ts', 'R', 'old.txt'), sha: second, parent: root };
    const diff = await diffs.loadDiff(source);
    expect(diff).toEqual({
      original: 'one\ntwo\nthree\nfour\n',
      modified: 'one\ntwo\nthree\nfour!\n',
      language: 'typescript',
    });
    const patch = await diffs.loadPatch(source);
    expect(patch.header).toContain('rename from old.txt');
    expect(patch.hunks.flatMap((h) => h.lines.filter((l) => l.kind !== 'context').map((l) => l.kind + l.text))).toEqual(
      ['delfour', 'addfour!'],
    );
  });

  it("shows a root commit's own lines, not the working tree's", async () => {
    const source = { kind: 'commit' as const, file: entry('old.txt', 'A'), sha: root, parent: null };
    const patch = await diffs.loadPatch(source);
    expect(patch.hunks[0]!.lines.map((l) => l.kind + l.text)).toEqual(['addone', 'addtwo', 'addthree', 'addfour']);
    expect(await diffs.loadDiff(source)).toMatchObject({
      original: '',
      modified: 'one\ntwo\nthree\nfour\n',
      language: null,
    });
  });

  it('reads the index against the working file, deleted and untracked sides as empty', async () => {
    expect(await diffs.loadDiff({ kind: 'unstaged', file: entry('new.ts', 'M') })).toMatchObject({
      original: 'one\ntwo\nthree\nfour!\n',
      modified: 'changed in the working tree\n',
    });
    expect(
      await diffs.loadDiff({ kind: 'commit', file: entry('gone.txt', 'D'), sha: second, parent: root }),
    ).toMatchObject({ original: 'bye\n', modified: '' });
    const untracked = { kind: 'unstaged' as const, file: entry('fresh.txt', '?') };
    expect(await diffs.loadDiff(untracked)).toMatchObject({ original: '', modified: 'untracked\n' });
    runs.length = 0;
    expect(await diffs.loadPatch(untracked)).toEqual({ header: [], hunks: [], binary: false });
    expect(runs).toEqual([]);
  });

  it('marks a side past the read cap as truncated', async () => {
    const diff = await diffs.loadDiff({ kind: 'unstaged', file: entry('big.txt', '?') });
    expect(diff.modified.length).toBe(500_000 + 2 + TRUNCATED_MARK.length);
    expect(diff.modified.endsWith('\n\n' + TRUNCATED_MARK)).toBe(true);
  });

  it('reads a conflicted file and which stages it has', async () => {
    git('checkout', '-q', '--', '.');
    git('clean', '-qfd');
    git('switch', '-q', '-c', 'topic', root);
    write('old.txt', 'theirs\n');
    git('commit', '-qam', 'topic');
    git('switch', '-q', '-c', 'ours', root);
    git('rm', '-q', 'old.txt');
    git('commit', '-qm', 'ours deletes');
    spawnSync('git', ['merge', 'topic'], { cwd: dir, env });
    expect(await diffs.loadConflict('old.txt')).toEqual({
      text: 'theirs\n',
      tooLarge: false,
      hasBase: true,
      hasOurs: false,
      hasTheirs: true,
    });
  });

  it('gives an empty patch marked too large for an over-long output, and an empty one for a failed run', async () => {
    const answering = (result: { stdout: string; exitCode: number; truncated: boolean } | null) =>
      new GitDiffs({ ...repository, run: async () => (result ? { ...result, stderr: '' } : null) });
    const source = { kind: 'staged' as const, file: entry('new.ts', 'M') };
    expect(await answering({ stdout: '', exitCode: 1, truncated: true }).loadPatch(source)).toEqual({
      header: [],
      hunks: [],
      binary: false,
      tooLarge: true,
    });
    expect(await answering({ stdout: 'fatal', exitCode: 128, truncated: false }).loadPatch(source)).toEqual({
      header: [],
      hunks: [],
      binary: false,
    });
    expect(await answering(null).loadDiff(source)).toMatchObject({ original: '', modified: '' });
  });
});
