// What the git view relies on of git itself, checked against the git on this machine: the
// porcelain line of a refused push, failures on standard error, and "--end-of-options" in every
// position the git operations put it, so that a name beginning with "-" stays a name.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const tmp = mkdtempSync(join(tmpdir(), 'zelto-git-contract-'));
const env = {
  ...process.env,
  HOME: tmp,
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_TERMINAL_PROMPT: '0',
  LC_ALL: 'C',
  GIT_AUTHOR_NAME: 'T',
  GIT_AUTHOR_EMAIL: 't@example.test',
  GIT_COMMITTER_NAME: 'T',
  GIT_COMMITTER_EMAIL: 't@example.test',
};

function git(cwd: string, ...args: string[]) {
  const r = spawnSync('git', args, { cwd, env, encoding: 'utf8' });
  return { stdout: r.stdout, stderr: r.stderr, status: r.status };
}
function ok(cwd: string, ...args: string[]): string {
  const r = git(cwd, ...args);
  assert.equal(r.status, 0, `git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

let n = 0;
/** A fresh repository with two commits on main and a branch "side" one commit ahead of it. */
function repository(): string {
  const root = join(tmp, `r${++n}`);
  ok(tmp, 'init', '-q', '-b', 'main', root);
  ok(root, 'commit', '-q', '--allow-empty', '-m', 'one');
  ok(root, 'switch', '-q', '-c', 'side');
  ok(root, 'commit', '-q', '--allow-empty', '-m', 'side');
  ok(root, 'switch', '-q', 'main');
  return root;
}

before(() => {
  const version = ok(tmp, '--version');
  const [major, minor] = (/(\d+)\.(\d+)/.exec(version) ?? []).slice(1).map(Number);
  assert.ok(major! > 2 || (major === 2 && minor! >= 24), `--end-of-options needs git 2.24 or newer: ${version}`);
});
after(() => rmSync(tmp, { recursive: true, force: true }));

test('a refused push prints a porcelain line with "!" and "[rejected]", and its failure on standard error', () => {
  const origin = join(tmp, 'origin.git');
  ok(tmp, 'init', '-q', '--bare', '-b', 'main', origin);
  const mine = repository();
  ok(mine, 'push', '-q', origin, 'main');
  const theirs = join(tmp, 'theirs');
  ok(tmp, 'clone', '-q', origin, theirs);
  ok(theirs, 'commit', '-q', '--allow-empty', '-m', 'theirs');
  ok(theirs, 'push', '-q', 'origin', 'main');
  ok(mine, 'commit', '-q', '--allow-empty', '-m', 'mine');
  const r = git(
    mine,
    'push',
    '--progress',
    '--porcelain',
    '--end-of-options',
    origin,
    'refs/heads/main:refs/heads/main',
  );
  assert.notEqual(r.status, 0);
  const line = r.stdout
    .split('\n')
    .map((l) => l.split('\t'))
    .find((f) => f[0] === '!');
  assert.ok(line, r.stdout);
  assert.match(line[2]!, /^\[rejected\]/);
  assert.match(r.stderr, /failed to push/);
});

test('--end-of-options keeps names as names for switch, branch, tag, merge, rebase, push and remote add', () => {
  const root = repository();
  const bare = join(tmp, 'eoo.git');
  ok(tmp, 'init', '-q', '--bare', '-b', 'main', bare);
  ok(root, 'switch', '-q', '--end-of-options', 'side');
  ok(root, 'switch', '-q', '--create=made', '--end-of-options', 'main');
  ok(root, 'branch', '-m', '--end-of-options', 'made', 'renamed');
  ok(root, 'branch', '--set-upstream-to=main', '--end-of-options', 'renamed');
  ok(root, 'tag', '--end-of-options', 'v1', 'main');
  ok(root, 'tag', '-a', '-m', 'annotated', '--end-of-options', 'v2', 'main');
  ok(root, 'tag', '-d', '--end-of-options', 'v1');
  ok(root, 'merge', '--no-edit', '--end-of-options', 'side');
  ok(root, 'switch', '-q', '--end-of-options', 'renamed');
  ok(root, '-c', 'core.editor=true', 'rebase', '--end-of-options', 'side');
  ok(root, 'remote', 'add', '--end-of-options', 'up', bare);
  ok(
    root,
    'push',
    '--progress',
    '--porcelain',
    '-u',
    '--end-of-options',
    'up',
    'refs/heads/renamed:refs/heads/renamed',
  );
  ok(root, 'push', '--progress', '--delete', '--end-of-options', 'up', 'renamed');
  ok(root, 'fetch', '--progress', '--prune', '--end-of-options', 'up');
  ok(root, 'remote', 'remove', '--end-of-options', 'up');
  assert.deepEqual(ok(root, 'tag').split('\n').filter(Boolean), ['v2']);
  assert.equal(ok(root, 'rev-parse', 'renamed'), ok(root, 'rev-parse', 'side'));
});

test('a name such as "-f" is refused by git instead of being read as an option', () => {
  const root = repository();
  const tag = git(root, 'tag', '--end-of-options', '-f', 'main');
  assert.notEqual(tag.status, 0);
  assert.match(tag.stderr, /'-f' is not a valid tag name/);
  assert.equal(ok(root, 'tag'), '');
  const branch = git(root, 'switch', '--create=-f', '--end-of-options', 'main');
  assert.notEqual(branch.status, 0);
  assert.match(branch.stderr, /not a valid branch name/);
  const merge = git(root, 'merge', '--no-edit', '--end-of-options', '--abort');
  assert.notEqual(merge.status, 0);
  assert.match(merge.stderr, /--abort - not something we can merge/);
});

test('a clone URL after "--" is never an option: "--upload-pack=<command>" runs nothing', () => {
  const marker = join(tmp, 'pwned');
  const r = git(tmp, 'clone', '--progress', '--', `--upload-pack=touch ${marker};git-upload-pack`, join(tmp, 'into'));
  assert.notEqual(r.status, 0);
  assert.equal(spawnSync('test', ['-e', marker]).status, 1);
});
