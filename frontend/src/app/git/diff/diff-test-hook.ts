// The end-to-end tests' way to open a diff without going through a file list: added to the
// page's test hook object when the page has one.
import type { GitViewState } from '../side/git-view-state.js';
import type { DiffSource } from './diff-model.js';

export interface DiffTestHook {
  openDiff(source: DiffSource): void;
  /** The open diff, or null. */
  diff(): DiffSource | null;
}

export function addDiffTestHook(target: { zeltoTest?: object }, view: GitViewState): void {
  const hook = target.zeltoTest as (object & { gitDiff?: DiffTestHook }) | undefined;
  if (!hook) return;
  hook.gitDiff = { openDiff: (source) => view.openDiff(source), diff: () => view.diff() };
}
