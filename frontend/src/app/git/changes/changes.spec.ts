import { signal } from '@angular/core';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Head, Incoming, OperationKind, StatusEntry } from '../git-model';
import { CommitDraft } from './commit-draft';
import { fileTree } from './file-tree';
import { Throttle } from './throttle';
import { canCommit, commitLabel, fileSummary, type CommitState } from './commit-rules';

function draftOver() {
  const key = signal<string | null>('repo-a');
  const head = signal<Head>({ sha: 'c0ffee', branch: 'main' });
  const operation = signal<OperationKind | null>(null);
  const incoming = signal<Incoming | null>(null);
  const messages = new Map<string, string>([['c0ffee', 'Head subject\n\nHead body']]);
  const draft = new CommitDraft({
    key,
    head,
    operation,
    incoming,
    loadCommitMessage: async (sha) => messages.get(sha) ?? null,
  });
  draft.sync();
  return { draft, key, head, operation, incoming };
}

describe('CommitDraft', () => {
  it('forgets the text when the repository changes, also on the way back', () => {
    const { draft, key } = draftOver();
    draft.summary.set('half done');
    key.set('repo-b');
    draft.sync();
    expect(draft.summary()).toBe('');
    draft.summary.set('in b');
    key.set(null);
    draft.sync();
    expect(draft.summary()).toBe('in b');
    key.set('repo-a');
    draft.sync();
    expect(draft.summary()).toBe('');
  });

  it('puts the typed text aside while amending and gives it back', async () => {
    const { draft } = draftOver();
    draft.summary.set('typed');
    draft.description.set('more');
    expect(draft.stashName()).toBe('typed');
    await draft.setAmending(true);
    expect([draft.amending(), draft.summary(), draft.description()]).toEqual([true, 'Head subject', 'Head body']);
    expect(draft.stashName()).toBe('');
    await draft.setAmending(false);
    expect([draft.amending(), draft.summary(), draft.description()]).toEqual([false, 'typed', 'more']);
  });

  it('stops amending when a merge stops, and ignores a head message that arrives after a switch', async () => {
    const { draft, key, operation } = draftOver();
    draft.summary.set('mine');
    await draft.setAmending(true);
    operation.set('merge');
    draft.sync();
    expect([draft.canAmend(), draft.amending(), draft.summary()]).toEqual([false, false, 'mine']);
    await draft.setAmending(true);
    expect(draft.amending()).toBe(false);

    operation.set(null);
    draft.sync();
    const pending = draft.setAmending(true);
    key.set('repo-b');
    draft.sync();
    await pending;
    expect([draft.amending(), draft.summary()]).toEqual([false, '']);
  });

  it('fills the form from a stopped merge and keeps a later edit when the message file changes', () => {
    const { draft, incoming, operation } = draftOver();
    operation.set('merge');
    incoming.set({ sha: 'beef', name: 'feature', message: "Merge branch 'feature'\n\nConflicts:\n\tf.txt" });
    draft.sync();
    expect([draft.summary(), draft.description()]).toEqual(["Merge branch 'feature'", 'Conflicts:\n\tf.txt']);
    // An untouched prepared form follows a new message.
    incoming.set({ sha: 'beef', name: 'feature', message: "Merge branch 'feature'" });
    draft.sync();
    expect([draft.summary(), draft.description()]).toEqual(["Merge branch 'feature'", '']);
    draft.summary.set('Merge feature, keeping ours');
    incoming.set({ sha: 'beef', name: 'feature', message: "Merge branch 'feature' into topic" });
    draft.sync();
    expect(draft.summary()).toBe('Merge feature, keeping ours');
  });

  it('clears only for the repository it belongs to', () => {
    const { draft } = draftOver();
    draft.summary.set('keep');
    draft.used('repo-b');
    expect(draft.summary()).toBe('keep');
    draft.used('repo-a');
    expect(draft.summary()).toBe('');
  });
});

const entry = (path: string): StatusEntry => ({ path, status: 'M', isDirectory: false });

describe('file tree', () => {
  it('merges a folder with one sub-folder and no files into one row', () => {
    const rows = fileTree([entry('a/b/c/one.txt'), entry('a/b/c/two.txt')]);
    expect(rows.map((r) => [r.kind, r.name, r.depth])).toEqual([
      ['dir', 'a/b/c', 0],
      ['file', 'one.txt', 1],
      ['file', 'two.txt', 1],
    ]);
    expect(rows[0]).toMatchObject({ path: 'a/b/c' });
  });

  it('lists folders in locale order before the files of their level and hides collapsed folders', () => {
    const files = [
      entry('z.txt'),
      entry('src/b.ts'),
      entry('src/lib/x.ts'),
      entry('Docs/read.md'),
      entry('a.txt'),
      entry('src/a.ts'),
    ];
    const names = (collapsed?: Set<string>) =>
      fileTree(files, collapsed).map((r) => `${'  '.repeat(r.depth)}${r.name}`);
    expect(names()).toEqual(['Docs', '  read.md', 'src', '  lib', '    x.ts', '  a.ts', '  b.ts', 'a.txt', 'z.txt']);
    expect(names(new Set(['src']))).toEqual(['Docs', '  read.md', 'src', 'a.txt', 'z.txt']);
  });
});

describe('throttle', () => {
  afterEach(() => vi.useRealTimers());

  it('runs a lone start at once and only the last of quick steps after 120 ms', () => {
    vi.useFakeTimers();
    const throttle = new Throttle();
    const runs: string[] = [];
    throttle.start(() => runs.push('first'));
    expect(runs).toEqual(['first']);
    for (const step of ['b', 'c', 'd']) {
      vi.advanceTimersByTime(50);
      throttle.start(() => runs.push(step));
    }
    vi.advanceTimersByTime(119);
    expect(runs).toEqual(['first']);
    vi.advanceTimersByTime(1);
    expect(runs).toEqual(['first', 'd']);
    vi.advanceTimersByTime(500);
    throttle.start(() => runs.push('later'));
    expect(runs).toEqual(['first', 'd', 'later']);
    vi.advanceTimersByTime(60);
    throttle.start(() => runs.push('cancelled'));
    throttle.cancel();
    vi.advanceTimersByTime(1000);
    expect(runs).toEqual(['first', 'd', 'later']);
  });
});

describe('commit form', () => {
  const base: CommitState = {
    summary: 'fix',
    amending: false,
    operation: null,
    conflicts: 0,
    staged: 2,
    statusCut: false,
  };
  it.each<[string, Partial<CommitState>, boolean, string]>([
    ['staged files', {}, true, 'Commit Changes to 2 Files'],
    ['one staged file', { staged: 1 }, true, 'Commit Changes to 1 File'],
    ['a blank summary', { summary: '   ' }, false, 'Commit Changes to 2 Files'],
    ['nothing staged', { staged: 0 }, false, 'Stage Changes to Commit'],
    ['a cut status with nothing visibly staged', { staged: 0, statusCut: true }, true, 'Commit Staged Changes'],
    ['a stopped merge', { staged: 0, operation: 'merge' }, true, 'Commit and Merge'],
    ['conflicts of a stopped rebase', { operation: 'rebase', conflicts: 1 }, false, 'Resolve Conflicts First'],
    ['amending with nothing staged', { staged: 0, amending: true }, true, 'Amend Previous Commit'],
  ])('%s', (_, change, possible, label) => {
    const state = { ...base, ...change };
    expect([canCommit(state), commitLabel(state)]).toEqual([possible, label]);
  });

  it('sums up the files of a commit by kind', () => {
    const files = (...kinds: StatusEntry['status'][]) =>
      kinds.map((status, i) => ({ path: `f${i}`, status, isDirectory: false }));
    expect(fileSummary(files('M', 'M', 'A', 'R', 'C'))).toBe('2 modified · 1 added · 2 renamed');
    expect(fileSummary(files('D'))).toBe('1 deleted');
    expect(fileSummary([])).toBe('No file changes');
  });
});
