// The repository model the git views read: status entries, refs, stashes, worktrees, commits and
// the operation git stopped in, as the read commands report them.

export type EntryStatus = 'A' | 'D' | 'R' | 'C' | 'M' | '?' | 'U';

export interface StatusEntry {
  /** Repository-relative, forward slashes. */
  path: string;
  status: EntryStatus;
  /** Only untracked entries can be folders. */
  isDirectory: boolean;
  /** Renames and copies only. */
  oldPath?: string;
}

export interface GitStatus {
  staged: StatusEntry[];
  unstaged: StatusEntry[];
  untracked: StatusEntry[];
  conflicted: StatusEntry[];
}

export interface Head {
  /** Null before the first commit. */
  sha: string | null;
  /** Null when detached. */
  branch: string | null;
}

export interface Branch {
  name: string;
  sha: string;
  upstream: string | null;
  ahead: number;
  behind: number;
  upstreamGone: boolean;
  lastCommitAt: number;
  tipIsMerge: boolean;
  /** Another worktree that has this branch checked out. */
  worktree?: string;
}

export interface RemoteBranch {
  name: string;
  remote: string;
  shortName: string;
  sha: string;
  lastCommitAt: number;
}

export interface Tag {
  name: string;
  /** The peeled commit for an annotated tag. */
  sha: string;
}

export interface Refs {
  branches: Branch[];
  remoteBranches: RemoteBranch[];
  tags: Tag[];
  /** Branch names some remote's HEAD points to. */
  defaultBranches: string[];
}

export interface Remote {
  name: string;
  /** Empty when the URL could not be read. */
  url: string;
}

export interface Stash {
  index: number;
  ref: string;
  sha: string;
  message: string;
  timestamp: number;
}

export interface Worktree {
  path: string;
  head: string | null;
  branch: string | null;
  isMain: boolean;
  isCurrent: boolean;
  locked: boolean;
  prunable: boolean;
}

export interface Commit {
  sha: string;
  parents: string[];
  author: string;
  email: string;
  timestamp: number;
  subject: string;
}

export type CommitDetail = {
  sha: string;
  parents: string[];
  author: string;
  email: string;
  authorTime: number;
  committer: string;
  commitTime: number;
  message: string;
} & ({ files: StatusEntry[]; filesError?: undefined } | { files?: undefined; filesError: string });

export interface Incoming {
  sha: string;
  name: string | null;
  message: string | null;
}

export type OperationKind = 'rebase' | 'merge' | 'cherry-pick' | 'revert';

export interface StoppedOperation {
  operation: OperationKind;
  incoming: Incoming | null;
  rebasing: string | null;
}

export interface RefLabel {
  kind: 'branch' | 'remote' | 'tag';
  name: string;
  isHead: boolean;
  remotes: string[];
  worktree?: string;
}

export interface ConflictStage {
  mode: string;
  blob: string;
}

/** Stage 1 base, 2 ours, 3 theirs. */
export type ConflictStages = Map<1 | 2 | 3, ConflictStage>;

export type GitErrorKind =
  'no_repo' | 'timed_out' | 'not_installed' | 'repo_unreadable' | 'unavailable' | 'status_failed';

export interface ChangeSummary {
  added: number;
  modified: number;
  deleted: number;
}

export const COMMIT_PAGE = 1000;
export const READ_OUTPUT_CAP = 2 * 1024 * 1024;
export const READ_TIMEOUT_MS = 60_000;

export function emptyStatus(): GitStatus {
  return { staged: [], unstaged: [], untracked: [], conflicted: [] };
}

export function emptyRefs(): Refs {
  return { branches: [], remoteBranches: [], tags: [], defaultBranches: [] };
}
