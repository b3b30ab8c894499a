import { describe, expect, it } from 'vitest';
import { filterRefs, nextSort, sortRefs, sortTooltip, type SortMode } from './refs-rules';

const refs = [
  { name: 'feature-10', lastCommitAt: 5 },
  { name: 'Feature-9', lastCommitAt: 7 },
  { name: 'main', lastCommitAt: 1 },
  { name: 'élan', lastCommitAt: 5 },
];
const isDefault = (n: string) => n === 'main';

describe('refs panel sorting and filtering', () => {
  it.each<[SortMode, string[]]>([
    ['date-desc', ['main', 'Feature-9', 'élan', 'feature-10']],
    ['date-asc', ['main', 'élan', 'feature-10', 'Feature-9']],
    ['name-asc', ['main', 'élan', 'Feature-9', 'feature-10']],
    ['name-desc', ['main', 'feature-10', 'Feature-9', 'élan']],
  ])('%s keeps default branches first and compares names numerically, without case or accents', (mode, order) => {
    expect(sortRefs(refs, mode, (r) => r.name, isDefault).map((r) => r.name)).toEqual(order);
  });

  it('cycles the modes with the next one named in the tooltip', () => {
    expect(nextSort('name-desc')).toBe('date-desc');
    expect(sortTooltip('date-desc')).toBe('Newest commit first, click for oldest commit first');
  });

  it('filters every kind case-insensitively, worktrees by path or branch', () => {
    const all = {
      branches: [{ name: 'Topic' }, { name: 'main' }],
      remoteBranches: [{ name: 'origin/topic' }, { name: 'origin/main' }],
      worktrees: [
        { path: '/r', branch: 'main' },
        { path: '/r-x', branch: 'topic-2' },
      ],
      stashes: [{ message: 'WIP on TOPIC' }, { message: 'other' }],
      tags: [{ name: 'v1' }],
    } as never;
    const f = filterRefs(all, ' toPIC ');
    expect([f.branches.length, f.remoteBranches.length, f.worktrees.length, f.stashes.length, f.tags.length]).toEqual([
      1, 1, 1, 1, 0,
    ]);
  });
});
