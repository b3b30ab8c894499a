import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emptyStatus, type StatusEntry } from '../git-model';
import type { Comparison, DiffSource } from './diff-model';
import { DiffLoader, followStatus, type Shown } from './diff-loader';
import { emptyPatch } from './patch';

const entry = (path: string, status: StatusEntry['status'] = 'M'): StatusEntry => ({
  path,
  status,
  isDirectory: false,
});

describe('following the status', () => {
  const staged: DiffSource = { kind: 'staged', file: entry('a.txt') };
  it.each<
    [string, Partial<Record<'staged' | 'unstaged' | 'untracked' | 'conflicted', StatusEntry[]>>, DiffSource | null]
  >([
    [
      'stays while staged',
      { staged: [entry('a.txt')], unstaged: [entry('a.txt')] },
      { kind: 'staged', file: entry('a.txt') },
    ],
    ['moves to unstaged when unstaged', { unstaged: [entry('a.txt')] }, { kind: 'unstaged', file: entry('a.txt') }],
    [
      'moves to unstaged as untracked',
      { untracked: [entry('a.txt', '?')] },
      { kind: 'unstaged', file: entry('a.txt', '?') },
    ],
    [
      'conflicted comes first',
      { conflicted: [entry('a.txt', 'U')], unstaged: [entry('a.txt')] },
      { kind: 'conflicted', file: entry('a.txt', 'U') },
    ],
    ['closes when committed', { staged: [entry('b.txt')] }, null],
  ])('%s', (_name, lists, expected) => {
    expect(followStatus(staged, { ...emptyStatus(), ...lists })).toEqual(expected);
  });
});

describe('diff loads', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('drops what was shown on a new key, and takes a result only for the current key and mode', async () => {
    const answers: ((c: Comparison) => void)[] = [];
    const loadDiff = vi.fn((_s: DiffSource) => new Promise<Comparison>((r) => answers.push(r)));
    const shown: Shown[] = [];
    const loader = new DiffLoader(
      { loadDiff, loadPatch: async () => emptyPatch() },
      (run) => setTimeout(run, 120),
      (s) => shown.push(s),
    );
    const a: DiffSource = { kind: 'unstaged', file: entry('a.txt') };
    const b: DiffSource = { kind: 'unstaged', file: entry('b.txt') };
    loader.update('r', a, 'split');
    await vi.advanceTimersByTimeAsync(120);
    loader.update('r', b, 'split');
    await vi.advanceTimersByTimeAsync(120);
    answers[0]!({ original: 'old a', modified: 'a', language: null });
    answers[1]!({ original: 'old b', modified: 'b', language: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(shown.map((s) => s.comparison?.modified ?? null)).toEqual([null, null, 'b']);

    // the same sides again change nothing; a conflicted source does not load
    loader.update('r', b, 'split');
    await vi.advanceTimersByTimeAsync(120);
    answers[2]!({ original: 'old b', modified: 'b', language: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toHaveLength(3);
    loader.update('r', { kind: 'conflicted', file: entry('c.txt', 'U') }, 'split');
    await vi.advanceTimersByTimeAsync(500);
    expect(loadDiff).toHaveBeenCalledTimes(3);
  });

  it('shows a reloaded patch only when it differs, so a selection in the shown one stays', async () => {
    const shown: Shown[] = [];
    const patches = [emptyPatch(), emptyPatch(), { ...emptyPatch(), header: ['diff --git a/a.txt b/a.txt'] }];
    const loader = new DiffLoader(
      { loadDiff: () => new Promise<Comparison>(() => undefined), loadPatch: async () => patches.shift()! },
      (run) => run(),
      (s) => shown.push(s),
    );
    const a: DiffSource = { kind: 'unstaged', file: entry('a.txt') };
    for (let i = 0; i < 3; i++) {
      loader.update('r', a, 'hunks');
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(shown.map((s) => s.patch?.header.length ?? null)).toEqual([null, 0, 1]);
  });

  it('drops a result whose mode was left meanwhile', async () => {
    const shown: Shown[] = [];
    let answer: (c: Comparison) => void = () => undefined;
    const loadPatch = vi.fn(async () => emptyPatch());
    const loader = new DiffLoader(
      { loadDiff: () => new Promise<Comparison>((r) => (answer = r)), loadPatch },
      (run) => run(),
      (s) => shown.push(s),
    );
    const a: DiffSource = { kind: 'staged', file: entry('a.txt') };
    loader.update('r', a, 'unified');
    loader.update('r', a, 'hunks');
    answer({ original: '', modified: 'x', language: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(shown.at(-1)).toEqual({ patch: emptyPatch(), comparison: null });
  });
});
