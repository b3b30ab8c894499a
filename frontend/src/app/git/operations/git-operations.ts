// Every change the git view makes to a repository: one git command line in the repository's
// terminal context, with the window's answers to git's questions, a failure title, an optional
// success notice and a refresh afterwards. Network and clone runs are published as busy.
import { signal } from '@angular/core';
import type { RunResult } from '../../ports/hosts.port.js';
import type { NotificationRecord } from '../../ground/notification-record.js';
import type { RunAnswerSet } from '../access/git-access.js';
import type { ConflictStages, RemoteBranch } from '../git-model.js';
import type { RepositoryPlace } from '../git-repository.js';
import {
  COULD_NOT_RUN,
  EOO,
  LOCAL_TIMEOUT_MS,
  NETWORK_TIMEOUT_MS,
  NO_EDITOR,
  OUTPUT_CAP,
  SILENT_REJECTIONS,
  commitMessage,
  failureBody,
  pushRejected,
  shortName,
  successBody,
  type OperationResult,
} from './operation-rules.js';

export type BusyKind = 'push' | 'pull' | 'clone';
export interface BusyOperation {
  kind: BusyKind;
  label: string;
}

export type ConflictSide = 'ours' | 'theirs' | 'base';
export type ResetMode = 'soft' | 'mixed' | 'hard';
export type PullMode = 'fetch' | 'merge' | 'ff-only' | 'rebase';
export type StoppedKind = 'merge' | 'rebase' | 'cherry-pick' | 'revert';

export interface RunOptions {
  network?: boolean;
  success?: string;
  inCwd?: boolean;
  stdin?: string;
  machineOutput?: boolean;
  refused?: (result: RunResult) => boolean;
  busy?: BusyOperation;
}

export interface OperationDeps {
  /** A fresh place of the shown repository, or null. */
  here(): RepositoryPlace | null;
  /** The shown repository's key. */
  shownKey(): string | null;
  refresh(): Promise<void>;
  forRun(place: RepositoryPlace, rejectedOrigin: string | null): RunAnswerSet;
  openAccess(origin: string, place: RepositoryPlace): void;
  /** The name of the paired machine with this host id. */
  machineName(hostId: string): string;
  notify(record: NotificationRecord): void;
  /** Hides credentials in URLs of git's output. */
  redact(text: string): string;
}

const SIDE_STAGE: Record<ConflictSide, 1 | 2 | 3> = { base: 1, ours: 2, theirs: 3 };

export class GitOperations {
  private readonly busyState = signal<BusyOperation | null>(null);
  readonly busy = this.busyState.asReadonly();

  constructor(private readonly deps: OperationDeps) {}

  /** An operation set bound to the shown repository as it is now; null without one. */
  here(): OperationSet | null {
    const place = this.deps.here();
    return place ? new OperationSet(place, this.deps, this.busyState) : null;
  }

  /** An operation set for a given place (clone and init run in a terminal's working folder). */
  at(place: RepositoryPlace): OperationSet {
    return new OperationSet(place, this.deps, this.busyState);
  }
}

export class OperationSet {
  constructor(
    readonly place: RepositoryPlace,
    private readonly deps: OperationDeps,
    private readonly busyState: ReturnType<typeof signal<BusyOperation | null>>,
  ) {}

  isShown(): boolean {
    return this.deps.shownKey() === this.place.key;
  }

  // ---- the run of one operation

  async git(args: readonly string[], title: string, options: RunOptions = {}): Promise<OperationResult> {
    const busy = options.busy ?? null;
    if (busy) this.busyState.set(busy);
    try {
      return await this.runReported(args, title, options);
    } finally {
      if (busy && this.busyState() === busy) this.busyState.set(null);
    }
  }

  private async runReported(args: readonly string[], title: string, options: RunOptions): Promise<OperationResult> {
    const host = options.network ? (this.place.shellContext?.host ?? null) : null;
    const machine = host ? this.deps.machineName(host) : null;
    const { result, answers } = await this.runUntilSignedIn(args, options);
    if (result && result.exitCode !== 0 && options.refused?.(result)) {
      await this.refreshIfShown();
      return 'rejected';
    }
    this.report(result, answers, title, options);
    if (result && result.exitCode !== 0 && machine) {
      this.notify('info', `Git ran on ${machine}`, `If it needs a login, sign in on ${machine}.`);
    }
    await this.refreshIfShown();
    return result && result.exitCode === 0 ? 'ok' : 'failed';
  }

  private async runUntilSignedIn(
    args: readonly string[],
    options: RunOptions,
  ): Promise<{ result: RunResult | null; answers: RunAnswerSet }> {
    let rejected: string | null = null;
    let silent = 0;
    for (;;) {
      const answers = this.deps.forRun(this.place, rejected);
      const run = options.inCwd ? this.place.runInCwd : this.place.run;
      const result = await run(args, options.network ? NETWORK_TIMEOUT_MS : LOCAL_TIMEOUT_MS, {
        maxOutputBytes: OUTPUT_CAP,
        answers: answers.answers,
        ...(options.stdin !== undefined ? { stdin: options.stdin } : {}),
      });
      const origin = answers.rejectedFor();
      if (!result || result.exitCode === 0 || answers.refused() || origin === null) return { result, answers };
      if (!answers.asked() && ++silent >= SILENT_REJECTIONS) return { result, answers };
      rejected = origin;
    }
  }

  private report(result: RunResult | null, answers: RunAnswerSet, title: string, options: RunOptions): void {
    if (!result) {
      this.notify('error', title, COULD_NOT_RUN);
      return;
    }
    if (result.exitCode !== 0) {
      if (answers.refused()) return;
      const origin = answers.rejectedFor();
      if (origin !== null) {
        this.deps.openAccess(origin, this.place);
        return;
      }
      this.notify('error', title, failureBody(result));
      return;
    }
    if (options.success !== undefined) {
      this.notify('success', options.success, options.machineOutput ? '' : successBody(result.stdout));
    }
  }

  private notify(type: 'error' | 'success' | 'info', header: string, body: string): void {
    this.deps.notify({ header, body: this.deps.redact(body), type, source: 'git' });
  }

  private async refreshIfShown(): Promise<void> {
    if (this.isShown()) await this.deps.refresh().catch(() => undefined);
  }

  /** A plain run with a local time limit, for the checks of the flows. */
  private quiet(args: readonly string[], options: { stdin?: string; inCwd?: boolean } = {}): Promise<RunResult | null> {
    const run = options.inCwd ? this.place.runInCwd : this.place.run;
    return run(args, LOCAL_TIMEOUT_MS, {
      maxOutputBytes: OUTPUT_CAP,
      ...(options.stdin !== undefined ? { stdin: options.stdin } : {}),
    });
  }

  // ---- the table

  stage(paths: readonly string[]) {
    return this.git(['add', '-A', '--', ...paths], 'Stage failed');
  }
  unstage(paths: readonly string[]) {
    return this.git(['reset', '-q', '--', ...paths], 'Unstage failed');
  }
  stageAll() {
    return this.git(['add', '-A'], 'Stage all failed');
  }
  unstageAll() {
    return this.git(['reset', '-q'], 'Unstage all failed');
  }

  async discard(tracked: readonly string[], untracked: readonly string[]): Promise<OperationResult> {
    if (tracked.length > 0) {
      const restored = await this.git(['restore', '--worktree', '--', ...tracked], 'Discard failed');
      if (restored !== 'ok') return restored;
    }
    if (untracked.length > 0) return this.git(['clean', '-f', '-d', '--', ...untracked], 'Discard failed');
    return 'ok';
  }

  applyPatch(patch: string, how: { cached: boolean; reverse: boolean }) {
    const title = how.cached ? (how.reverse ? 'Unstage failed' : 'Stage failed') : 'Discard failed';
    return this.git(
      [
        'apply',
        ...(how.cached ? ['--cached'] : []),
        ...(how.reverse ? ['--reverse'] : []),
        '--whitespace=nowarn',
        '--recount',
        '-',
      ],
      title,
      { stdin: patch },
    );
  }

  markResolved(paths: readonly string[]) {
    return this.git(['add', '--', ...paths], 'Mark resolved failed');
  }

  commit(summary: string, description: string, amend: boolean) {
    return this.git(
      ['commit', ...(amend ? ['--amend'] : []), '-m', commitMessage(summary, description)],
      amend ? 'Amend failed' : 'Commit failed',
      { success: amend ? 'Amended' : 'Committed' },
    );
  }

  restoreFile(sha: string, path: string) {
    return this.git(['checkout', sha, '--', path], 'Restore failed');
  }
  checkoutBranch(name: string) {
    return this.git(['switch', EOO, name], 'Checkout failed');
  }
  checkoutCommit(sha: string) {
    return this.git(['switch', '--detach', EOO, sha], 'Checkout failed');
  }
  createBranch(name: string, at: string) {
    return this.git(['switch', `--create=${name}`, EOO, at], 'Create branch failed');
  }
  renameBranch(oldName: string, newName: string) {
    return this.git(['branch', '-m', EOO, oldName, newName], 'Rename failed');
  }

  addWorktree(path: string, at: string, newBranch: string | null) {
    return this.git(
      ['worktree', 'add', ...(newBranch ? [`-b${newBranch}`] : []), '--', path, at],
      'Create worktree failed',
    );
  }
  removeWorktree(path: string, force: boolean) {
    return this.git(['worktree', 'remove', ...(force ? ['--force'] : []), '--', path], 'Remove worktree failed');
  }
  lockWorktree(path: string) {
    return this.git(['worktree', 'lock', '--', path], 'Lock worktree failed');
  }
  unlockWorktree(path: string) {
    return this.git(['worktree', 'unlock', '--', path], 'Unlock worktree failed');
  }
  pruneWorktrees() {
    return this.git(['worktree', 'prune'], 'Prune worktrees failed');
  }

  merge(ref: string) {
    return this.git(['merge', '--no-edit', EOO, ref], 'Merge stopped', { success: `Merged ${ref}` });
  }
  rebase(ref: string) {
    return this.git([...NO_EDITOR, 'rebase', EOO, ref], 'Rebase stopped', { success: `Rebased onto ${ref}` });
  }
  cherryPick(sha: string, isMerge: boolean) {
    return this.git(['cherry-pick', ...(isMerge ? ['-m', '1'] : []), EOO, sha], 'Cherry pick stopped', {
      success: 'Cherry picked',
    });
  }
  revert(sha: string, isMerge: boolean) {
    return this.git(['revert', '--no-edit', ...(isMerge ? ['-m', '1'] : []), EOO, sha], 'Revert stopped', {
      success: 'Reverted',
    });
  }
  /** One argument "--soft", "--mixed" or "--hard". */
  reset(sha: string, mode: ResetMode) {
    return this.git(['reset', `--${mode}`, sha], 'Reset failed');
  }

  continueOperation(op: StoppedKind) {
    return this.git([...NO_EDITOR, op, '--continue'], `Continue ${op} failed`);
  }
  abortOperation(op: StoppedKind) {
    return this.git([op, '--abort'], `Abort ${op} failed`);
  }
  skipCommit(op: StoppedKind) {
    return this.git([...NO_EDITOR, op, '--skip'], 'Skip failed');
  }

  createTag(name: string, at: string, message: string) {
    const m = message.trim();
    return this.git(m !== '' ? ['tag', '-a', '-m', m, EOO, name, at] : ['tag', EOO, name, at], 'Create tag failed');
  }
  deleteTag(name: string) {
    return this.git(['tag', '-d', EOO, name], 'Delete tag failed');
  }
  pushTag(remote: string, tag: string) {
    return this.git(['push', EOO, remote, `refs/tags/${tag}`], 'Pushing failed', {
      network: true,
      success: `Pushed ${tag}`,
      busy: { kind: 'push', label: `Pushing ${tag}` },
    });
  }
  deleteRemoteTag(remote: string, tag: string) {
    return this.git(['push', '--delete', EOO, remote, `refs/tags/${tag}`], 'Deleting failed', {
      network: true,
      success: `Deleted ${tag} from ${remote}`,
      busy: { kind: 'push', label: `Deleting ${tag}` },
    });
  }

  stash(message: string) {
    const m = message.trim();
    return this.git(['stash', 'push', '--include-untracked', ...(m !== '' ? ['-m', m] : [])], 'Stash failed');
  }
  applyStash(ref: string) {
    return this.git(['stash', 'apply', ref], 'Apply stash failed');
  }
  popStash(ref: string) {
    return this.git(['stash', 'pop', ref], 'Pop stash failed');
  }
  dropStash(ref: string) {
    return this.git(['stash', 'drop', ref], 'Delete stash failed');
  }

  fetch(remote: string | null) {
    return this.git(
      ['fetch', '--progress', '--prune', ...(remote !== null ? [EOO, remote] : ['--all'])],
      'Fetching failed',
      {
        network: true,
        success: remote !== null ? `Fetched ${remote}` : 'Fetched all remotes',
        busy: { kind: 'pull', label: 'Fetching' },
      },
    );
  }

  pull(mode: PullMode) {
    if (mode === 'fetch') return this.fetch(null);
    const how = mode === 'merge' ? '--no-rebase' : mode === 'ff-only' ? '--ff-only' : '--rebase';
    return this.git([...NO_EDITOR, 'pull', '--progress', '--prune', how], 'Pulling failed', {
      network: true,
      success: 'Pulled',
      busy: { kind: 'pull', label: 'Pulling' },
    });
  }

  pullBranch(local: string, upstream: RemoteBranch) {
    return this.git(
      ['fetch', '--progress', EOO, upstream.remote, `refs/heads/${upstream.shortName}:refs/heads/${local}`],
      'Pulling failed',
      { network: true, success: `Pulled ${local}`, busy: { kind: 'pull', label: `Pulling ${local}` } },
    );
  }

  push(local: string, remote: string, remoteBranch: string, how: { force?: boolean; setUpstream?: boolean } = {}) {
    return this.git(
      [
        'push',
        '--progress',
        '--porcelain',
        ...(how.force ? ['--force-with-lease'] : []),
        ...(how.setUpstream ? ['-u'] : []),
        EOO,
        remote,
        `refs/heads/${local}:refs/heads/${remoteBranch}`,
      ],
      'Pushing failed',
      {
        network: true,
        success: `Pushed ${local}`,
        machineOutput: true,
        busy: { kind: 'push', label: `Pushing ${local}` },
        ...(how.force ? {} : { refused: pushRejected }),
      },
    );
  }

  setUpstream(local: string, upstream: string) {
    return this.git(['branch', `--set-upstream-to=${upstream}`, EOO, local], 'Set upstream failed');
  }

  deleteRemoteBranch(branch: RemoteBranch) {
    return this.git(['push', '--progress', '--delete', EOO, branch.remote, branch.shortName], 'Deleting failed', {
      network: true,
      success: `Deleted ${branch.name}`,
      busy: { kind: 'push', label: `Deleting ${branch.name}` },
    });
  }

  deleteRemoteBranches(remote: string, names: readonly string[]) {
    const what = names.length === 1 ? names[0]! : `${names.length} branches`;
    return this.git(['push', '--progress', '--delete', EOO, remote, ...names], 'Deleting failed', {
      network: true,
      success: `Deleted ${what} on ${remote}`,
      busy: { kind: 'push', label: `Deleting ${what} on ${remote}` },
    });
  }

  addRemote(name: string, url: string) {
    return this.git(['remote', 'add', EOO, name, url], 'Add remote failed');
  }
  removeRemote(name: string) {
    return this.git(['remote', 'remove', EOO, name], 'Remove remote failed');
  }

  /** The URL and folder follow "--": a URL such as "--upload-pack=…" must not become an option. */
  clone(url: string, parent: string, folder: string) {
    const p = parent.trim();
    const f = folder.trim();
    return this.git(
      [...(p !== '' ? ['-C', p] : []), 'clone', '--progress', '--', url, ...(f !== '' ? [f] : [])],
      'Clone failed',
      { inCwd: true, network: true, success: 'Cloned', busy: { kind: 'clone', label: `Cloning ${url}` } },
    );
  }

  init() {
    return this.git(['init'], 'Init failed', { inCwd: true, success: 'Repository initialized' });
  }

  // ---- the further flows

  async checkoutRemoteBranch(branch: RemoteBranch): Promise<OperationResult> {
    const local = this.place.refs.branches.find((b) => b.name === branch.shortName);
    if (!local) return this.git(['switch', '--track', EOO, branch.name], 'Checkout failed');
    if (this.place.head.branch !== local.name) {
      const switched = await this.checkoutBranch(local.name);
      if (switched !== 'ok') return switched;
    }
    if (local.upstream === branch.name && local.ahead === 0 && local.behind > 0) {
      return this.git(['merge', '--ff-only', EOO, branch.name], 'Fast-forward failed');
    }
    return 'ok';
  }

  private async notConflicted(path: string): Promise<OperationResult> {
    this.notify('error', 'Resolve failed', `${path} is not conflicted (any more).`);
    await this.refreshIfShown();
    return 'failed';
  }

  async takeConflictSide(path: string, side: ConflictSide, known?: ConflictStages): Promise<OperationResult> {
    const stages = known ?? (await this.place.loadConflictStages(path));
    if (stages.size === 0) return this.notConflicted(path);
    const stage = stages.get(SIDE_STAGE[side]);
    if (!stage) return this.git(['rm', '-q', '--', path], 'Resolve failed');
    return this.stageVersion(path, stage.mode, stage.blob);
  }

  async resolveConflict(path: string, text: string): Promise<OperationResult> {
    const [stages, hashed] = await Promise.all([
      this.place.loadConflictStages(path),
      this.quiet(['hash-object', '-w', '--stdin', `--path=${path}`], { stdin: text }),
    ]);
    if (stages.size === 0) return this.notConflicted(path);
    if (!hashed || hashed.exitCode !== 0) {
      this.notify('error', 'Resolve failed', hashed ? failureBody(hashed) : COULD_NOT_RUN);
      await this.refreshIfShown();
      return 'failed';
    }
    const mode = (stages.get(2) ?? stages.get(3) ?? stages.get(1))?.mode ?? '100644';
    return this.stageVersion(path, mode, hashed.stdout.trim());
  }

  private async stageVersion(path: string, mode: string, blob: string): Promise<OperationResult> {
    const updated = await this.quiet(['update-index', '--cacheinfo', `${mode},${blob},${path}`]);
    if (!updated || updated.exitCode !== 0) {
      this.notify('error', 'Resolve failed', updated ? failureBody(updated) : COULD_NOT_RUN);
      await this.refreshIfShown();
      return 'failed';
    }
    return this.git(['checkout', '--', path], 'Resolve failed');
  }

  async worktreeFolder(path: string): Promise<string | null> {
    const r = await this.quiet(['-C', path, 'rev-parse', '--show-toplevel'], { inCwd: true });
    return r && r.exitCode === 0 ? r.stdout.trim() || null : null;
  }

  async worktreeHasChanges(path: string): Promise<boolean> {
    const r = await this.quiet(['-C', path, 'status', '--porcelain', '-z'], { inCwd: true });
    return !r || r.exitCode !== 0 || r.stdout !== '';
  }

  /** The names among `branches` with commits in neither HEAD nor their upstream. */
  async unmergedBranches(branches: readonly string[], deletedUpstreams: ReadonlySet<string>): Promise<string[]> {
    const merged = await this.quiet(['for-each-ref', '--merged=HEAD', '--format=%(refname)', 'refs/heads']);
    const inHead = new Set(merged && merged.exitCode === 0 ? merged.stdout.split('\n').map((l) => l.trim()) : []);
    const unmerged: string[] = [];
    for (const name of branches) {
      if (inHead.has(`refs/heads/${name}`)) continue;
      const b = this.place.refs.branches.find((x) => x.name === name);
      if (!b || !b.upstream || b.upstreamGone || deletedUpstreams.has(b.upstream)) {
        unmerged.push(name);
        continue;
      }
      const ancestor = await this.quiet(['merge-base', '--is-ancestor', `refs/heads/${name}`, b.upstream]);
      if (!ancestor || ancestor.exitCode !== 0) unmerged.push(name);
    }
    return unmerged;
  }

  /** Deletes local branches; returns the names that still exist afterwards. */
  async deleteBranches(names: readonly string[]): Promise<string[]> {
    const title = names.length === 1 ? 'Delete branch failed' : 'Delete branches failed';
    const deleted = await this.quiet(['branch', '-D', EOO, ...names]);
    if (!deleted) this.notify('error', title, COULD_NOT_RUN);
    else if (deleted.exitCode !== 0) this.notify('error', title, failureBody(deleted));
    const left = await this.quiet(['for-each-ref', '--format=%(refname)', ...names.map((n) => `refs/heads/${n}`)]);
    await this.refreshIfShown();
    if (!left || left.exitCode !== 0) return [...names];
    const still = new Set(left.stdout.split('\n').map((l) => l.trim()));
    return names.filter((n) => still.has(`refs/heads/${n}`));
  }
}

export { shortName };
