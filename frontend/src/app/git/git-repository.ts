// The repository the bound terminal stands in, read with git in that terminal's context and kept
// fresh: discovery, the parallel load, the paged log, worktree counts and the detail queries.
import { computed, signal } from '@angular/core';
import { Observable, Subject, Subscription, merge } from 'rxjs';
import type { RunResult } from '../ports/hosts.port.js';
import {
  machineKey,
  sameIdentity,
  type Binding,
  type SessionEntry,
  type SessionHandle,
  type ShellContext,
} from '../terminals/side-panel-session.js';
import {
  COMMIT_PAGE,
  READ_OUTPUT_CAP,
  READ_TIMEOUT_MS,
  emptyRefs,
  emptyStatus,
  type Commit,
  type CommitDetail,
  type ConflictStages,
  type GitErrorKind,
  type GitStatus,
  type Head,
  type Refs,
  type Remote,
  type Stash,
  type StoppedOperation,
  type Worktree,
} from './git-model.js';
import {
  assignWorktrees,
  changeSummary,
  classifyDiscovery,
  cutAtLast,
  foldersToWatch,
  headName,
  parseCommitHeader,
  parseConflictStages,
  parseLog,
  parseNameStatus,
  parseRefs,
  parseStashes,
  parseStatus,
  parseWorktrees,
  refLabels,
  stoppedOperation,
  STOPPED_OPERATION_FILES,
} from './git-parsers.js';
import { trimmedOutput } from './git-helpers.js';
import { GitAvailability } from './git-availability.js';
import { runGit, runGitOutcome, settle, type GitRunOptions } from './git-run.js';
import * as R from './git-reads.js';
import { laneLayout } from './graph/graph-layout.js';

/** What the service hears from the window. */
export interface GitSources {
  boundSession$: Observable<Binding>;
  sessions$: Observable<readonly SessionEntry[]>;
  /** Any terminal reported its working folder. */
  cwdChanges$: Observable<unknown>;
  activity$: Observable<{ terminalId: string; isBusy: boolean }>;
  /** True when the window gains the focus. */
  focusChanged$: Observable<boolean>;
}

/** The shown repository as the git operations use it. */
export interface RepositoryPlace {
  key: string;
  root: string;
  shellContext: ShellContext | null;
  refs: Refs;
  head: Head;
  remotes: Remote[];
  run(args: readonly string[], timeoutMs?: number, options?: GitRunOptions): Promise<RunResult | null>;
  runInCwd(args: readonly string[], timeoutMs?: number, options?: GitRunOptions): Promise<RunResult | null>;
  loadConflictStages(path: string): Promise<ConflictStages>;
}

interface Shown {
  root: string;
  machine: string;
}

interface CountJob {
  session: SessionHandle;
  key: string;
  root: string;
  worktrees: Worktree[];
}

const RS = '\x1e';

function contextOf(session: SessionHandle): ShellContext | null {
  try {
    return session.shellContext;
  } catch {
    return null;
  }
}

function machineOf(session: SessionHandle): string | null {
  const c = contextOf(session);
  return c ? machineKey(c) : null;
}

export class GitRepository {
  readonly availability: GitAvailability;

  private readonly rootState = signal<string | null>(null);
  private readonly keyState = signal<string | null>(null);
  private readonly headState = signal<Head>({ sha: null, branch: null });
  private readonly statusState = signal<GitStatus>(emptyStatus());
  private readonly statusCutState = signal(false);
  private readonly refsState = signal<Refs>(emptyRefs());
  private readonly refsCutState = signal(false);
  private readonly remotesState = signal<Remote[]>([]);
  private readonly stashesState = signal<Stash[]>([]);
  private readonly worktreesState = signal<Worktree[]>([]);
  private readonly worktreeChangesState = signal<ReadonlyMap<string, number>>(new Map());
  private readonly commitsState = signal<Commit[]>([]);
  private readonly hasMoreState = signal(false);
  private readonly stoppedState = signal<StoppedOperation | null>(null);
  private readonly errorState = signal<GitErrorKind | null>(null);
  private readonly errorDetailState = signal<string | null>(null);
  private readonly logErrorState = signal<string | null>(null);
  private readonly loadingState = signal(false);
  private readonly readOnce = signal(false);

  readonly root = this.rootState.asReadonly();
  readonly key = this.keyState.asReadonly();
  readonly head = this.headState.asReadonly();
  readonly status = this.statusState.asReadonly();
  readonly statusCut = this.statusCutState.asReadonly();
  readonly refs = this.refsState.asReadonly();
  readonly refsCut = this.refsCutState.asReadonly();
  readonly remotes = this.remotesState.asReadonly();
  readonly stashes = this.stashesState.asReadonly();
  readonly worktrees = this.worktreesState.asReadonly();
  readonly worktreeChanges = this.worktreeChangesState.asReadonly();
  readonly commits = this.commitsState.asReadonly();
  readonly hasMoreCommits = this.hasMoreState.asReadonly();
  readonly operation = computed(() => this.stoppedState()?.operation ?? null);
  readonly incoming = computed(() => this.stoppedState()?.incoming ?? null);
  readonly error = this.errorState.asReadonly();
  readonly errorDetail = this.errorDetailState.asReadonly();
  readonly logError = this.logErrorState.asReadonly();
  readonly loading = this.loadingState.asReadonly();
  readonly reading = computed(() => this.loadingState() && !this.readOnce());
  readonly headName = computed(() => headName(this.headState(), this.stoppedState()?.rebasing ?? null));
  readonly changeCount = computed(() => {
    const s = this.statusState();
    return s.staged.length + s.unstaged.length + s.untracked.length + s.conflicted.length;
  });
  readonly currentBranch = computed(() => {
    const branch = this.headState().branch;
    return branch === null ? null : (this.refsState().branches.find((b) => b.name === branch) ?? null);
  });
  readonly refLabels = computed(() => refLabels(this.refsState(), this.headState()));
  /** The lanes of the commit graph, one row per loaded commit. */
  readonly graph = computed(() => laneLayout(this.commitsState(), this.headState().sha));

  private readonly explicit = new Subject<void>();
  readonly explicitRefreshes$ = this.explicit.asObservable();

  private active = false;
  private bound: SessionHandle | null = null;
  private sessions: readonly SessionEntry[] = [];
  private shown: Shown | null = null;
  private gitDir: string | null = null;
  private limit = COMMIT_PAGE;
  private watch: { id: string; subscription: Subscription } | null = null;
  private loop: Promise<void> | null = null;
  private refreshPending = false;
  private contextPending = false;
  private countJob: CountJob | null = null;
  private counting = false;
  private readonly subscriptions = new Subscription();

  constructor(sources: GitSources, availability: GitAvailability = new GitAvailability()) {
    this.availability = availability;
    this.subscriptions.add(sources.sessions$.subscribe((list) => (this.sessions = list)));
    this.subscriptions.add(sources.boundSession$.subscribe((b) => this.onBinding(b)));
    this.subscriptions.add(sources.cwdChanges$.subscribe(() => this.automatic(true)));
    this.subscriptions.add(
      sources.activity$.subscribe((a) => {
        if (!a.isBusy && this.bound && a.terminalId === this.bound.identity.terminalId) this.automatic(false);
      }),
    );
    this.subscriptions.add(sources.focusChanged$.subscribe((focused) => focused && this.automatic(false)));
  }

  dispose(): void {
    this.subscriptions.unsubscribe();
    this.dropWatch();
  }

  start(): void {
    if (this.active) return;
    this.active = true;
    this.availability.reset();
    void this.requestRefresh(true);
  }

  stop(): void {
    this.active = false;
    this.dropWatch();
  }

  refresh(): Promise<void> {
    this.availability.reset();
    this.explicit.next();
    return this.requestRefresh(false);
  }

  loadMoreCommits(): Promise<void> {
    this.limit += COMMIT_PAGE;
    return this.requestRefresh(false);
  }

  currentSession(): SessionHandle | null {
    return this.bound;
  }

  /** Git with "-C" and the root in the bound session; null when it cannot run there. */
  run(args: readonly string[], timeoutMs = READ_TIMEOUT_MS, options: GitRunOptions = {}): Promise<RunResult | null> {
    const session = this.bound;
    const shown = this.shown;
    if (!session || !shown || machineOf(session) !== shown.machine) return Promise.resolve(null);
    return runGit(session, ['-C', shown.root, ...args], timeoutMs, options);
  }

  here(): RepositoryPlace | null {
    const shown = this.shown;
    const key = this.keyState();
    if (!shown || key === null) return null;
    const terminalId = this.bound?.identity.terminalId;
    const entry = terminalId === undefined ? undefined : this.sessions.find((s) => s.terminalId === terminalId);
    const sameMachine = () => !!entry?.shellContext && machineKey(entry.shellContext) === shown.machine;
    return {
      key,
      root: shown.root,
      shellContext: entry?.shellContext ?? null,
      refs: this.refsState(),
      head: this.headState(),
      remotes: this.remotesState(),
      run: (args, timeoutMs = READ_TIMEOUT_MS, options = {}) =>
        entry && sameMachine() ? runGit(entry, ['-C', shown.root, ...args], timeoutMs, options) : Promise.resolve(null),
      runInCwd: (args, timeoutMs = READ_TIMEOUT_MS, options = {}) =>
        entry ? runGit(entry, args, timeoutMs, options) : Promise.resolve(null),
      loadConflictStages: (path) => this.loadConflictStages(path),
    };
  }

  async loadCommitMessage(sha: string): Promise<string | null> {
    const r = await this.read(R.commitMessage(sha));
    return r && r.exitCode === 0 ? r.stdout.trimEnd() : null;
  }

  async loadCommitDetail(sha: string): Promise<CommitDetail | null> {
    const shown = await this.read(R.commitShow(sha));
    if (!shown || shown.exitCode !== 0) return null;
    const header = parseCommitHeader(shown.stdout);
    if (!header) return null;
    const files = await this.read(R.commitFiles(sha, header.parents[0] ?? null));
    if (files && files.exitCode === 0) return { ...header, files: parseNameStatus(files.stdout) };
    return { ...header, filesError: files?.stderr.trim() || 'The files could not be read' };
  }

  async loadConflictStages(path: string): Promise<ConflictStages> {
    const r = await this.read(R.conflictStages(path));
    return r && r.exitCode === 0 ? parseConflictStages(r.stdout) : new Map();
  }

  /** A read of the shown repository with the repository's fsmonitor turned off. */
  private read(args: readonly string[], options: GitRunOptions = {}): Promise<RunResult | null> {
    const session = this.bound;
    const shown = this.shown;
    if (!session || !shown || machineOf(session) !== shown.machine) return Promise.resolve(null);
    return runGit(session, R.inRoot(shown.root, args), READ_TIMEOUT_MS, options);
  }

  private onBinding(binding: Binding): void {
    const next = binding.status === 'active' ? binding.handle : null;
    const previous = this.bound;
    this.bound = next;
    if (!next) return;
    if (previous && sameIdentity(previous.identity, next.identity)) return;
    if (this.shown && machineOf(next) !== this.shown.machine) this.clear(null, null);
    this.automatic(true);
  }

  private automatic(contextChanged: boolean): void {
    if (!this.active) return;
    const session = this.bound;
    if (session) {
      const machine = machineOf(session);
      if (machine !== null && this.availability.isMissing(machine)) {
        if (!this.shown) this.clear('not_installed', null);
        return;
      }
    }
    void this.requestRefresh(contextChanged);
  }

  private requestRefresh(contextChanged: boolean): Promise<void> {
    if (contextChanged) this.contextPending = true;
    if (this.loop) {
      this.refreshPending = true;
      return Promise.resolve();
    }
    this.loop = (async () => {
      try {
        do {
          this.refreshPending = false;
          const context = this.contextPending;
          this.contextPending = false;
          await this.load(context);
        } while (this.refreshPending);
      } finally {
        this.loop = null;
      }
    })();
    return this.loop;
  }

  private stillBound(session: SessionHandle): boolean {
    return !!this.bound && sameIdentity(this.bound.identity, session.identity);
  }

  private async load(contextChanged: boolean): Promise<void> {
    const session = this.bound;
    if (!session) {
      this.clear(null, null);
      return;
    }
    this.loadingState.set(true);
    try {
      if ((contextChanged || !this.shown) && !(await this.discover(session))) return;
      await this.loadRepository(session);
    } catch {
      // A read that failed to run leaves the model as it was.
    } finally {
      this.loadingState.set(false);
    }
  }

  private async discover(session: SessionHandle): Promise<boolean> {
    const machine = machineOf(session);
    const outcome = await runGitOutcome(session, R.DISCOVER, READ_TIMEOUT_MS);
    if (!this.stillBound(session)) return false;
    const result = settle(outcome);
    if (outcome.status === 'rejected' || !result) {
      const reason = outcome.status === 'rejected' ? outcome.reason : null;
      this.clear(reason === 'unknown-context' || reason === 'unreachable' ? 'unavailable' : null, null);
      return false;
    }
    const [top = '', gitDir = '', commonDir = ''] = result.stdout.split('\n').map((l) => l.trim());
    if (result.exitCode !== 0 || top === '' || gitDir === '') {
      const kind = classifyDiscovery(result.exitCode, result.stderr);
      if (kind === 'not_installed' && machine !== null) this.availability.markMissing(machine);
      this.clear(kind, kind === 'no_repo' ? null : result.stderr.trim());
      return false;
    }
    const shown: Shown = { root: top, machine: machine ?? '' };
    const key = `${shown.machine}\0${shown.root}`;
    if (key !== this.keyState()) {
      this.limit = COMMIT_PAGE;
      this.commitsState.set([]);
      this.readOnce.set(false);
    }
    this.shown = shown;
    this.rootState.set(top);
    this.keyState.set(key);
    this.gitDir = gitDir;
    this.watchFolders(session, foldersToWatch(gitDir, commonDir));
    return true;
  }

  private watchFolders(session: SessionHandle, folders: string[]): void {
    const id = JSON.stringify([session.identity.terminalId, session.identity.sessionToken, folders]);
    if (this.watch?.id === id) return;
    this.dropWatch();
    const changes = merge(
      ...folders.map(
        (folder) =>
          new Observable<void>((subscriber) => {
            let inner: Subscription | null = null;
            try {
              inner = session.fs.watch$(folder).subscribe({ next: () => subscriber.next(), error: () => undefined });
            } catch {
              // A folder that cannot be watched is left out.
            }
            return () => inner?.unsubscribe();
          }),
      ),
    );
    const subscription = changes.subscribe(() => {
      if (this.active) void this.requestRefresh(false);
    });
    this.watch = { id, subscription };
  }

  private dropWatch(): void {
    this.watch?.subscription.unsubscribe();
    this.watch = null;
  }

  private async loadRepository(session: SessionHandle): Promise<void> {
    const shown = this.shown;
    const gitDir = this.gitDir;
    if (!shown || gitDir === null) return;
    const root = shown.root;
    const key = `${shown.machine}\0${root}`;
    const read = (args: readonly string[], cap?: number) =>
      runGit(session, R.inRoot(root, args), READ_TIMEOUT_MS, cap === undefined ? {} : { maxOutputBytes: cap });
    const [status, headSha, headBranch, refsOut, remotes, stashes, stopped, worktreesOut] = await Promise.all([
      read(R.STATUS, READ_OUTPUT_CAP),
      read(R.HEAD_SHA),
      read(R.HEAD_BRANCH),
      read(R.REFS, READ_OUTPUT_CAP),
      this.readRemotes(read),
      read(R.STASHES),
      this.readStoppedOperation(session, gitDir),
      read(R.WORKTREES),
    ]);
    if (!this.stillBound(session) || !status || !headSha || !headBranch || !refsOut) return;
    if (status.exitCode !== 0) {
      this.errorState.set('status_failed');
      this.errorDetailState.set(status.stderr.trim());
      return;
    }
    const head: Head = { sha: trimmedOutput(headSha), branch: trimmedOutput(headBranch) };
    const worktrees = worktreesOut && worktreesOut.exitCode === 0 ? parseWorktrees(worktreesOut.stdout, root) : [];
    const parsedRefs =
      refsOut.exitCode === 0 ? parseRefs(cutAtLast(refsOut.stdout, '\n', refsOut.truncated)) : emptyRefs();
    const refs = assignWorktrees(parsedRefs, worktrees, head.branch);
    this.countWorktrees({ session, key, root, worktrees });
    const log = await this.readLog(session, root, head, refs);
    if (!this.stillBound(session)) return;
    this.errorState.set(null);
    this.errorDetailState.set(null);
    this.statusState.set(parseStatus(cutAtLast(status.stdout, '\0', status.truncated)));
    this.statusCutState.set(status.truncated);
    this.headState.set(head);
    this.refsState.set(refs);
    this.refsCutState.set(refsOut.exitCode === 0 && refsOut.truncated);
    this.remotesState.set(remotes);
    this.stashesState.set(stashes && stashes.exitCode === 0 ? parseStashes(stashes.stdout) : []);
    this.worktreesState.set(worktrees);
    this.stoppedState.set(stopped);
    if (log) {
      this.commitsState.set(log.commits);
      this.hasMoreState.set(log.hasMore);
    }
    this.readOnce.set(true);
  }

  private async readRemotes(read: (args: readonly string[]) => Promise<RunResult | null>): Promise<Remote[]> {
    const names = trimmedOutput(await read(R.REMOTES));
    if (names === null) return [];
    const list = names
      .split('\n')
      .map((n) => n.trim())
      .filter((n) => n !== '');
    return Promise.all(list.map(async (name) => ({ name, url: trimmedOutput(await read(R.remoteUrl(name))) ?? '' })));
  }

  private async readStoppedOperation(session: SessionHandle, gitDir: string): Promise<StoppedOperation | null> {
    const readFile = async (name: string): Promise<string | null> => {
      try {
        const path = session.fs.normalizePath(`${gitDir}/${name}`);
        if (path === null) return null;
        return (await session.fs.readTextFile(path)).content;
      } catch {
        return null;
      }
    };
    const names = STOPPED_OPERATION_FILES.map(([name]) => name);
    const [message, ...contents] = await Promise.all([readFile('MERGE_MSG'), ...names.map(readFile)]);
    return stoppedOperation(new Map(names.map((n, i) => [n, contents[i]])), message);
  }

  private async readLog(
    session: SessionHandle,
    root: string,
    head: Head,
    refs: Refs,
  ): Promise<{ commits: Commit[]; hasMore: boolean } | null> {
    const noRefs = refs.branches.length + refs.remoteBranches.length + refs.tags.length === 0;
    if (!head.sha && noRefs) return { commits: [], hasMore: false };
    const limit = this.limit;
    const result = await runGit(session, R.inRoot(root, R.logArgs(!!head.sha, limit)), READ_TIMEOUT_MS, {
      maxOutputBytes: READ_OUTPUT_CAP,
    });
    if (!result) return null;
    if (result.exitCode !== 0) {
      this.logErrorState.set(result.stderr.trim() || 'git log failed');
      return null;
    }
    this.logErrorState.set(null);
    const commits = parseLog(cutAtLast(result.stdout, RS, result.truncated));
    return { commits, hasMore: !result.truncated && commits.length >= limit };
  }

  /** One background reader with one waiting job: a newer job replaces the waiting one. */
  private countWorktrees(job: CountJob): void {
    this.countJob = job;
    if (this.counting) return;
    this.counting = true;
    void (async () => {
      try {
        while (this.countJob) {
          const current = this.countJob;
          this.countJob = null;
          const counts = await this.readCounts(current).catch(() => null);
          if (!counts || this.countJob) continue;
          if (this.stillBound(current.session) && this.keyState() === current.key)
            this.worktreeChangesState.set(counts);
        }
      } finally {
        this.counting = false;
      }
    })();
  }

  private async readCounts(job: CountJob): Promise<Map<string, number>> {
    const others = job.worktrees.filter((w) => !w.isCurrent && !w.prunable);
    const results = await Promise.all(
      others.map((w) =>
        runGit(job.session, R.worktreeStatus(job.root, w.path), READ_TIMEOUT_MS, { maxOutputBytes: READ_OUTPUT_CAP }),
      ),
    );
    const counts = new Map<string, number>();
    others.forEach((w, i) => {
      const r = results[i];
      if (!r || r.exitCode !== 0) return;
      const s = changeSummary(parseStatus(cutAtLast(r.stdout, '\0', r.truncated)));
      const n = s.added + s.modified + s.deleted;
      if (n > 0) counts.set(w.path, n);
    });
    return counts;
  }

  private clear(kind: GitErrorKind | null, detail: string | null): void {
    this.dropWatch();
    this.shown = null;
    this.gitDir = null;
    this.rootState.set(null);
    this.keyState.set(null);
    this.headState.set({ sha: null, branch: null });
    this.statusState.set(emptyStatus());
    this.refsState.set(emptyRefs());
    this.remotesState.set([]);
    this.stashesState.set([]);
    this.worktreesState.set([]);
    this.worktreeChangesState.set(new Map());
    this.countJob = null;
    this.commitsState.set([]);
    this.stoppedState.set(null);
    this.statusCutState.set(false);
    this.refsCutState.set(false);
    this.readOnce.set(false);
    this.hasMoreState.set(false);
    this.limit = COMMIT_PAGE;
    this.logErrorState.set(null);
    this.errorState.set(kind);
    this.errorDetailState.set(detail);
  }
}
