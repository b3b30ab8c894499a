// Builds small git repositories in a temporary folder with the real git and hands the unit tests
// git's own answers to the reads the git service makes (the tests themselves run no programs).
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { TestProject } from 'vitest/node';
import * as R from '../src/app/git/git-reads';

export interface RecordedRun {
  stdout: string;
  stderr: string;
  exitCode: number;
}

export interface FixtureRepository {
  /** The folder a terminal stands in. */
  path: string;
  /** By the JSON text of the arguments. */
  runs: Record<string, RecordedRun>;
  /** Files of the git folder by absolute path; absent files are left out. */
  files: Record<string, string>;
}

export interface GitFixtures {
  repositories: Record<string, FixtureRepository>;
}

declare module 'vitest' {
  export interface ProvidedContext {
    gitFixtures: GitFixtures;
  }
}

export default function setup(project: TestProject): () => void {
  const base = mkdtempSync(join(tmpdir(), 'zelto-git-fixtures-'));
  const home = join(base, 'home');
  mkdirSync(home);
  const env = {
    ...process.env,
    HOME: home,
    GIT_CONFIG_NOSYSTEM: '1',
    GIT_OPTIONAL_LOCKS: '0',
    GIT_TERMINAL_PROMPT: '0',
    GIT_CEILING_DIRECTORIES: base,
    LC_ALL: 'C',
    TZ: 'UTC',
    GIT_AUTHOR_NAME: 'Ada Tester',
    GIT_AUTHOR_EMAIL: 'ada@example.test',
    GIT_COMMITTER_NAME: 'Ada Tester',
    GIT_COMMITTER_EMAIL: 'ada@example.test',
    GIT_AUTHOR_DATE: '1767225600 +0000',
    GIT_COMMITTER_DATE: '1767225600 +0000',
  };
  const git = (cwd: string, ...args: string[]) => execFileSync('git', args, { cwd, env, encoding: 'utf8' });
  const gitMayFail = (cwd: string, ...args: string[]) => spawnSync('git', args, { cwd, env, encoding: 'utf8' });
  const write = (file: string, text: string) => writeFileSync(file, text);
  const init = (name: string) => {
    const dir = join(base, name);
    mkdirSync(dir);
    git(dir, 'init', '-q', '-b', 'main');
    return dir;
  };

  // A staged rename, an unstaged edit, an untracked folder, an annotated tag, a stash and a second
  // worktree on its own branch.
  const work = init('work');
  write(join(work, 'old.txt'), 'one\n');
  write(join(work, 'keep.txt'), 'keep\n');
  git(work, 'add', '.');
  git(work, 'commit', '-q', '-m', 'first');
  git(work, 'tag', '-a', 'v1', '-m', 'release one');
  write(join(work, 'keep.txt'), 'stashed\n');
  git(work, 'stash', 'push', '-q', '-m', 'parked edit');
  git(work, 'branch', 'side');
  git(work, 'worktree', 'add', '-q', join(base, 'work-side'), 'side');
  write(join(base, 'work-side', 'keep.txt'), 'changed there\n');
  git(work, 'mv', 'old.txt', 'new.txt');
  write(join(work, 'keep.txt'), 'edited\n');
  mkdirSync(join(work, 'loose'));
  write(join(work, 'loose', 'a.txt'), 'a\n');

  // A clone, whose origin/HEAD exists.
  const clone = join(base, 'clone');
  git(base, 'clone', '-q', work, clone);

  // A merge stopped on a conflict, naming one branch, on a branch other than main.
  const merge1 = init('merge-one');
  write(join(merge1, 'f.txt'), 'base\n');
  git(merge1, 'add', '.');
  git(merge1, 'commit', '-q', '-m', 'base');
  git(merge1, 'switch', '-q', '-c', 'feature');
  write(join(merge1, 'f.txt'), 'theirs\n');
  git(merge1, 'commit', '-q', '-am', 'theirs');
  git(merge1, 'switch', '-q', '-c', 'topic', 'main');
  write(join(merge1, 'f.txt'), 'ours\n');
  git(merge1, 'commit', '-q', '-am', 'ours');
  gitMayFail(merge1, 'merge', 'feature');

  // A merge of two branches stopped before its commit.
  const merge2 = init('merge-two');
  write(join(merge2, 'f.txt'), 'base\n');
  git(merge2, 'add', '.');
  git(merge2, 'commit', '-q', '-m', 'base');
  for (const b of ['b1', 'b2']) {
    git(merge2, 'switch', '-q', '-c', b, 'main');
    write(join(merge2, `${b}.txt`), `${b}\n`);
    git(merge2, 'add', '.');
    git(merge2, 'commit', '-q', '-m', b);
  }
  git(merge2, 'switch', '-q', 'main');
  git(merge2, 'merge', '-q', '--no-commit', 'b1', 'b2');

  // Exactly 1000 commits.
  const thousand = init('thousand');
  let stream = '';
  for (let i = 1; i <= 1000; i++) {
    const msg = `c${i}\n`;
    stream += `commit refs/heads/main\nmark :${i}\ncommitter Ada Tester <ada@example.test> ${1767225600 + i} +0000\n`;
    stream += `data ${Buffer.byteLength(msg)}\n${msg}`;
    if (i > 1) stream += `from :${i - 1}\n`;
    stream += `M 644 inline n.txt\ndata ${String(i).length + 1}\n${i}\n\n`;
  }
  execFileSync('git', ['fast-import', '--quiet'], { cwd: thousand, env, input: stream });
  git(thousand, 'reset', '-q', '--hard', 'main');

  const empty = init('empty');
  const plain = join(base, 'plain');
  mkdirSync(plain);

  const record = (path: string): FixtureRepository => {
    const runs: Record<string, RecordedRun> = {};
    const run = (args: string[]) => {
      const r = spawnSync('git', args, { cwd: path, env, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
      runs[JSON.stringify(args)] = { stdout: r.stdout, stderr: r.stderr, exitCode: r.status ?? 1 };
      return runs[JSON.stringify(args)];
    };
    const files: Record<string, string> = {};
    const found = run(R.DISCOVER);
    if (found.exitCode !== 0) return { path, runs, files };
    const [root, gitDir] = found.stdout.split('\n').map((l) => l.trim());
    for (const args of [
      R.STATUS,
      R.HEAD_SHA,
      R.HEAD_BRANCH,
      R.REFS,
      R.STASHES,
      R.WORKTREES,
      R.logArgs(true),
      R.logArgs(false),
      R.logArgs(true, 2000),
    ]) {
      run(R.inRoot(root, args));
    }
    for (const name of run(R.inRoot(root, R.REMOTES))
      .stdout.split('\n')
      .filter((n) => n))
      run(R.inRoot(root, R.remoteUrl(name)));
    for (const line of runs[JSON.stringify(R.inRoot(root, R.WORKTREES))].stdout.split('\0')) {
      if (line.startsWith('worktree ')) run(R.worktreeStatus(root, line.slice('worktree '.length)));
    }
    const shas = gitMayFail(root, 'rev-list', '--all', '--max-count=3')
      .stdout.split('\n')
      .filter((s) => s);
    const rootCommits = gitMayFail(root, 'rev-list', '--max-parents=0', '--all')
      .stdout.split('\n')
      .filter((s) => s);
    for (const sha of new Set([...shas, ...rootCommits])) {
      run(R.inRoot(root, R.commitShow(sha)));
      run(R.inRoot(root, R.commitMessage(sha)));
      const parents = gitMayFail(root, 'rev-list', '--parents', '-n1', sha).stdout.trim().split(' ').slice(1);
      run(R.inRoot(root, R.commitFiles(sha, parents[0] ?? null)));
    }
    run(R.inRoot(root, R.conflictStages('f.txt')));
    for (const name of [
      'MERGE_MSG',
      'MERGE_HEAD',
      'CHERRY_PICK_HEAD',
      'REVERT_HEAD',
      'rebase-merge/head-name',
      'rebase-apply/head-name',
    ]) {
      try {
        files[`${gitDir}/${name}`] = readFileSync(join(gitDir, name), 'utf8');
      } catch {
        // absent
      }
    }
    return { path, runs, files };
  };

  const repositories: Record<string, FixtureRepository> = {
    work: record(work),
    workSide: record(join(base, 'work-side')),
    clone: record(clone),
    mergeOne: record(merge1),
    mergeTwo: record(merge2),
    thousand: record(thousand),
    empty: record(empty),
    plain: record(plain),
  };
  project.provide('gitFixtures', { repositories });
  return () => rmSync(base, { recursive: true, force: true });
}
