// The refs panel's sorting and filtering.
import type { Branch, RemoteBranch, Stash, Tag, Worktree } from '../git-model.js';

export type SortMode = 'date-desc' | 'date-asc' | 'name-asc' | 'name-desc';
export const SORT_MODES: readonly SortMode[] = ['date-desc', 'date-asc', 'name-asc', 'name-desc'];
export const SORT_LABELS: Record<SortMode, string> = {
  'date-desc': 'Newest commit first',
  'date-asc': 'Oldest commit first',
  'name-asc': 'Name A to Z',
  'name-desc': 'Name Z to A',
};

export function nextSort(mode: SortMode): SortMode {
  return SORT_MODES[(SORT_MODES.indexOf(mode) + 1) % SORT_MODES.length]!;
}

export function sortTooltip(mode: SortMode): string {
  return `${SORT_LABELS[mode]}, click for ${SORT_LABELS[nextSort(mode)].toLowerCase()}`;
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** Default branches first, then by the mode; `name` is what is compared and tested for a default. */
export function sortRefs<T extends { lastCommitAt: number }>(
  list: readonly T[],
  mode: SortMode,
  name: (x: T) => string,
  isDefault: (shortName: string) => boolean,
): T[] {
  return [...list].sort((a, b) => {
    const d = Number(isDefault(name(b))) - Number(isDefault(name(a)));
    if (d !== 0) return d;
    switch (mode) {
      case 'date-desc':
        return b.lastCommitAt - a.lastCommitAt || collator.compare(name(a), name(b));
      case 'date-asc':
        return a.lastCommitAt - b.lastCommitAt || collator.compare(name(a), name(b));
      case 'name-asc':
        return collator.compare(name(a), name(b));
      default:
        return collator.compare(name(b), name(a));
    }
  });
}

export interface FilteredRefs {
  branches: Branch[];
  remoteBranches: RemoteBranch[];
  worktrees: Worktree[];
  stashes: Stash[];
  tags: Tag[];
}

export function filterRefs(refs: FilteredRefs, filter: string): FilteredRefs {
  const f = filter.trim().toLowerCase();
  if (f === '') return refs;
  const has = (text: string | null | undefined) => (text ?? '').toLowerCase().includes(f);
  return {
    branches: refs.branches.filter((b) => has(b.name)),
    remoteBranches: refs.remoteBranches.filter((r) => has(r.name)),
    worktrees: refs.worktrees.filter((w) => has(w.path) || has(w.branch)),
    stashes: refs.stashes.filter((s) => has(s.message)),
    tags: refs.tags.filter((t) => has(t.name)),
  };
}
