// The argument lists of the read commands. Every read turns the repository's fsmonitor hook off:
// the view starts these reads by itself, and a folder entered must not run its code.
import { COMMIT_PAGE } from './git-model.js';

const NO_MONITOR = ['-c', 'core.fsmonitor=false'] as const;

export const DISCOVER = [...NO_MONITOR, 'rev-parse', '--show-toplevel', '--absolute-git-dir', '--git-common-dir'];

export const STATUS = ['status', '--porcelain=v1', '-z', '--untracked-files=normal'];
export const HEAD_SHA = ['rev-parse', '-q', '--verify', 'HEAD'];
export const HEAD_BRANCH = ['symbolic-ref', '-q', '--short', 'HEAD'];
export const REFS = [
  'for-each-ref',
  '--format=%(refname)%1f%(objectname)%1f%(*objectname)%1f%(upstream:short)%1f%(upstream:track,nobracket)%1f%(committerdate:unix)%1f%(symref)%1f%(numparent)',
  'refs/heads',
  'refs/remotes',
  'refs/tags',
];
export const REMOTES = ['remote'];
export const remoteUrl = (name: string) => ['remote', 'get-url', name];
export const STASHES = ['stash', 'list', '--format=%H%x1f%gd%x1f%at%x1f%gs'];
export const WORKTREES = ['worktree', 'list', '--porcelain', '-z'];

export function logArgs(hasHead: boolean, limit: number = COMMIT_PAGE): string[] {
  return [
    'log',
    '--branches',
    '--remotes',
    '--tags',
    ...(hasHead ? ['HEAD'] : []),
    '--date-order',
    `-n${limit}`,
    '--format=%H%x1f%P%x1f%an%x1f%ae%x1f%at%x1f%s%x1e',
  ];
}

export const commitShow = (sha: string) => [
  'show',
  '-s',
  '--format=%H%x1f%P%x1f%an%x1f%ae%x1f%at%x1f%cn%x1f%ct%x1f%B',
  sha,
];
export const commitFiles = (sha: string, firstParent: string | null) =>
  firstParent
    ? ['diff-tree', '-r', '-z', '--name-status', '-M', firstParent, sha]
    : ['diff-tree', '-r', '-z', '--name-status', '--root', '--no-commit-id', sha];
export const commitMessage = (sha: string) => ['log', '-1', '--format=%B', sha];
export const conflictStages = (path: string) => ['ls-files', '-u', '-z', '--', path];

/** A read in the repository: "-C" root, fsmonitor off, then the subcommand. */
export function inRoot(root: string, args: readonly string[]): string[] {
  return ['-C', root, ...NO_MONITOR, ...args];
}

/** Another worktree's status, without taking the index lock. */
export function worktreeStatus(root: string, path: string): string[] {
  return ['-C', root, '--no-optional-locks', '-C', path, ...NO_MONITOR, ...STATUS];
}
