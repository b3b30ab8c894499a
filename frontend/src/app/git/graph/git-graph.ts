// The commit table of the git view: header with resizable columns, the own and the other worktrees'
// work-in-progress rows and the commit rows with their graph, in a virtual list that asks for the
// next page of the log near its end.
import { CdkVirtualScrollViewport, ScrollingModule } from '@angular/cdk/scrolling';
import {
  ChangeDetectionStrategy,
  Component,
  afterRenderEffect,
  computed,
  inject,
  untracked,
  viewChild,
} from '@angular/core';
import type { Commit, Worktree } from '../git-model.js';
import { initials, lastSegment, timeLabel } from '../git-helpers.js';
import { GitRepository } from '../git-repository.js';
import { GitViewState, type GraphColumn } from '../side/git-view-state.js';
import { Icon } from '../../ground/icon.js';
import { Spinner } from '../../ground/toggles.js';
import { Tooltip } from '../../ground/tooltip.js';
import { AVATAR_CACHE } from './graph.providers.js';
import { GitGraphCell } from './graph-cell.js';
import { changeCountText, conflictText, graphItems, type GraphItem } from './graph-items.js';
import { ROW_HEIGHT, graphColumnWidth } from './graph-layout.js';
import { GitRefLabels, type LabelMenuRequest } from './ref-labels.js';
import { GitActions } from '../actions/git-actions.js';

type Column = GraphColumn | 'message';

export const COLUMN_TITLES: Record<Column, string> = {
  refs: 'Branch / Tag',
  graph: 'Graph',
  message: 'Commit Message',
  author: 'Author',
  date: 'Date / Time',
  sha: 'SHA',
};
const ORDER: readonly Column[] = ['refs', 'graph', 'message', 'author', 'date', 'sha'];
const DEFAULT_WIDTHS: Record<Exclude<GraphColumn, 'graph'>, number> = { refs: 144, author: 128, date: 152, sha: 72 };
export const MIN_COLUMN = 40;
export const MAX_COLUMN = 800;
const PAGE_AHEAD = 50;
const REVEAL_ROWS_ABOVE = 3;

export const clampColumn = (width: number) => Math.min(MAX_COLUMN, Math.max(MIN_COLUMN, Math.round(width)));

const keyOf = (_: number, item: GraphItem) => item.key;

@Component({
  selector: 'app-git-graph',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ScrollingModule, GitGraphCell, GitRefLabels, Icon, Spinner, Tooltip],
  template: `
    @if (git.logError(); as error) {
      <div class="log-error" [appTooltip]="'Commit graph could not be read: ' + error">Commit graph could not be read: {{ error }}</div>
    }
    <div class="header row" [style.grid-template-columns]="template()" (contextmenu)="columnMenu($event)">
      @for (c of columns(); track c.id) {
        <div class="head" [attr.data-column]="c.id">
          @if (c.id === 'author') {
            <span class="handle left" (pointerdown)="startResize($event, 'author', -1)" (dblclick)="resetColumn('author')"></span>
          }
          <span class="title">{{ c.title }}</span>
          @if (c.id !== 'message') {
            <span class="handle right" (pointerdown)="startResize($event, c.id, 1)" (dblclick)="resetColumn(c.id)"></span>
          }
        </div>
      }
      <button type="button" class="column-settings" aria-label="Column settings" appTooltip="Column settings" (click)="columnMenu($event)">
        <app-icon name="mdiCog" />
      </button>
    </div>
    @if (git.reading()) {
      <div class="reading"><app-spinner /> Reading repository…</div>
    }
    <cdk-virtual-scroll-viewport class="rows" [itemSize]="rowHeight" minBufferPx="400" maxBufferPx="800" (scrolledIndexChange)="askMore()">
      <div *cdkVirtualFor="let item of items(); trackBy: keyOf" class="row item" [class]="item.type" [attr.data-key]="item.key"
        [class.selected]="item.key === selectedKey()" [style.grid-template-columns]="template()" (click)="choose(item)"
        (dblclick)="open(item)" (contextmenu)="itemMenu($event, item)">
        @for (c of columns(); track c.id) {
          @switch (c.id) {
            @case ('graph') {
              <app-git-graph-cell class="cell graph" [item]="item" [width]="graphWidth()" [avatar]="avatarOf(item)"
                [initials]="initialsOf(item)" (avatarFailed)="avatarFailed(item)" />
            }
            @case ('refs') {
              <div class="cell refs">
                @if (item.type === 'commit') {
                  <app-git-ref-labels [labels]="item.labels" [currentWorktree]="currentWorktree()"
                    [naming]="view.newBranchAt() === item.key" (create)="actions.finishBranch($event)"
                    (cancel)="actions.cancelBranch()" (go)="actions.goToLabel($event)" (menu)="labelMenu($event)" />
                }
              </div>
            }
            @case ('message') {
              <div class="cell message">
                @switch (item.type) {
                  @case ('wip') {
                    @if (conflictLine(); as line) {
                      <app-icon class="alert" name="mdiAlert" /><span class="wip-text">{{ line }}</span>
                    } @else {
                      <span class="wip-title">Work in progress</span>
                      <span class="wip-count">{{ ownCount() }}</span>
                    }
                  }
                  @case ('worktree-wip') {
                    <span class="wip-title" [appTooltip]="worktreeOf(item).path">Work in progress in {{ folder(worktreeOf(item)) }}</span>
                    <span class="wip-count">{{ countOf(item) }}</span>
                  }
                  @case ('commit') {
                    <span class="subject" [class.merge]="commitOf(item).parents.length > 1">{{ commitOf(item).subject }}</span>
                  }
                }
              </div>
            }
            @case ('author') {
              <div class="cell author">
                @if (item.type === 'commit') {
                  <span [appTooltip]="commitOf(item).email">{{ commitOf(item).author }}</span>
                }
              </div>
            }
            @case ('date') {
              <div class="cell date">@if (item.type === 'commit') { {{ time(commitOf(item)) }} }</div>
            }
            @case ('sha') {
              <div class="cell sha">@if (item.type === 'commit') { {{ commitOf(item).sha.slice(0, 7) }} }</div>
            }
          }
        }
      </div>
    </cdk-virtual-scroll-viewport>`,
  styles: `
    :host { display: flex; flex-direction: column; min-height: 0; min-width: 0; height: 100%; overflow: hidden; }
    .log-error { padding: 4px 8px; color: var(--color-error); white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
    .row { display: grid; align-items: center; height: 28px; min-width: 0; }
    .header { position: relative; height: 24px; border-bottom: 1px solid var(--frame-border-color); font-size: 0.85em; opacity: 0.85; padding-right: 24px; }
    .head { position: relative; height: 100%; display: flex; align-items: center; padding: 0 6px; min-width: 0; overflow: visible; }
    .head .title { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .handle { position: absolute; top: 0; bottom: 0; width: 6px; cursor: col-resize; z-index: 1; }
    .handle.right { right: -3px; }
    .handle.left { left: -3px; }
    .column-settings { position: absolute; right: 2px; top: 2px; border: 0; background: transparent; color: inherit; cursor: pointer; padding: 1px; display: flex; }
    .reading { display: flex; align-items: center; gap: 6px; padding: 8px; }
    .rows { flex: 1; min-height: 0; }
    .rows ::ng-deep .cdk-virtual-scroll-content-wrapper { right: 0; }
    .item { cursor: default; }
    .item:hover { background: var(--hover-background); }
    .item.selected { background: var(--selected-background); }
    .cell { min-width: 0; overflow: hidden; white-space: nowrap; text-overflow: ellipsis; padding: 0 6px; }
    .cell.graph { padding: 0; }
    .message { display: flex; align-items: center; gap: 6px; }
    .subject { overflow: hidden; text-overflow: ellipsis; }
    .subject.merge { opacity: 0.6; }
    .wip-title { font-weight: 600; }
    .wip-count { opacity: 0.75; }
    .alert { color: var(--color-warning); }
    .date, .sha { opacity: 0.75; font-variant-numeric: tabular-nums; }
    .sha { font-family: var(--font-mono, monospace); }`,
})
export class GitGraph {
  protected readonly git = inject(GitRepository);
  protected readonly view = inject(GitViewState);
  protected readonly actions = inject(GitActions);
  private readonly avatars = inject(AVATAR_CACHE);
  private readonly viewport = viewChild(CdkVirtualScrollViewport);

  protected readonly rowHeight = ROW_HEIGHT;
  protected readonly keyOf = keyOf;

  private readonly built = computed(() =>
    graphItems({
      commits: this.git.commits(),
      rows: this.git.graph(),
      headSha: this.git.head().sha,
      wipVisible: this.view.wipVisible(),
      worktrees: this.git.worktrees(),
      worktreeChanges: this.git.worktreeChanges(),
      labels: this.git.refLabels(),
    }),
  );
  protected readonly items = computed(() => this.built().items);
  protected readonly graphWidth = computed(() => this.width('graph'));

  protected readonly columns = computed(() => {
    const hidden = this.view.hiddenColumns();
    return ORDER.filter((c) => c === 'message' || !hidden.has(c)).map((id) => ({ id, title: COLUMN_TITLES[id] }));
  });
  protected readonly template = computed(() =>
    this.columns()
      .map((c) => (c.id === 'message' ? 'minmax(6rem, 1fr)' : `${this.width(c.id)}px`))
      .join(' '),
  );

  protected readonly selectedKey = computed(() => {
    const s = this.view.selection();
    return s.kind === 'wip' ? 'wip' : s.kind === 'commit' ? s.sha : null;
  });
  protected readonly currentWorktree = computed(
    () => this.git.worktrees().find((w) => w.isCurrent && !w.isMain)?.path ?? null,
  );
  protected readonly ownCount = computed(() => changeCountText(this.git.changeCount()));
  protected readonly conflictLine = computed(() => {
    const operation = this.git.operation();
    const conflicts = this.git.status().conflicted.length;
    if (operation === null || conflicts === 0) return null;
    return conflictText(conflicts, operation, this.git.head().branch);
  });

  private lastSelected: string | null = null;

  constructor() {
    afterRenderEffect(() => {
      const viewport = this.viewport();
      const items = this.items();
      const key = this.selectedKey();
      const reveal = this.view.reveal();
      if (!viewport) return;
      untracked(() => {
        this.askMore();
        if (reveal !== null) {
          const at = items.findIndex((i) => i.key === reveal);
          if (at < 0) return;
          viewport.scrollToOffset(Math.max(0, (at - REVEAL_ROWS_ABOVE) * ROW_HEIGHT));
          this.view.reveal.set(null);
          this.lastSelected = key;
          return;
        }
        if (key === this.lastSelected) return;
        this.lastSelected = key;
        const at = key === null ? -1 : items.findIndex((i) => i.key === key);
        if (at < 0) return;
        const top = at * ROW_HEIGHT;
        const offset = viewport.measureScrollOffset('top');
        const height = viewport.getViewportSize();
        if (top < offset) viewport.scrollToOffset(top);
        else if (top + ROW_HEIGHT > offset + height) viewport.scrollToOffset(top + ROW_HEIGHT - height);
      });
    });
  }

  protected width(column: GraphColumn): number {
    const stored = this.view.columnWidths()[column];
    if (typeof stored === 'number') return clampColumn(stored);
    return column === 'graph' ? graphColumnWidth(this.built().lanes) : DEFAULT_WIDTHS[column];
  }

  /** Near the end of the rendered rows, the next page of the log. */
  protected askMore(): void {
    const viewport = this.viewport();
    if (!viewport || !this.git.hasMoreCommits() || this.git.loading()) return;
    if (viewport.getRenderedRange().end >= this.items().length - PAGE_AHEAD) void this.git.loadMoreCommits();
  }

  protected choose(item: GraphItem): void {
    if (item.type === 'wip') this.view.select({ kind: 'wip' });
    else if (item.type === 'commit') this.view.select({ kind: 'commit', sha: item.commit.sha });
  }

  protected columnMenu(event: MouseEvent): void {
    this.actions.openColumnMenu(event);
  }

  protected open(item: GraphItem): void {
    if (item.type === 'worktree-wip') void this.actions.goToWorktree(item.worktree.path);
  }

  protected itemMenu(event: MouseEvent, item: GraphItem): void {
    if (item.type === 'commit') this.actions.openCommitMenu(event, item.commit);
    else if (item.type === 'worktree-wip') void this.actions.openWorktreeMenu(event, item.worktree);
  }

  protected labelMenu({ event, label }: LabelMenuRequest): void {
    const refs = this.git.refs();
    if (label.kind === 'branch') {
      const branch = refs.branches.find((b) => b.name === label.name);
      if (branch) this.actions.openBranchMenu(event, branch);
    } else if (label.kind === 'remote') {
      const remote = refs.remoteBranches.find((b) => b.name === label.name);
      if (remote) this.actions.openRemoteBranchMenu(event, remote);
    } else {
      const tag = refs.tags.find((t) => t.name === label.name);
      if (tag) this.actions.openTagMenu(event, tag);
    }
  }

  protected startResize(event: PointerEvent, column: Column, direction: 1 | -1): void {
    if (column === 'message' || event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const handle = event.target as HTMLElement;
    const start = this.width(column);
    const x0 = event.clientX;
    handle.setPointerCapture?.(event.pointerId);
    const move = (e: PointerEvent) =>
      this.view.setColumnWidth(column, clampColumn(start + direction * (e.clientX - x0)));
    const up = () => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', up);
      handle.removeEventListener('pointercancel', up);
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', up);
    handle.addEventListener('pointercancel', up);
  }

  protected resetColumn(column: Column): void {
    if (column !== 'message') this.view.setColumnWidth(column, null);
  }

  protected commitOf(item: GraphItem): Commit {
    return (item as Extract<GraphItem, { type: 'commit' }>).commit;
  }

  protected worktreeOf(item: GraphItem): Worktree {
    return (item as Extract<GraphItem, { type: 'worktree-wip' }>).worktree;
  }

  protected countOf(item: GraphItem): string {
    return changeCountText((item as Extract<GraphItem, { type: 'worktree-wip' }>).changes);
  }

  protected folder(worktree: Worktree): string {
    return lastSegment(worktree.path);
  }

  protected time(commit: Commit): string {
    return timeLabel(commit.timestamp);
  }

  protected avatarOf(item: GraphItem): string | null {
    return item.type === 'commit' && this.avatars ? this.avatars.url(item.commit.email) : null;
  }

  protected initialsOf(item: GraphItem): string {
    return item.type === 'commit' ? initials(item.commit.author) : '';
  }

  protected avatarFailed(item: GraphItem): void {
    if (item.type === 'commit') void this.avatars?.markFailed(item.commit.email);
  }
}
