import { signal } from '@angular/core';
import { describe, expect, it } from 'vitest';
import { emptyStatus, type Commit, type GitStatus, type Head } from '../git-model';
import { defaultRecord, GitViewState, parseRecord, VIEW_RECORD_KEY, type ViewStorage } from './git-view-state';

function memoryStorage(initial: string | null = null): ViewStorage & { value: string | null } {
  return {
    value: initial,
    getItem() {
      return this.value;
    },
    setItem(_k, v) {
      this.value = v;
    },
  };
}

function setup(stored: string | null = null) {
  const repo = {
    key: signal<string | null>('m\0/r'),
    head: signal<Head>({ sha: 'c1', branch: 'main' }),
    status: signal<GitStatus>({ ...emptyStatus(), unstaged: [{ path: 'a', status: 'M', isDirectory: false }] }),
    commits: signal<Commit[]>(
      ['c1', 'c2', 'c3'].map((sha) => ({ sha, parents: [], author: '', email: '', timestamp: 0, subject: '' })),
    ),
  };
  const storage = memoryStorage(stored);
  return { repo, storage, state: new GitViewState(repo, storage) };
}

describe('git view record', () => {
  it.each([
    ['missing', null],
    ['unparsable', '{oops'],
    ['an array', '[1,2]'],
    ['a string', '"full"'],
    ['null', 'null'],
  ])('starts from the defaults when the record is %s', (_name, text) => {
    expect(parseRecord(text)).toEqual(defaultRecord());
  });

  it('keeps the valid fields and defaults the wrong ones', () => {
    const record = parseRecord(
      JSON.stringify({
        diffMode: 'split',
        fileListMode: 'sideways',
        refsVisible: 'no',
        pullMode: 'rebase',
        hiddenColumns: ['sha', 'bogus', 'sha'],
        closedSections: 'tags',
        panelWidths: { refs: 200, centre: 5, detail: -1 },
        hosts: { 'git.example': 'gitlab', bad: 3 },
      }),
    );
    expect(record).toMatchObject({
      diffMode: 'split',
      fileListMode: 'path',
      refsVisible: true,
      pullMode: 'rebase',
      hiddenColumns: ['sha'],
      closedSections: [],
      panelWidths: { refs: 200 },
      hosts: { 'git.example': 'gitlab' },
    });
  });

  it('writes the whole record on a change, keeping the stored forge choices', () => {
    const { state, storage } = setup(JSON.stringify({ hosts: { 'git.example': 'gitlab' }, pullMode: 'fetch' }));
    state.toggleSection('tags');
    state.setHost('code.example', 'other');
    const written = JSON.parse(storage.value!);
    expect(written).toEqual({
      ...defaultRecord(),
      pullMode: 'fetch',
      closedSections: ['tags'],
      hosts: { 'git.example': 'gitlab', 'code.example': 'other' },
    });
    expect(storage.getItem(VIEW_RECORD_KEY)).toBe(storage.value);
  });
});

describe('git view state', () => {
  it('shows the head commit when work in progress is chosen but there is nothing to commit', () => {
    const { state, repo } = setup();
    expect(state.selection()).toEqual({ kind: 'wip' });
    repo.status.set(emptyStatus());
    expect(state.selection()).toEqual({ kind: 'commit', sha: 'c1' });
    repo.head.set({ sha: null, branch: 'main' });
    expect(state.selection()).toEqual({ kind: 'wip' });
  });

  it('steps through work in progress and the commits, not beyond the ends', () => {
    const { state } = setup();
    state.stepSelection(-1);
    expect(state.selection()).toEqual({ kind: 'wip' });
    state.stepSelection(1);
    state.stepSelection(1);
    expect(state.selection()).toEqual({ kind: 'commit', sha: 'c2' });
    state.select({ kind: 'commit', sha: 'c3' });
    state.stepSelection(1);
    expect(state.selection()).toEqual({ kind: 'commit', sha: 'c3' });
    state.select({ kind: 'stash', sha: 's', ref: 'stash@{0}' });
    state.stepSelection(-1);
    expect(state.selection().kind).toBe('stash');
  });

  it('undoes the branch mark, then the filter, then the marks, then the diff on Escape', () => {
    const { state } = setup();
    state.newBranchAt.set('c1');
    state.refsFilter.set('fe');
    state.localMarks.click({ shiftKey: false, ctrlKey: true, metaKey: false }, 'a', ['a']);
    state.openDiff({ kind: 'unstaged', file: { path: 'a', status: 'M', isDirectory: false } });
    const steps = [];
    while (state.back()) steps.push([state.newBranchAt(), state.refsFilter(), state.hasMarks(), state.diff() !== null]);
    expect(steps).toEqual([
      [null, 'fe', true, true],
      [null, '', true, true],
      [null, '', false, true],
      [null, '', false, false],
    ]);
  });

  it('layouts: compact forces work in progress and hides the refs; the drawer closes on a change', () => {
    const { state } = setup();
    state.toggleRefs();
    expect(state.refsVisible()).toBe(false);
    state.toggleRefs();
    state.setLayout('narrow');
    expect(state.refsVisible()).toBe(false);
    state.toggleRefs();
    expect([state.refsVisible(), state.refsWanted()]).toEqual([true, true]);
    state.select({ kind: 'commit', sha: 'c2' });
    state.newBranchAt.set('c2');
    state.setLayout('compact');
    expect([state.refsVisible(), state.refsDrawerOpen(), state.newBranchAt(), state.chosen()]).toEqual([
      false,
      false,
      null,
      { kind: 'wip' },
    ]);
  });
});

describe('branch marks', () => {
  const plain = { shiftKey: false, ctrlKey: false, metaKey: false };
  const shown = ['a', 'b', 'c', 'd'];

  it('marks ranges with Shift and toggles with Ctrl or Meta; a plain click clears and is not marking', () => {
    const { state } = setup();
    const marks = state.localMarks;
    expect(marks.click(plain, 'b', shown)).toBe(false);
    expect(marks.click({ ...plain, shiftKey: true }, 'd', shown)).toBe(true);
    expect([...marks.names()]).toEqual(['b', 'c', 'd']);
    expect(marks.click({ ...plain, metaKey: true }, 'c', shown)).toBe(true);
    expect([...marks.names()].sort()).toEqual(['b', 'd']);
    marks.click(plain, 'a', shown);
    expect(marks.names().size).toBe(0);
  });

  it('marks only the clicked name when the anchor is not shown, drops unshown names, and forgets a repository', () => {
    const { state, repo } = setup();
    const marks = state.remoteMarks;
    marks.click(plain, 'gone', ['gone']);
    marks.click({ ...plain, shiftKey: true }, 'c', shown);
    expect([...marks.names()]).toEqual(['c']);
    marks.click({ ...plain, ctrlKey: true }, 'a', shown);
    marks.retain(['a', 'b']);
    expect([...marks.names()]).toEqual(['a']);
    repo.key.set('m\0/other');
    expect(state.hasMarks()).toBe(false);
    repo.key.set('m\0/r');
    expect(state.hasMarks()).toBe(false);
  });
});
