// The user-facing layer of the git view: the context menus of commits, branches, remotes, tags,
// stashes, worktrees and files, the questions asked before a change, and the flows of several
// steps (publish and force push, branch deletion, worktrees, clone).
import type { ContextMenuItem } from '../../ground/context-menu.js';
import type { NotificationRecord } from '../../ground/notification-record.js';
import type {
  Branch,
  Commit,
  Refs,
  RemoteBranch,
  Remote,
  Stash,
  StatusEntry,
  Tag,
  Worktree,
  Head,
} from '../git-model.js';
import { ageLabel, lastSegment, repositoryNameOfUrl, samePath } from '../git-helpers.js';
import type { RepositoryPlace } from '../git-repository.js';
import type { GitOperations, OperationSet, ResetMode } from '../operations/git-operations.js';
import type { OperationResult } from '../operations/operation-rules.js';
import type { DiffSource, GraphColumn, PullMode } from '../side/git-view-state.js';
import { COLUMNS } from '../side/git-view-state.js';
import type { HunkActionDeps } from '../diff/hunk-actions.js';
import type { Patch } from '../diff/patch.js';
import type { BranchChoiceData, BranchChoiceResult, PromptData, PromptResult, PromptValues } from './dialog-data.js';

export const RESET_MODES: readonly { mode: ResetMode; label: string }[] = [
  { mode: 'soft', label: 'Soft - keep all changes' },
  { mode: 'mixed', label: 'Mixed - keep working copy but reset index' },
  { mode: 'hard', label: 'Hard - discard all changes' },
];
export const PULL_MODES: readonly { mode: PullMode; label: string }[] = [
  { mode: 'fetch', label: 'Fetch All' },
  { mode: 'merge', label: 'Pull (fast-forward if possible)' },
  { mode: 'ff-only', label: 'Pull (fast-forward only)' },
  { mode: 'rebase', label: 'Pull (rebase)' },
];
export const COLUMN_LABELS: Record<GraphColumn, string> = {
  refs: 'Branch / Tag',
  graph: 'Graph',
  author: 'Author',
  date: 'Date / Time',
  sha: 'SHA',
};
export const CLONE_PLACEHOLDER = 'https://github.com/owner/repository.git';

const SEPARATOR: ContextMenuItem = { type: 'separator' };

export const short = (sha: string) => sha.slice(0, 7);

/** No separator first, last or after another one. */
export function cleanSeparators(items: readonly ContextMenuItem[]): ContextMenuItem[] {
  const out: ContextMenuItem[] = [];
  for (const item of items) {
    if (item.type === 'separator' && (out.length === 0 || out[out.length - 1]!.type === 'separator')) continue;
    out.push(item);
  }
  while (out.length > 0 && out[out.length - 1]!.type === 'separator') out.pop();
  return out;
}

export function isDefaultBranch(shortName: string, refs: Pick<Refs, 'defaultBranches'>): boolean {
  return refs.defaultBranches.includes(shortName) || shortName === 'main' || shortName === 'master';
}

/** Why a local branch cannot be chosen for deletion, or null. */
export function keptReason(branch: Branch, head: Head, refs: Pick<Refs, 'defaultBranches'>): string | null {
  if (branch.name === head.branch) return 'checked out';
  if (branch.worktree) return `in worktree ${lastSegment(branch.worktree)}`;
  return isDefaultBranch(branch.name, refs) ? 'default branch' : null;
}

export function unmergedMessage(names: readonly string[], head: string, question: string): string {
  const one = names.length === 1;
  return `${names.join(', ')}${one ? ' has' : ' have'} commits that are neither in ${head} nor in ${one ? 'its' : 'their'} upstream. ${question} Commits no other branch has are lost.`;
}

/** "../" + the root's folder name + "-" + the label, runs of slashes and blanks made "-". */
export function worktreeProposal(root: string, label: string): string {
  return `../${lastSegment(root)}-${label.replace(/[/\\\s]+/g, '-')}`;
}

export interface MenuOpener {
  openAtPoint(at: MouseEvent | { x: number; y: number }, inputs: { items: readonly ContextMenuItem[] }): void;
}

export interface GitDialogs {
  /** Titled "Git", 32rem; no answer counts as no. */
  confirm(message: string, label: string): Promise<boolean>;
  prompt(title: string, data: PromptData): Promise<PromptResult | undefined>;
  chooseBranches(data: BranchChoiceData): Promise<BranchChoiceResult | undefined>;
}

/** What the actions read of the shown repository. */
export interface ActionsRepository {
  key(): string | null;
  root(): string | null;
  head(): Head;
  refs(): Refs;
  remotes(): Remote[];
  worktrees(): Worktree[];
  stashes(): Stash[];
  commits(): Commit[];
  refresh(): Promise<void>;
  loadCommitMessage(sha: string): Promise<string | null>;
}

export interface ActionsView {
  pullMode(): PullMode;
  setPullMode(mode: PullMode): void;
  hiddenColumns(): ReadonlySet<GraphColumn>;
  toggleColumn(column: GraphColumn): void;
  revealCommit(sha: string): void;
  newBranchAt: { (): string | null; set(sha: string | null): void };
  clearMarks(): void;
  openDiff(source: DiffSource): void;
}

export interface ActionsDeps {
  repo: ActionsRepository;
  ops: Pick<GitOperations, 'here' | 'at'>;
  view: ActionsView;
  tiles: { terminalIn(path: string, terminalId: string): Promise<string | null>; refresh(): Promise<void> };
  menu: MenuOpener;
  dialogs: GitDialogs;
  copy(text: string): Promise<void>;
  /** Opens a path with the system's default program; fails for a program. */
  openPath(path: string): Promise<void>;
  pickFolder(start: string | null): Promise<string | null>;
  showTerminal(terminalId: string): Promise<void>;
  openTabAt(folder: string, terminalId: string): Promise<void>;
  /** The bound terminal's id, shell host (null on this machine) and displayed working folder. */
  bound(): { terminalId: string; host: string | null; cwd: string } | null;
  /** A place in the bound terminal's working folder, for clone and init. */
  workingPlace(): RepositoryPlace | null;
  openAccess(remoteUrl: string, place: RepositoryPlace, signIn: () => void): void;
  withConflictMarkers(key: string, paths: readonly string[]): Promise<string[]>;
  notify(record: NotificationRecord): void;
  logError(message: string, error: unknown): void;
}

type WipGroup = 'conflicted' | 'staged' | 'unstaged';

export class GitActions {
  constructor(private readonly deps: ActionsDeps) {}

  // ---- helpers

  private set(): OperationSet | null {
    return this.deps.ops.here();
  }

  private headLabel(): string {
    return this.deps.repo.head().branch ?? 'HEAD';
  }

  private open(event: MouseEvent, items: readonly ContextMenuItem[]): void {
    event.preventDefault();
    event.stopPropagation();
    this.deps.menu.openAtPoint(event, { items: cleanSeparators(items) });
  }

  private item(label: string, action: () => unknown, disabled = false): ContextMenuItem {
    return { label, disabled, action: () => void action() };
  }

  private copyItem(label: string, text: () => string | Promise<string | null>): ContextMenuItem {
    return this.item(label, async () => {
      const t = await text();
      if (t !== null) await this.deps.copy(t);
    });
  }

  private async confirmed(message: string, label: string, run: () => unknown): Promise<void> {
    if (await this.deps.dialogs.confirm(message, label)) await run();
  }

  onThisMachine(): boolean {
    const b = this.deps.bound();
    return !b || b.host === null;
  }

  private upstreamOf(branch: Branch): RemoteBranch | null {
    if (!branch.upstream || branch.upstreamGone) return null;
    return this.deps.repo.refs().remoteBranches.find((r) => r.name === branch.upstream) ?? null;
  }

  private worktreeOf(branchName: string): Worktree | null {
    return this.deps.repo.worktrees().find((w) => !w.isCurrent && w.branch === branchName) ?? null;
  }

  // ---- menus

  commitItems(sha: string, isMerge: boolean): ContextMenuItem[] {
    const head = this.deps.repo.head();
    const items: ContextMenuItem[] = [
      this.item('Cherry pick commit', () => this.set()?.cherryPick(sha, isMerge), sha === head.sha),
      this.item('Revert commit', () => this.set()?.revert(sha, isMerge)),
    ];
    if (head.sha !== null && head.sha !== sha) {
      const label = this.headLabel();
      items.push({ type: 'header', label: `Reset ${label} to this commit` });
      for (const { mode, label: text } of RESET_MODES) {
        items.push(
          this.item(text, () =>
            mode === 'hard'
              ? this.confirmed(`Reset ${label} to ${short(sha)} and discard all uncommitted changes?`, 'Reset', () =>
                  this.set()?.reset(sha, mode),
                )
              : this.set()?.reset(sha, mode),
          ),
        );
      }
    }
    return items;
  }

  commitMenu(commit: Commit): ContextMenuItem[] {
    const { sha } = commit;
    const head = this.deps.repo.head();
    const items: ContextMenuItem[] = [];
    for (const b of this.deps.repo.refs().branches) {
      if (b.sha !== sha || b.name === head.branch) continue;
      items.push(
        b.worktree
          ? this.item(`Go to worktree ${lastSegment(b.worktree)}`, () => this.goToWorktree(b.worktree!))
          : this.item(`Checkout ${b.name}`, () => this.set()?.checkoutBranch(b.name)),
      );
    }
    items.push(
      this.item('Checkout this commit', () => this.set()?.checkoutCommit(sha)),
      SEPARATOR,
      this.item('Create branch here', () => this.beginBranch(sha)),
      this.item('Create worktree here…', () => this.createWorktree({ sha })),
      this.item('Create tag here', () => this.createTag(sha, short(sha))),
      SEPARATOR,
      ...this.commitItems(sha, commit.parents.length > 1),
      SEPARATOR,
      this.copyItem('Copy commit sha', () => sha),
      this.copyItem('Copy commit message', () => this.deps.repo.loadCommitMessage(sha)),
    );
    return items;
  }

  branchMenu(branch: Branch): ContextMenuItem[] {
    const head = this.deps.repo.head();
    const isHead = branch.name === head.branch;
    const upstream = this.upstreamOf(branch);
    const headLabel = this.headLabel();
    const worktree = branch.worktree ? branch.worktree : null;
    const items: ContextMenuItem[] = [
      isHead
        ? this.item('Pull', () => this.set()?.pull('merge'), !branch.upstream)
        : this.item(
            'Pull (fast-forward only)',
            () => upstream && this.set()?.pullBranch(branch.name, upstream),
            !upstream || !!worktree,
          ),
      this.item(branch.upstream ? `Push ${branch.name} to ${branch.upstream}` : 'Push', () => this.pushBranch(branch)),
      this.item('Set Upstream', () => this.setUpstream(branch)),
    ];
    if (!isHead) {
      items.push(
        SEPARATOR,
        this.item(`Merge ${branch.name} into ${headLabel}`, () => this.set()?.merge(branch.name)),
        this.item(`Rebase ${headLabel} onto ${branch.name}`, () => this.set()?.rebase(branch.name)),
        SEPARATOR,
      );
      if (worktree) items.push(this.item(`Go to worktree ${lastSegment(worktree)}`, () => this.goToWorktree(worktree)));
      else {
        items.push(
          this.item(`Checkout ${branch.name}`, () => this.set()?.checkoutBranch(branch.name)),
          this.item(`Create worktree for ${branch.name}…`, () => this.createWorktree({ branch: branch.name })),
        );
      }
    }
    items.push(
      SEPARATOR,
      this.item('Create branch here', () => this.beginBranch(branch.sha)),
      ...this.commitItems(branch.sha, branch.tipIsMerge),
      SEPARATOR,
      this.item('Create tag here', () => this.createTag(branch.sha, branch.name)),
      SEPARATOR,
      this.item(`Rename ${branch.name}`, () => this.renameBranch(branch)),
      this.item(`Delete ${branch.name}`, () => this.deleteBranch(branch), isHead || !!worktree),
    );
    for (const rb of this.deps.repo.refs().remoteBranches) {
      if (rb.shortName === branch.name && rb.sha === branch.sha)
        items.push(this.item(`Delete ${rb.name}`, () => this.deleteRemoteBranch(rb)));
    }
    items.push(
      SEPARATOR,
      this.copyItem('Copy branch name', () => branch.name),
      this.copyItem('Copy commit sha', () => branch.sha),
    );
    return items;
  }

  remoteBranchMenu(rb: RemoteBranch): ContextMenuItem[] {
    const headLabel = this.headLabel();
    const local = this.deps.repo.refs().branches.find((b) => b.name === rb.shortName);
    return [
      local?.worktree
        ? this.item(`Go to worktree ${lastSegment(local.worktree)}`, () => this.goToWorktree(local.worktree!))
        : this.item(`Checkout ${rb.name}`, () => this.set()?.checkoutRemoteBranch(rb)),
      SEPARATOR,
      this.item(`Merge ${rb.name} into ${headLabel}`, () => this.set()?.merge(rb.name)),
      this.item(`Rebase ${headLabel} onto ${rb.name}`, () => this.set()?.rebase(rb.name)),
      SEPARATOR,
      this.item('Create branch here', () => this.beginBranch(rb.sha)),
      this.item(`Delete ${rb.name}`, () => this.deleteRemoteBranch(rb)),
      SEPARATOR,
      this.copyItem('Copy branch name', () => rb.name),
    ];
  }

  remoteMenu(remote: Remote): ContextMenuItem[] {
    return [
      this.item(`Fetch ${remote.name}`, () => this.set()?.fetch(remote.name)),
      this.copyItem('Copy remote URL', () => remote.url),
      this.item('Set up access…', () => {
        const set = this.set();
        if (set) this.deps.openAccess(remote.url, set.place, () => void this.deps.ops.here()?.fetch(remote.name));
      }),
      SEPARATOR,
      this.item(`Remove ${remote.name}`, () =>
        this.confirmed(`Remove the remote ${remote.name}?`, 'Remove', () => this.set()?.removeRemote(remote.name)),
      ),
    ];
  }

  tagMenu(tag: Tag): ContextMenuItem[] {
    const remotes = this.deps.repo.remotes();
    return [
      this.item(`Checkout the commit at ${tag.name}`, () => this.set()?.checkoutCommit(tag.sha)),
      this.item('Create branch here', () => this.beginBranch(tag.sha)),
      SEPARATOR,
      ...remotes.map((r) => this.item(`Push ${tag.name} to ${r.name}`, () => this.set()?.pushTag(r.name, tag.name))),
      this.item(`Delete ${tag.name} locally`, () =>
        this.confirmed(`Delete tag ${tag.name}?`, 'Delete', () => this.set()?.deleteTag(tag.name)),
      ),
      ...remotes.map((r) =>
        this.item(`Delete ${tag.name} from ${r.name}`, () =>
          this.confirmed(`Delete tag ${tag.name} from ${r.name}?`, 'Delete', () =>
            this.set()?.deleteRemoteTag(r.name, tag.name),
          ),
        ),
      ),
      SEPARATOR,
      this.copyItem('Copy tag name', () => tag.name),
    ];
  }

  stashMenu(stash: Stash): ContextMenuItem[] {
    return [
      this.item('Apply Stash', () => this.set()?.applyStash(stash.ref)),
      this.item('Pop Stash', () => this.set()?.popStash(stash.ref)),
      SEPARATOR,
      this.item('Delete Stash', () =>
        this.confirmed(`Delete ${stash.ref} (${stash.message})?`, 'Delete', () => this.set()?.dropStash(stash.ref)),
      ),
    ];
  }

  /** A worktree can be reached when the terminal is on this machine or a terminal stands in it. */
  canReach(worktree: Worktree, known: boolean): boolean {
    return this.onThisMachine() || known;
  }

  worktreeMenu(worktree: Worktree, reachable: boolean): ContextMenuItem[] {
    const folder = lastSegment(worktree.path);
    const items: ContextMenuItem[] = [
      this.item(
        'Go to worktree',
        () => this.goToWorktree(worktree.path),
        worktree.isCurrent || worktree.prunable || !reachable,
      ),
      this.copyItem('Copy worktree path', () => worktree.path),
    ];
    if (!worktree.isMain) {
      items.push(
        SEPARATOR,
        worktree.locked
          ? this.item(`Unlock ${folder}`, () => this.set()?.unlockWorktree(worktree.path))
          : this.item(`Lock ${folder}`, () => this.set()?.lockWorktree(worktree.path)),
        worktree.prunable
          ? this.item(`Forget ${folder}…`, () => this.removeWorktree(worktree))
          : this.item(`Remove ${folder}…`, () => this.removeWorktree(worktree), worktree.isCurrent || worktree.locked),
      );
    }
    return items;
  }

  private fileItems(path: string, deleted: boolean, openDisabledByDeletion: boolean): ContextMenuItem[] {
    return [
      this.item('Open file', () => this.openFile(path), (openDisabledByDeletion && deleted) || !this.onThisMachine()),
      this.copyItem('Copy file path', () => path),
    ];
  }

  wipFileMenu(file: StatusEntry, group: WipGroup): ContextMenuItem[] {
    const deleted = file.status === 'D';
    const head: ContextMenuItem[] =
      group === 'conflicted'
        ? [
            this.item('Take current (ours)', () => this.takeConflictSide(file.path, 'ours')),
            this.item('Take incoming (theirs)', () => this.takeConflictSide(file.path, 'theirs')),
            this.item('Mark resolved', () => this.markResolved([file.path])),
          ]
        : group === 'staged'
          ? [this.item('Unstage', () => this.set()?.unstage([file.path]))]
          : [
              this.item('Stage', () => this.set()?.stage([file.path])),
              this.item('Discard changes', () => this.discardFile(file)),
            ];
    return [...head, SEPARATOR, ...this.fileItems(file.path, deleted, true)];
  }

  commitFileMenu(file: StatusEntry, sha: string): ContextMenuItem[] {
    return [
      this.item(
        'Restore file from this commit',
        () =>
          this.confirmed(
            `Replace ${file.path} in the working tree with its version from ${short(sha)}?`,
            'Restore',
            () => this.set()?.restoreFile(sha, file.path),
          ),
        file.status === 'D',
      ),
      ...this.fileItems(file.path, file.status === 'D', false),
    ];
  }

  columnMenu(): ContextMenuItem[] {
    const hidden = this.deps.view.hiddenColumns();
    return [
      { type: 'header', label: 'Columns' },
      ...COLUMNS.map((c): ContextMenuItem => ({
        type: 'toggle',
        label: COLUMN_LABELS[c],
        toggled: !hidden.has(c),
        closeOnSelect: false,
        action: () => this.deps.view.toggleColumn(c),
      })),
    ];
  }

  pullMenu(): ContextMenuItem[] {
    const current = this.deps.view.pullMode();
    return PULL_MODES.map(({ mode, label }) => ({
      label,
      checked: mode === current,
      action: () => {
        this.deps.view.setPullMode(mode);
        void this.pull();
      },
    }));
  }

  openCommitMenu(event: MouseEvent, commit: Commit): void {
    this.open(event, this.commitMenu(commit));
  }
  openBranchMenu(event: MouseEvent, branch: Branch): void {
    this.open(event, this.branchMenu(branch));
  }
  openBranchesMenu(event: MouseEvent, names: readonly string[]): void {
    this.open(event, [
      this.item(`Delete ${names.length} branches`, async () => {
        await this.deleteBranches(names);
        this.deps.view.clearMarks();
      }),
    ]);
  }
  openRemoteBranchMenu(event: MouseEvent, rb: RemoteBranch): void {
    this.open(event, this.remoteBranchMenu(rb));
  }
  openRemoteBranchesMenu(event: MouseEvent, names: readonly string[]): void {
    this.open(event, [this.item(`Delete ${names.length} branches`, () => this.deleteRemoteBranches(names))]);
  }
  openRemoteMenu(event: MouseEvent, remote: Remote): void {
    this.open(event, this.remoteMenu(remote));
  }
  openTagMenu(event: MouseEvent, tag: Tag): void {
    this.open(event, this.tagMenu(tag));
  }
  openStashMenu(event: MouseEvent, stash: Stash): void {
    this.open(event, this.stashMenu(stash));
  }
  async openWorktreeMenu(event: MouseEvent, worktree: Worktree): Promise<void> {
    event.preventDefault();
    event.stopPropagation();
    const b = this.deps.bound();
    const known =
      !this.onThisMachine() && !!b && (await this.deps.tiles.terminalIn(worktree.path, b.terminalId)) !== null;
    this.deps.menu.openAtPoint(event, {
      items: cleanSeparators(this.worktreeMenu(worktree, this.canReach(worktree, known))),
    });
  }
  openWipFileMenu(event: MouseEvent, file: StatusEntry, group: WipGroup): void {
    this.open(event, this.wipFileMenu(file, group));
  }
  openCommitFileMenu(event: MouseEvent, file: StatusEntry, sha: string): void {
    this.open(event, this.commitFileMenu(file, sha));
  }
  openColumnMenu(event: MouseEvent): void {
    this.open(event, this.columnMenu());
  }
  openPullMenu(event: MouseEvent): void {
    this.open(event, this.pullMenu());
  }

  // ---- pull and push

  async pull(): Promise<OperationResult | undefined> {
    return this.set()?.pull(this.deps.view.pullMode());
  }

  async pushCurrentBranch(): Promise<void> {
    const name = this.deps.repo.head().branch;
    const branch = name === null ? undefined : this.deps.repo.refs().branches.find((b) => b.name === name);
    if (branch) await this.pushBranch(branch);
    else if (name !== null)
      await this.pushBranch({
        name,
        sha: this.deps.repo.head().sha ?? '',
        upstream: null,
        ahead: 0,
        behind: 0,
        upstreamGone: false,
        lastCommitAt: 0,
        tipIsMerge: false,
      });
  }

  async pushBranch(branch: Branch): Promise<void> {
    const set = this.set();
    if (!set) return;
    const upstream = this.upstreamOf(branch);
    let remote: string;
    let remoteBranch: string;
    let setUpstream = false;
    if (upstream) {
      remote = upstream.remote;
      remoteBranch = upstream.shortName;
    } else {
      const remotes = this.deps.repo.remotes();
      if (remotes.length === 0) {
        await this.addRemote();
        return;
      }
      const answer = await this.deps.dialogs.prompt(`Publish ${branch.name}`, {
        message: 'The branch has no upstream yet. Push it to:',
        fields: [
          {
            key: 'remote',
            label: 'Remote',
            value: remotes.some((r) => r.name === 'origin') ? 'origin' : remotes[0]!.name,
            required: true,
          },
          { key: 'branch', label: 'Remote branch', value: branch.name, required: true },
        ],
        confirmLabel: 'Push',
      });
      if (!answer) return;
      remote = answer.values['remote']!;
      remoteBranch = answer.values['branch']!;
      setUpstream = true;
    }
    const result = await set.push(branch.name, remote, remoteBranch, { setUpstream });
    if (result !== 'rejected') return;
    const force = await this.deps.dialogs.confirm(
      `The remote has commits that ${branch.name} does not have. Force push and overwrite ${remote}/${remoteBranch}? It is only overwritten if nobody pushed since your last fetch.`,
      'Force push',
    );
    if (force) await set.push(branch.name, remote, remoteBranch, { force: true, setUpstream });
  }

  async setUpstream(branch: Branch): Promise<void> {
    const first = this.deps.repo.remotes()[0]?.name ?? 'origin';
    const answer = await this.deps.dialogs.prompt(`Set upstream of ${branch.name}`, {
      fields: [
        {
          key: 'upstream',
          label: 'Remote branch',
          value: branch.upstream ?? `${first}/${branch.name}`,
          required: true,
        },
      ],
      confirmLabel: 'Set upstream',
    });
    if (answer) await this.set()?.setUpstream(branch.name, answer.values['upstream']!);
  }

  // ---- branches, tags and remotes

  beginBranch(sha: string): void {
    this.deps.view.revealCommit(sha);
    this.deps.view.newBranchAt.set(sha);
  }

  async finishBranch(name: string): Promise<void> {
    const at = this.deps.view.newBranchAt();
    this.deps.view.newBranchAt.set(null);
    if (at !== null && name.trim() !== '') await this.set()?.createBranch(name.trim(), at);
  }

  cancelBranch(): void {
    this.deps.view.newBranchAt.set(null);
  }

  async renameBranch(branch: Branch): Promise<void> {
    const answer = await this.deps.dialogs.prompt(`Rename ${branch.name}`, {
      fields: [{ key: 'name', label: 'New name', value: branch.name, required: true }],
      confirmLabel: 'Rename',
    });
    const next = answer?.values['name'];
    if (next && next !== branch.name) await this.set()?.renameBranch(branch.name, next);
  }

  async createTag(sha: string, label: string): Promise<void> {
    const answer = await this.deps.dialogs.prompt(`Create tag at ${label}`, {
      fields: [
        { key: 'name', label: 'Tag name', value: '', required: true },
        { key: 'message', label: 'Message (makes an annotated tag)', value: '' },
      ],
      confirmLabel: 'Create tag',
    });
    if (answer) await this.set()?.createTag(answer.values['name']!, sha, answer.values['message'] ?? '');
  }

  async addRemote(): Promise<void> {
    const none = this.deps.repo.remotes().length === 0;
    const answer = await this.deps.dialogs.prompt('Add a remote', {
      fields: [
        { key: 'name', label: 'Name', value: none ? 'origin' : '', required: true },
        { key: 'url', label: 'URL', value: '', required: true },
      ],
      confirmLabel: 'Add remote',
    });
    if (answer) await this.set()?.addRemote(answer.values['name']!, answer.values['url']!);
  }

  // ---- clone and init

  async clone(): Promise<void> {
    const place = this.deps.workingPlace();
    if (!place) return;
    const ops = this.deps.ops.at(place);
    const here = this.onThisMachine();
    let label = '';
    await this.deps.dialogs.prompt('Clone a repository', {
      fields: [
        { key: 'url', label: 'URL', placeholder: CLONE_PLACEHOLDER, value: '', required: true },
        {
          key: 'parent',
          label: 'Where to clone to',
          value: this.deps.bound()?.cwd ?? '',
          ...(here ? { browse: (current: string) => this.deps.pickFolder(current || null) } : {}),
        },
        { key: 'folder', label: 'Folder name', value: '' },
      ],
      confirmLabel: 'Clone',
      derive: (changed, values): PromptValues =>
        changed === 'url' ? { folder: repositoryNameOfUrl(values['url'] ?? '') } : {},
      submit: {
        run: async (values: PromptValues) => {
          label = `Cloning ${values['url']}`;
          const cloned = (await ops.clone(values['url']!, values['parent'] ?? '', values['folder'] ?? '')) === 'ok';
          if (cloned) await this.deps.repo.refresh();
          return cloned;
        },
        label: () => label,
      },
    });
  }

  async init(): Promise<void> {
    const place = this.deps.workingPlace();
    // the new repository is found by a fresh read of the bound terminal's folder
    if (place && (await this.deps.ops.at(place).init()) === 'ok') await this.deps.repo.refresh();
  }

  // ---- navigation

  async goToLabel(label: { kind: 'branch' | 'remote' | 'tag'; name: string }): Promise<void> {
    const refs = this.deps.repo.refs();
    if (label.kind === 'branch') {
      const b = refs.branches.find((x) => x.name === label.name);
      if (b) await this.goToBranch(b);
    } else if (label.kind === 'remote') {
      const rb = refs.remoteBranches.find((x) => x.name === label.name);
      if (rb) await this.goToRemoteBranch(rb);
    }
  }

  async goToBranch(branch: Branch): Promise<void> {
    if (branch.name === this.deps.repo.head().branch) return;
    if (branch.worktree) await this.goToWorktree(branch.worktree);
    else await this.set()?.checkoutBranch(branch.name);
  }

  async goToRemoteBranch(rb: RemoteBranch): Promise<void> {
    const local = this.deps.repo.refs().branches.find((b) => b.name === rb.shortName);
    if (local?.worktree) await this.goToWorktree(local.worktree);
    else await this.set()?.checkoutRemoteBranch(rb);
  }

  async goToWorktree(path: string): Promise<void> {
    try {
      const b = this.deps.bound();
      const found = b ? await this.deps.tiles.terminalIn(path, b.terminalId) : null;
      if (found !== null) await this.deps.showTerminal(found);
      else if (this.onThisMachine()) await this.deps.openTabAt(path, b?.terminalId ?? '');
      else {
        this.deps.notify({
          header: `No terminal is open in ${lastSegment(path)}`,
          body: 'The worktree is on another machine. Open a terminal there first.',
          type: 'info',
          source: 'git',
        });
      }
    } catch (e) {
      this.deps.logError('[git] Failed to go to the worktree:', e);
    }
  }

  // ---- worktrees

  async createWorktree(at: { sha: string } | { branch: string }): Promise<void> {
    const set = this.set();
    const root = this.deps.repo.root();
    if (!set || root === null) return;
    const isCommit = 'sha' in at;
    const label = isCommit ? short(at.sha) : at.branch;
    const answer = await this.deps.dialogs.prompt(`Create worktree for ${label}`, {
      message: 'A relative folder is taken from the repository root.',
      fields: [
        { key: 'folder', label: 'Folder', value: worktreeProposal(root, label), required: true },
        ...(isCommit ? [{ key: 'branch', label: 'New branch (empty for a detached HEAD)', value: '' }] : []),
      ],
      confirmLabel: 'Create worktree',
    });
    if (!answer) return;
    const folder = answer.values['folder']!;
    const result = await set.addWorktree(
      folder,
      isCommit ? at.sha : at.branch,
      isCommit ? answer.values['branch'] || null : null,
    );
    if (result !== 'ok' || !set.isShown()) return;
    const absolute = folder.startsWith('/') || /^[A-Za-z]:[\\/]/.test(folder) ? folder : `${root}/${folder}`;
    const top = await set.worktreeFolder(absolute);
    if (top === null) return;
    await this.confirmed(`Open a tab in ${lastSegment(top)}?`, 'Open tab', () => this.goToWorktree(top));
  }

  async removeWorktree(worktree: Worktree): Promise<void> {
    const set = this.set();
    if (!set) return;
    const name = lastSegment(worktree.path);
    if (worktree.prunable) {
      await this.confirmed(`The folder of ${name} is gone. Forget the worktree?`, 'Forget', () =>
        set.removeWorktree(worktree.path, false),
      );
      return;
    }
    if (await set.worktreeHasChanges(worktree.path)) {
      await this.confirmed(
        `${name} has changes or untracked files. Remove it anyway? They are lost with its folder.`,
        'Remove anyway',
        () => set.removeWorktree(worktree.path, true),
      );
    } else {
      await this.confirmed(`Remove the worktree ${name}? Its folder is deleted.`, 'Remove', () =>
        set.removeWorktree(worktree.path, false),
      );
    }
  }

  // ---- deleting

  async deleteBranch(branch: Branch): Promise<void> {
    const set = this.set();
    if (!set) return;
    const unmerged = await set.unmergedBranches([branch.name], new Set());
    const message =
      unmerged.length > 0
        ? unmergedMessage([branch.name], this.headLabel(), 'Delete it anyway?')
        : `Delete the branch ${branch.name}?`;
    await this.confirmed(message, unmerged.length > 0 ? 'Delete anyway' : 'Delete', () =>
      set.deleteBranches([branch.name]),
    );
  }

  private newestCommitTime(): number {
    const refs = this.deps.repo.refs();
    return Math.max(0, ...refs.branches.map((b) => b.lastCommitAt), ...refs.remoteBranches.map((r) => r.lastCommitAt));
  }

  /** The remote branches of `chosen` that no branch left behind still tracks and that may go. */
  remoteBranchesFor(chosen: readonly string[]): RemoteBranch[] {
    const refs = this.deps.repo.refs();
    const picked = new Set(chosen);
    const out: RemoteBranch[] = [];
    for (const rb of refs.remoteBranches) {
      const trackers = refs.branches.filter((b) => b.upstream === rb.name && !b.upstreamGone);
      if (
        trackers.length === 0 ||
        !trackers.some((b) => picked.has(b.name)) ||
        !trackers.every((b) => picked.has(b.name))
      )
        continue;
      if (isDefaultBranch(rb.shortName, refs)) continue;
      out.push(rb);
    }
    return out;
  }

  async deleteBranches(names: readonly string[]): Promise<void> {
    const set = this.set();
    if (!set) return;
    const refs = this.deps.repo.refs();
    const head = this.deps.repo.head();
    const newest = this.newestCommitTime() * 1000;
    const branches = names.map((n) => refs.branches.find((b) => b.name === n)).filter((b): b is Branch => !!b);
    const choice = await this.deps.dialogs.chooseBranches({
      message: 'Delete these local branches?',
      items: branches.map((b) => ({
        name: b.name,
        detail: [...(b.upstreamGone ? ['gone'] : []), ageLabel(b.lastCommitAt, newest)].join(' · '),
        keptReason: keptReason(b, head, refs),
      })),
      remoteOption: {
        label: 'Also delete the remote branches they track',
        remoteBranchesFor: (chosen) => this.remoteBranchesFor(chosen).map((r) => r.name),
      },
    });
    // a kept branch never goes, whatever the choice brought back
    const kept = new Set(branches.filter((b) => keptReason(b, head, refs) !== null).map((b) => b.name));
    const chosen = choice?.names.filter((n) => !kept.has(n)) ?? [];
    if (!choice || chosen.length === 0) return;
    const remoteGoing = choice.alsoRemote ? this.remoteBranchesFor(chosen) : [];
    const unmerged = await set.unmergedBranches(chosen, new Set(remoteGoing.map((r) => r.name)));
    let going = chosen;
    if (unmerged.length > 0) {
      const anyway = await this.deps.dialogs.confirm(
        unmergedMessage(unmerged, this.headLabel(), 'Delete them anyway? Otherwise only the others go.'),
        'Delete anyway',
      );
      if (!anyway) going = going.filter((n) => !unmerged.includes(n));
    }
    if (going.length === 0) return;
    const left = new Set(await set.deleteBranches(going));
    const gone = new Set(going.filter((n) => !left.has(n)));
    if (remoteGoing.length === 0) return;
    const followed = remoteGoing.filter((rb) => refs.branches.some((b) => b.upstream === rb.name && gone.has(b.name)));
    await this.pushDeletions(set, followed);
  }

  private async pushDeletions(set: OperationSet, branches: readonly RemoteBranch[]): Promise<void> {
    const byRemote = new Map<string, string[]>();
    for (const rb of branches) byRemote.set(rb.remote, [...(byRemote.get(rb.remote) ?? []), rb.shortName]);
    for (const [remote, names] of byRemote) await set.deleteRemoteBranches(remote, names);
  }

  async deleteRemoteBranch(rb: RemoteBranch): Promise<void> {
    await this.confirmed(`Delete ${rb.shortName} on ${rb.remote}?`, 'Delete', () => this.set()?.deleteRemoteBranch(rb));
  }

  async deleteRemoteBranches(names: readonly string[]): Promise<void> {
    const set = this.set();
    if (!set) return;
    const refs = this.deps.repo.refs();
    const newest = this.newestCommitTime() * 1000;
    const branches = names
      .map((n) => refs.remoteBranches.find((r) => r.name === n))
      .filter((r): r is RemoteBranch => !!r);
    const choice = await this.deps.dialogs.chooseBranches({
      message: 'Delete these branches on the remote? They are gone for everyone who works with it.',
      items: branches.map((r) => ({
        name: r.name,
        detail: ageLabel(r.lastCommitAt, newest),
        keptReason: isDefaultBranch(r.shortName, refs) ? 'default branch' : null,
      })),
    });
    if (!choice || choice.names.length === 0) return;
    await this.pushDeletions(
      set,
      branches.filter((r) => choice.names.includes(r.name)),
    );
  }

  // ---- files

  async discardFile(file: StatusEntry): Promise<void> {
    const set = this.set();
    if (!set) return;
    if (file.status === '?') {
      await this.confirmed(`Delete the untracked file ${file.path}?`, 'Delete', () => set.discard([], [file.path]));
    } else {
      await this.confirmed(`Discard the changes to ${file.path}?`, 'Discard', () => set.discard([file.path], []));
    }
  }

  async discardAllUnstaged(status: {
    unstaged: readonly StatusEntry[];
    untracked: readonly StatusEntry[];
  }): Promise<void> {
    const set = this.set();
    if (!set) return;
    await this.confirmed('Discard all unstaged changes and delete all untracked files?', 'Discard all', () =>
      set.discard(
        status.unstaged.length > 0 ? ['.'] : [],
        status.untracked.map((f) => f.path),
      ),
    );
  }

  async markResolved(paths: readonly string[]): Promise<void> {
    const set = this.set();
    if (!set) return;
    const marked = await this.deps.withConflictMarkers(set.place.key, paths);
    if (marked.length > 0) {
      const message =
        marked.length === 1
          ? `${marked[0]} still contains conflict markers. Mark it resolved anyway?`
          : `${marked.length} files still contain conflict markers. Mark them resolved anyway?`;
      if (!(await this.deps.dialogs.confirm(message, 'Mark Resolved'))) return;
    }
    await set.markResolved(paths);
  }

  async takeConflictSide(path: string, side: 'ours' | 'theirs' | 'base'): Promise<void> {
    const set = this.set();
    if (!set) return;
    const stages = await set.place.loadConflictStages(path);
    const stage = side === 'base' ? 1 : side === 'ours' ? 2 : 3;
    if (stages.size > 0 && !stages.has(stage) && side !== 'base') {
      const who = side === 'ours' ? 'current' : 'incoming';
      const ok = await this.deps.dialogs.confirm(
        `The ${who} side deleted ${path}. Delete the file and drop the other side's changes?`,
        'Delete File',
      );
      if (!ok) return;
    }
    await set.takeConflictSide(path, side, stages);
  }

  /** The deps of the hunk operations over the shown repository; null without one. */
  private hunkDeps(): HunkActionDeps | null {
    const set = this.set();
    if (!set) return null;
    return {
      applyPatch: (patch, how) => set.applyPatch(patch, how),
      confirm: (message, label) => this.deps.dialogs.confirm(message, label),
    };
  }

  async stageHunk(patch: Patch, hunk: number, lines: readonly number[]): Promise<void> {
    const deps = this.hunkDeps();
    // the patch builder comes with the diff view, loaded with the git view
    if (deps) await (await import('../diff/hunk-actions.js')).stageHunk(deps, patch, hunk, lines);
  }

  async unstageHunk(patch: Patch, hunk: number, lines: readonly number[]): Promise<void> {
    const deps = this.hunkDeps();
    // the patch builder comes with the diff view, loaded with the git view
    if (deps) await (await import('../diff/hunk-actions.js')).unstageHunk(deps, patch, hunk, lines);
  }

  async discardHunk(patch: Patch, hunk: number, lines: readonly number[]): Promise<void> {
    const deps = this.hunkDeps();
    // the patch builder comes with the diff view, loaded with the git view
    if (deps) await (await import('../diff/hunk-actions.js')).discardHunk(deps, patch, hunk, lines);
  }

  showDiff(source: DiffSource): void {
    if (!source.file.isDirectory) this.deps.view.openDiff(source);
  }

  async openFile(path: string): Promise<void> {
    const root = this.deps.repo.root();
    if (root === null) return;
    try {
      await this.deps.openPath(`${root}/${path}`);
    } catch (e) {
      const message =
        e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string'
          ? (e as { message: string }).message
          : String(e);
      this.deps.notify({ header: 'Open file failed', body: message, type: 'error', source: 'git' });
    }
  }

  // ---- stash and refresh

  /** Stashes everything under the given message; true after a stash with a message (the caller clears its draft). */
  async stash(message: string): Promise<boolean> {
    const result = await this.set()?.stash(message);
    return result === 'ok' && message.trim() !== '';
  }

  async popLatestStash(): Promise<void> {
    const newest = this.deps.repo.stashes()[0];
    if (newest) await this.set()?.popStash(newest.ref);
  }

  async refresh(): Promise<void> {
    await Promise.all([this.deps.repo.refresh(), this.deps.tiles.refresh()]);
  }

  /** True for a worktree path that is the shown root. */
  isShownRoot(path: string): boolean {
    const root = this.deps.repo.root();
    return root !== null && samePath(root, path);
  }
}
