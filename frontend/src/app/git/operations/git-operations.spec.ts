import { writeFileSync, existsSync, chmodSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { NotificationRecord } from '../../ground/notification-record';
import type { RunAnswerSet } from '../access/git-access';
import { git, gitOk, newRepository, nodePlace, readPlace, tempFolder, type NodePlace } from '../testing/node-place';
import { GitOperations, type OperationDeps } from './git-operations';
import { WENT_SILENT, commitMessage, failureBody, pushRejected } from './operation-rules';

/** Run answers as a script says: which origin was rejected, whether the user was asked or refused. */
function scripted(step: (run: number) => { rejected?: string | null; asked?: boolean; refused?: boolean }) {
  let runs = 0;
  const rejectedOrigins: (string | null)[] = [];
  const forRun = (_place: unknown, rejectedOrigin: string | null): RunAnswerSet => {
    const s = step(++runs);
    rejectedOrigins.push(rejectedOrigin);
    return {
      answers: { credential: async () => null, prompt: async () => null, credentialRejected: () => undefined },
      refused: () => s.refused ?? false,
      asked: () => s.asked ?? false,
      rejectedFor: () => s.rejected ?? null,
    };
  };
  return { forRun, runs: () => runs, rejectedOrigins };
}

let tmp: ReturnType<typeof tempFolder>;
beforeEach(() => (tmp = tempFolder()));
afterEach(() => tmp.remove());

function operations(place: NodePlace, overrides: Partial<OperationDeps> = {}) {
  const notices: NotificationRecord[] = [];
  const guides: string[] = [];
  let refreshes = 0;
  const ops = new GitOperations({
    here: () => place,
    shownKey: () => place.key,
    refresh: async () => void refreshes++,
    forRun: scripted(() => ({})).forRun,
    openAccess: (origin) => void guides.push(origin),
    machineName: (id) => `machine ${id}`,
    notify: (n) => void notices.push(n),
    redact: (t) => t.replace(/\/\/[^@/\s]+@/g, '//***@'),
    ...overrides,
  });
  return { set: ops.here()!, ops, notices, guides, refreshes: () => refreshes };
}

describe('operation rules', () => {
  it('builds the commit message and strips progress lines from a failure', () => {
    expect(commitMessage('  sum ', ' ')).toBe('sum');
    expect(commitMessage('sum', '\n body \n')).toBe('sum\n\nbody');
    const stderr =
      'Enumerating objects: 5, done.\r\nCounting objects: 100% (5/5)\rerror: failed to push\nWriting objects: 1\n';
    expect(failureBody({ stdout: '', stderr, exitCode: 1, truncated: false })).toBe('error: failed to push');
    expect(failureBody({ stdout: ' out \n', stderr: 'Resolving deltas: 1', exitCode: 1, truncated: false })).toBe(
      'out',
    );
    expect(
      pushRejected({
        stdout: 'To o\n!\trefs/heads/a:refs/heads/a\t[rejected] (fetch first)\nDone\n',
        stderr: '',
        exitCode: 1,
        truncated: false,
      }),
    ).toBe(true);
    expect(
      pushRejected({
        stdout: '!\trefs/heads/a:refs/heads/a\t[remote rejected] (hook)\n',
        stderr: '',
        exitCode: 1,
        truncated: false,
      }),
    ).toBe(false);
  });
});

describe('git operations against real git', () => {
  it('discards only untracked files with clean alone; a failing restore skips clean', async () => {
    const root = await newRepository(tmp.path);
    writeFileSync(join(root, 'new.txt'), 'x');
    const place = nodePlace(root);
    const { set, notices } = operations(place);
    expect(await set.discard([], ['new.txt'])).toBe('ok');
    expect(place.calls).toEqual([['clean', '-f', '-d', '--', 'new.txt']]);
    expect(existsSync(join(root, 'new.txt'))).toBe(false);

    writeFileSync(join(root, 'kept.txt'), 'x');
    place.calls.length = 0;
    expect(await set.discard(['no-such-file'], ['kept.txt'])).toBe('failed');
    expect(place.calls.map((c) => c[0])).toEqual(['restore']);
    expect(existsSync(join(root, 'kept.txt'))).toBe(true);
    expect(notices.map((n) => [n.header, n.type, n.source])).toEqual([['Discard failed', 'error', 'git']]);
    expect(notices[0]!.body).toContain('no-such-file');
  });

  it('a push the remote rejects returns "rejected" without a notice; with force it goes through', async () => {
    const origin = join(tmp.path, 'origin.git');
    await gitOk(tmp.path, 'init', '-q', '--bare', '-b', 'main', origin);
    const root = await newRepository(tmp.path);
    await gitOk(root, 'remote', 'add', 'origin', origin);
    await gitOk(root, 'push', '-q', 'origin', 'main');
    const other = join(tmp.path, 'other');
    await gitOk(tmp.path, 'clone', '-q', origin, other);
    await gitOk(other, 'commit', '-q', '--allow-empty', '-m', 'theirs');
    await gitOk(other, 'push', '-q', 'origin', 'main');
    await gitOk(root, 'commit', '-q', '--allow-empty', '-m', 'mine');

    const place = nodePlace(root);
    const { set, notices, refreshes } = operations(place);
    expect(await set.push('main', 'origin', 'main')).toBe('rejected');
    expect(notices).toEqual([]);
    expect(refreshes()).toBe(1);
    // the lease holds only against what was fetched
    expect(await set.push('main', 'origin', 'main', { force: true })).toBe('failed');
    await gitOk(root, 'fetch', '-q', 'origin');
    notices.length = 0;
    expect(await set.push('main', 'origin', 'main', { force: true })).toBe('ok');
    expect(notices).toEqual([{ header: 'Pushed main', body: '', type: 'success', source: 'git' }]);
    expect((await gitOk(origin, 'rev-parse', 'main')).trim()).toBe((await gitOk(root, 'rev-parse', 'HEAD')).trim());
  });

  it('pull mode "fetch" fetches every remote, and shows busy while it runs', async () => {
    const a = join(tmp.path, 'a.git');
    const b = join(tmp.path, 'b.git');
    const root = await newRepository(tmp.path);
    for (const bare of [a, b]) {
      await gitOk(tmp.path, 'init', '-q', '--bare', bare);
      await gitOk(root, 'push', '-q', bare, 'main');
    }
    await gitOk(root, 'remote', 'add', 'a', a);
    await gitOk(root, 'remote', 'add', 'b', b);
    const place = nodePlace(root);
    const { set, ops, notices } = operations(place);
    const running = set.pull('fetch');
    expect(ops.busy()).toEqual({ kind: 'pull', label: 'Fetching' });
    expect(await running).toBe('ok');
    expect(ops.busy()).toBeNull();
    expect(place.calls).toEqual([['fetch', '--progress', '--prune', '--all']]);
    expect(notices.map((n) => n.header)).toEqual(['Fetched all remotes']);
    expect(
      (await gitOk(root, 'branch', '-r'))
        .split('\n')
        .map((l) => l.trim())
        .filter(Boolean),
    ).toEqual(['a/main', 'b/main']);
  });

  it('a run that goes silent and is ended shows the "went silent" text', async () => {
    const root = await newRepository(tmp.path);
    mkdirSync(join(root, '.git', 'hooks'), { recursive: true });
    writeFileSync(join(root, '.git', 'hooks', 'pre-commit'), '#!/bin/sh\nexec sleep 30\n');
    chmodSync(join(root, '.git', 'hooks', 'pre-commit'), 0o755);
    const place = nodePlace(root);
    place.timeoutMs = 500;
    const { set, notices } = operations(place);
    expect(await set.commit('x', '', false)).toBe('failed');
    expect(notices).toEqual([{ header: 'Commit failed', body: WENT_SILENT, type: 'error', source: 'git' }]);
  });

  it('a stored login rejected without asking stops after three runs; asked each time, it goes on until refused', async () => {
    const root = await newRepository(tmp.path);
    await gitOk(root, 'remote', 'add', 'origin', join(tmp.path, 'missing.git'));
    const silent = scripted(() => ({ rejected: 'https://forge.test' }));
    const first = operations(nodePlace(root), { forRun: silent.forRun });
    expect(await first.set.fetch('origin')).toBe('failed');
    expect(silent.runs()).toBe(3);
    expect(silent.rejectedOrigins).toEqual([null, 'https://forge.test', 'https://forge.test']);
    expect(first.guides).toEqual(['https://forge.test']);
    expect(first.notices).toEqual([]);

    const asking = scripted((run) => ({ rejected: 'https://forge.test', asked: true, refused: run === 5 }));
    const second = operations(nodePlace(root), { forRun: asking.forRun });
    expect(await second.set.fetch('origin')).toBe('failed');
    expect(asking.runs()).toBe(5);
    expect([second.guides, second.notices]).toEqual([[], []]);
  });

  it('a failed network run on a paired machine names the machine', async () => {
    const root = await newRepository(tmp.path);
    const place = nodePlace(root);
    place.shellContext = { shellType: 'Bash', backendOs: 'linux', host: 'h1' };
    const { set, notices } = operations(place);
    expect(await set.fetch('nowhere')).toBe('failed');
    expect(notices.map((n) => [n.header, n.type])).toEqual([
      ['Fetching failed', 'error'],
      ['Git ran on machine h1', 'info'],
    ]);
    expect(notices[1]!.body).toBe('If it needs a login, sign in on machine h1.');
  });

  it('no result says git could not run; notices hide URL credentials', async () => {
    const root = await newRepository(tmp.path);
    const place = nodePlace(root);
    const { set, notices } = operations({ ...place, run: async () => null });
    expect(await set.stageAll()).toBe('failed');
    const second = operations(place);
    await second.set.addRemote('o', 'https://u:secret@forge.test/r.git');
    await second.set.addRemote('o', 'https://u:secret@forge.test/r.git');
    expect(notices).toEqual([
      { header: 'Stage all failed', body: 'Git could not run in this terminal.', type: 'error', source: 'git' },
    ]);
    expect(second.notices[0]!.body).not.toContain('secret');
  });

  describe('conflicts', () => {
    async function conflicted(deleteTheirs: boolean) {
      const root = await newRepository(tmp.path);
      writeFileSync(join(root, 'f.txt'), 'base\n');
      await gitOk(root, 'add', '.');
      await gitOk(root, 'commit', '-q', '-m', 'base');
      await gitOk(root, 'switch', '-q', '-c', 'topic');
      if (deleteTheirs) await gitOk(root, 'rm', '-q', 'f.txt');
      else writeFileSync(join(root, 'f.txt'), 'theirs\n');
      await gitOk(root, 'commit', '-q', '-am', 'topic');
      await gitOk(root, 'switch', '-q', 'main');
      writeFileSync(join(root, 'f.txt'), 'ours\n');
      await gitOk(root, 'commit', '-q', '-am', 'ours');
      expect((await git(root, 'merge', 'topic')).exitCode).not.toBe(0);
      return root;
    }

    it('taking "theirs" when the other side deleted the file removes it from the index and the folder', async () => {
      const root = await conflicted(true);
      const { set } = operations(nodePlace(root));
      expect(await set.takeConflictSide('f.txt', 'theirs')).toBe('ok');
      expect(existsSync(join(root, 'f.txt'))).toBe(false);
      expect(await gitOk(root, 'ls-files', '-u')).toBe('');
      expect(await gitOk(root, 'ls-files', 'f.txt')).toBe('');
    });

    it('resolving with a text stages it and writes it; a second time says it is not conflicted', async () => {
      const root = await conflicted(false);
      const { set, notices } = operations(nodePlace(root));
      expect(await set.resolveConflict('f.txt', 'merged\n')).toBe('ok');
      expect(await gitOk(root, 'ls-files', '-u')).toBe('');
      expect(await gitOk(root, 'show', ':0:f.txt')).toBe('merged\n');
      expect(await gitOk(root, 'cat-file', '-p', ':f.txt')).toBe('merged\n');
      expect(await set.takeConflictSide('f.txt', 'ours')).toBe('failed');
      expect(notices.map((n) => [n.header, n.body])).toEqual([
        ['Resolve failed', 'f.txt is not conflicted (any more).'],
      ]);
    });
  });

  it('finds unmerged branches and deletes branches, reporting the ones left', async () => {
    const root = await newRepository(tmp.path);
    await gitOk(root, 'branch', 'merged');
    await gitOk(root, 'switch', '-q', '-c', 'ahead');
    await gitOk(root, 'commit', '-q', '--allow-empty', '-m', 'more');
    await gitOk(root, 'switch', '-q', 'main');
    const place = await readPlace(nodePlace(root));
    const { set } = operations(place);
    expect(await set.unmergedBranches(['merged', 'ahead'], new Set())).toEqual(['ahead']);
    expect(await set.deleteBranches(['merged', 'main'])).toEqual(['main']);
  });
});
