// When the commit form can commit, what its button says, and the file summary of a commit.
import type { OperationKind, StatusEntry } from '../git-model.js';

export interface CommitState {
  summary: string;
  amending: boolean;
  operation: OperationKind | null;
  conflicts: number;
  staged: number;
  statusCut: boolean;
}

/** Whether the form can commit: a summary, no conflicts, and something to commit. */
export function canCommit(s: CommitState): boolean {
  if (s.summary.trim() === '' || s.conflicts > 0) return false;
  return s.staged > 0 || s.statusCut || s.operation === 'merge' || s.amending;
}

export function commitLabel(s: CommitState): string {
  if (s.amending) return 'Amend Previous Commit';
  if (s.operation !== null && s.conflicts > 0) return 'Resolve Conflicts First';
  if (s.operation === 'merge') return 'Commit and Merge';
  if (s.statusCut) return 'Commit Staged Changes';
  if (s.staged === 0) return 'Stage Changes to Commit';
  return `Commit Changes to ${s.staged} ${s.staged === 1 ? 'File' : 'Files'}`;
}

/** "2 modified · 1 added", only the kinds above 0; renames and copies count as renamed. */
export function fileSummary(files: readonly StatusEntry[]): string {
  const count = (pick: (s: string) => boolean) => files.filter((f) => pick(f.status)).length;
  const parts = [
    [count((s) => s === 'M'), 'modified'],
    [count((s) => s === 'A'), 'added'],
    [count((s) => s === 'D'), 'deleted'],
    [count((s) => s === 'R' || s === 'C'), 'renamed'],
  ] as const;
  const shown = parts.filter(([n]) => n > 0).map(([n, what]) => `${n} ${what}`);
  return shown.length === 0 ? 'No file changes' : shown.join(' · ');
}
