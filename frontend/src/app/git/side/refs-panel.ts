// The refs panel: a filter, then the sections "Local", "Remote", "Worktrees", "Stashes" and "Tags"
// with their counts; rows mark, reveal, go to and open their menus.
import { ChangeDetectionStrategy, Component, OnDestroy, computed, inject, signal } from '@angular/core';
import { Icon } from '../../ground/icon.js';
import { Tooltip } from '../../ground/tooltip.js';
import { GitActions, isDefaultBranch, short } from '../actions/git-actions.js';
import { lastSegment } from '../git-helpers.js';
import type { Branch, RemoteBranch, Stash, Worktree } from '../git-model.js';
import { GitRepository } from '../git-repository.js';
import { GitOperations } from '../operations/git-operations.js';
import { GitViewState, type RefsSection } from './git-view-state.js';
import { SORT_LABELS, filterRefs, nextSort, sortRefs, sortTooltip, type SortMode } from './refs-rules.js';

const SORT_ICONS: Record<SortMode, string> = {
  'date-desc': 'mdiSortClockDescendingOutline',
  'date-asc': 'mdiSortClockAscendingOutline',
  'name-asc': 'mdiSortAlphabeticalAscending',
  'name-desc': 'mdiSortAlphabeticalDescending',
};

@Component({
  selector: 'app-git-refs-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, Tooltip],
  template: `
    <div class="filter">
      <input type="text" placeholder="Filter" aria-label="Filter" spellcheck="false" [value]="view.refsFilter()"
        (input)="view.refsFilter.set($any($event.target).value)" (keydown.escape)="escape($event)" />
    </div>
    @if (git.refsCut()) {
      <div class="cut">Too many branches and tags to show them all</div>
    }
    <div class="sections">
      <div class="section" data-section="local">
        <div class="head" (click)="view.toggleSection('local')">
          <app-icon [name]="open('local') ? 'mdiChevronDown' : 'mdiChevronRight'" />
          <span class="title">Local</span><span class="count">{{ local().length }}</span>
          <button type="button" class="icon-button" [attr.aria-label]="sortLabel(localSort())" [appTooltip]="sortTooltip(localSort())"
            (click)="$event.stopPropagation(); localSort.set(nextSort(localSort()))"><app-icon [name]="sortIcon(localSort())" /></button>
        </div>
        @if (open('local')) {
          @for (b of local(); track b.name) {
            <div class="row branch" role="button" [attr.data-branch]="b.name" [class.selected]="b.name === head().branch"
              [class.marked]="view.localMarks.names().has(b.name)"
              (click)="clickBranch($event, b)" (dblclick)="actions.goToBranch(b)" (contextmenu)="branchMenu($event, b)">
              @if (b.name === head().branch) {
                <span class="mark checked-out" appTooltip="Checked out" aria-label="Checked out"><app-icon name="mdiCheck" /></span>
              }
              <span class="name">{{ b.name }}</span>
              @if (b.worktree) {
                <span class="mark" [appTooltip]="'Checked out in worktree ' + b.worktree"><app-icon name="mdiFileTree" /></span>
              }
              @if (b.upstreamGone) {
                <span class="gone" appTooltip="The upstream branch was deleted">gone</span>
              }
              @if (b.behind > 0) {
                <span class="count" [appTooltip]="b.behind + ' behind'"><app-icon name="mdiArrowDown" />{{ b.behind }}</span>
              }
              @if (b.ahead > 0) {
                <span class="count" [appTooltip]="b.ahead + ' ahead'"><app-icon name="mdiArrowUp" />{{ b.ahead }}</span>
              }
            </div>
          }
        }
      </div>

      <div class="section" data-section="remote">
        <div class="head" (click)="view.toggleSection('remote')">
          <app-icon [name]="open('remote') ? 'mdiChevronDown' : 'mdiChevronRight'" />
          <span class="title">Remote</span><span class="count">{{ filtered().remoteBranches.length }}</span>
          <button type="button" class="icon-button" [attr.aria-label]="sortLabel(remoteSort())" [appTooltip]="sortTooltip(remoteSort())"
            (click)="$event.stopPropagation(); remoteSort.set(nextSort(remoteSort()))"><app-icon [name]="sortIcon(remoteSort())" /></button>
          <button type="button" class="icon-button" aria-label="Add a remote" appTooltip="Add a remote"
            (click)="$event.stopPropagation(); actions.addRemote()"><app-icon name="mdiPlus" /></button>
        </div>
        @if (open('remote')) {
          @for (group of remotes(); track group.remote.name) {
            <div class="row remote" role="button" [appTooltip]="group.remote.url" (click)="toggleRemote(group.remote.name)"
              (contextmenu)="actions.openRemoteMenu($event, group.remote)">
              <app-icon [name]="collapsedRemotes().has(group.remote.name) ? 'mdiChevronRight' : 'mdiChevronDown'" />
              <span class="name">{{ group.remote.name }}</span>
            </div>
            @if (!collapsedRemotes().has(group.remote.name)) {
              @for (rb of group.branches; track rb.name) {
                <div class="row branch indented" role="button" [attr.data-remote-branch]="rb.name"
                  [class.marked]="view.remoteMarks.names().has(rb.name)"
                  (click)="clickRemoteBranch($event, rb)" (dblclick)="actions.goToRemoteBranch(rb)" (contextmenu)="remoteBranchMenu($event, rb)">
                  <span class="name">{{ rb.shortName }}</span>
                </div>
              }
            }
          }
        }
      </div>

      @if (git.worktrees().length > 1) {
        <div class="section" data-section="worktrees">
          <div class="head" (click)="view.toggleSection('worktrees')">
            <app-icon [name]="open('worktrees') ? 'mdiChevronDown' : 'mdiChevronRight'" />
            <span class="title">Worktrees</span><span class="count">{{ filtered().worktrees.length }}</span>
            @if (prunable()) {
              <button type="button" class="icon-button" aria-label="Forget worktrees whose folder is gone"
                appTooltip="Forget worktrees whose folder is gone" (click)="$event.stopPropagation(); prune()"><app-icon name="mdiBroom" /></button>
            }
          </div>
          @if (open('worktrees')) {
            @for (w of filtered().worktrees; track w.path) {
              <div class="row worktree" role="button" [attr.data-worktree]="w.path" [class.selected]="w.isCurrent"
                (click)="revealWorktree(w)" (dblclick)="goToWorktree(w)" (contextmenu)="actions.openWorktreeMenu($event, w)">
                @if (w.isCurrent) {
                  <span class="mark" appTooltip="Shown here" aria-label="Shown here"><app-icon name="mdiCheck" /></span>
                }
                <span class="name" [appTooltip]="w.path">{{ folder(w.path) }}</span>
                <span class="detail">{{ w.branch ?? shortSha(w.head) }}</span>
                @if (w.locked) {
                  <span class="mark" appTooltip="Locked" aria-label="Locked"><app-icon name="mdiLock" /></span>
                }
                @if (w.prunable) {
                  <span class="gone" appTooltip="Its folder is gone">gone</span>
                }
              </div>
            }
          }
        </div>
      }

      <div class="section" data-section="stashes">
        <div class="head" (click)="view.toggleSection('stashes')">
          <app-icon [name]="open('stashes') ? 'mdiChevronDown' : 'mdiChevronRight'" />
          <span class="title">Stashes</span><span class="count">{{ filtered().stashes.length }}</span>
        </div>
        @if (open('stashes')) {
          @for (s of filtered().stashes; track s.ref) {
            <div class="row stash" role="button" [appTooltip]="s.ref" (click)="selectStash(s)"
              (dblclick)="applyStash(s)" (contextmenu)="actions.openStashMenu($event, s)">
              <span class="name">{{ s.message }}</span>
            </div>
          }
        }
      </div>

      <div class="section" data-section="tags">
        <div class="head" (click)="view.toggleSection('tags')">
          <app-icon [name]="open('tags') ? 'mdiChevronDown' : 'mdiChevronRight'" />
          <span class="title">Tags</span><span class="count">{{ filtered().tags.length }}</span>
        </div>
        @if (open('tags')) {
          @for (t of filtered().tags; track t.name) {
            <div class="row tag" role="button" [attr.data-tag]="t.name" (click)="view.revealCommit(t.sha)"
              (contextmenu)="actions.openTagMenu($event, t)">
              <span class="name">{{ t.name }}</span>
            </div>
          }
        }
      </div>
    </div>`,
  styles: `
    :host { display: flex; flex-direction: column; min-height: 0; height: 100%; font-size: var(--git-font-small, 0.9em); }
    .filter { padding: 6px; }
    .filter input { width: 100%; box-sizing: border-box; }
    .cut { padding: 4px 8px; opacity: 0.8; }
    .sections { flex: 1; min-height: 0; overflow: auto; }
    .head { display: flex; align-items: center; gap: 4px; padding: 4px 6px; cursor: pointer; user-select: none; font-weight: 600; }
    .head .title { flex: 1; }
    .head .count { opacity: 0.7; font-weight: normal; }
    .row { display: flex; align-items: center; gap: 4px; padding: 2px 8px 2px 20px; cursor: pointer; white-space: nowrap; user-select: none; }
    .row.indented { padding-left: 36px; }
    .row:hover { background: var(--level-1-background); }
    .row.selected { background: var(--level-2-background, var(--level-1-background)); }
    .row.marked { outline: 1px solid var(--highlight-color); outline-offset: -1px; }
    .row .name { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; }
    .row .detail, .row .count { opacity: 0.7; display: inline-flex; align-items: center; }
    .gone { color: var(--color-warning); }`,
})
export class GitRefsPanel implements OnDestroy {
  protected readonly git = inject(GitRepository);
  protected readonly view = inject(GitViewState);
  protected readonly actions = inject(GitActions);
  private readonly ops = inject(GitOperations);

  protected readonly localSort = signal<SortMode>('date-desc');
  protected readonly remoteSort = signal<SortMode>('date-desc');
  protected readonly collapsedRemotes = signal<ReadonlySet<string>>(new Set());
  protected readonly nextSort = nextSort;
  protected readonly sortTooltip = sortTooltip;

  protected readonly head = this.git.head;
  protected readonly filtered = computed(() => {
    const refs = this.git.refs();
    return filterRefs(
      {
        branches: refs.branches,
        remoteBranches: refs.remoteBranches,
        worktrees: this.git.worktrees(),
        stashes: this.git.stashes(),
        tags: refs.tags,
      },
      this.view.refsFilter(),
    );
  });
  private readonly isDefault = (name: string) => isDefaultBranch(name, this.git.refs());
  protected readonly local = computed(() =>
    sortRefs(this.filtered().branches, this.localSort(), (b) => b.name, this.isDefault),
  );
  protected readonly remotes = computed(() => {
    const filtering = this.view.refsFilter().trim() !== '';
    const sorted = sortRefs(this.filtered().remoteBranches, this.remoteSort(), (r) => r.shortName, this.isDefault);
    return this.git
      .remotes()
      .map((remote) => ({ remote, branches: sorted.filter((r) => r.remote === remote.name) }))
      .filter((g) => !filtering || g.branches.length > 0);
  });
  protected readonly shownRemoteNames = computed(() => this.remotes().flatMap((g) => g.branches.map((b) => b.name)));
  protected readonly prunable = computed(() => this.git.worktrees().some((w) => w.prunable));

  ngOnDestroy(): void {
    this.view.refsFilter.set('');
  }

  protected open(section: RefsSection): boolean {
    return !this.view.closedSections().has(section);
  }

  protected sortLabel(mode: SortMode): string {
    return SORT_LABELS[mode];
  }

  protected sortIcon(mode: SortMode): string {
    return SORT_ICONS[mode];
  }

  protected folder(path: string): string {
    return lastSegment(path);
  }

  protected shortSha(sha: string | null): string {
    return sha ? short(sha) : '';
  }

  protected escape(event: Event): void {
    if (this.view.refsFilter() === '') return;
    event.stopPropagation();
    event.preventDefault();
    this.view.refsFilter.set('');
  }

  protected clickBranch(event: MouseEvent, branch: Branch): void {
    if (
      this.view.localMarks.click(
        event,
        branch.name,
        this.local().map((b) => b.name),
      )
    )
      return;
    this.view.remoteMarks.clear();
    this.view.revealCommit(branch.sha);
  }

  protected branchMenu(event: MouseEvent, branch: Branch): void {
    const marked = this.view.localMarks.names();
    if (marked.size > 1 && marked.has(branch.name)) {
      this.actions.openBranchesMenu(
        event,
        this.local()
          .map((b) => b.name)
          .filter((n) => marked.has(n)),
      );
      return;
    }
    this.view.clearMarks();
    this.actions.openBranchMenu(event, branch);
  }

  protected clickRemoteBranch(event: MouseEvent, rb: RemoteBranch): void {
    if (this.view.remoteMarks.click(event, rb.name, this.shownRemoteNames())) return;
    this.view.localMarks.clear();
    this.view.revealCommit(rb.sha);
  }

  protected remoteBranchMenu(event: MouseEvent, rb: RemoteBranch): void {
    const marked = this.view.remoteMarks.names();
    if (marked.size > 1 && marked.has(rb.name)) {
      this.actions.openRemoteBranchesMenu(
        event,
        this.shownRemoteNames().filter((n) => marked.has(n)),
      );
      return;
    }
    this.view.clearMarks();
    this.actions.openRemoteBranchMenu(event, rb);
  }

  protected toggleRemote(name: string): void {
    const next = new Set(this.collapsedRemotes());
    if (next.has(name)) next.delete(name);
    else next.add(name);
    this.collapsedRemotes.set(next);
  }

  protected revealWorktree(w: Worktree): void {
    if (w.head) this.view.revealCommit(w.head);
  }

  protected goToWorktree(w: Worktree): void {
    if (!w.isCurrent && !w.prunable) void this.actions.goToWorktree(w.path);
  }

  protected prune(): void {
    void this.ops.here()?.pruneWorktrees();
  }

  protected selectStash(s: Stash): void {
    this.view.select({ kind: 'stash', sha: s.sha, ref: s.ref });
  }

  protected applyStash(s: Stash): void {
    void this.ops.here()?.applyStash(s.ref);
  }
}
