// The git view's toolbar: the branches panel, the repository and head, pull and push, a branch at
// the head, stash and pop, clone and refresh.
import { ChangeDetectionStrategy, Component, computed, inject } from '@angular/core';
import { lastSegment } from '../git-helpers.js';
import { GitRepository } from '../git-repository.js';
import { GitActions } from '../actions/git-actions.js';
import { GitOperations } from '../operations/git-operations.js';
import { GitViewState } from '../side/git-view-state.js';
import { COMMIT_DRAFT } from '../changes/changes.providers.js';
import { Icon } from '../../ground/icon.js';
import { Spinner } from '../../ground/toggles.js';
import { Tooltip } from '../../ground/tooltip.js';

export function pullTip(branch: string | null, upstream: string | null): string {
  if (branch === null) return 'Pull is not available in a detached HEAD state';
  return upstream ? `Pull from ${upstream}` : 'No upstream set';
}

export function pushTip(branch: string | null, upstream: string | null): string {
  if (branch === null) return 'Push is not available in a detached HEAD state';
  return upstream ? `Push to ${upstream}` : 'Publish this branch';
}

export function stashTip(name: string): string {
  return name ? `Stash all changes as "${name}"` : 'Stash all changes';
}

@Component({
  selector: 'app-git-toolbar',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, Spinner, Tooltip],
  host: { '[class.compact]': 'view.compact()', '[class.narrow]': "view.layout() !== 'full'" },
  template: `
    <button type="button" class="tool refs-toggle" aria-label="Toggle branches panel" appTooltip="Toggle branches panel" (click)="view.toggleRefs()">
      <app-icon name="mdiViewAgenda" />
    </button>
    <span class="place">
      <span class="folder" [appTooltip]="git.root()">{{ folder() }}</span>
      <span class="head wide">{{ git.headName() }}</span>
    </span>
    <span class="split">
      <button type="button" class="tool pull" [disabled]="!onBranch() || busy() !== null" [appTooltip]="pullTip()" (click)="actions.pull()">
        @if (busy()?.kind === 'pull') { <app-spinner /> } @else { <app-icon name="mdiArrowDown" /> }
        <span class="text">{{ view.pullMode() === 'fetch' ? 'Fetch' : 'Pull' }}</span>
      </button>
      <button type="button" class="tool caret" aria-label="Pull options" appTooltip="Pull options" [disabled]="busy() !== null"
        (click)="actions.openPullMenu($event)"><app-icon name="mdiChevronDown" /></button>
    </span>
    <button type="button" class="tool push" [disabled]="!onBranch() || busy() !== null" [appTooltip]="pushTip()" (click)="actions.pushCurrentBranch()">
      @if (busy()?.kind === 'push') { <app-spinner /> } @else { <app-icon name="mdiArrowUp" /> }
      <span class="text">Push</span>
    </button>
    <button type="button" class="tool wide branch" appTooltip="Create a branch at HEAD" [disabled]="git.head().sha === null || blocked()"
      (click)="branch()"><app-icon name="mdiSourceBranch" /><span class="text">Branch</span></button>
    <button type="button" class="tool wide stash" [appTooltip]="stashTip()" [disabled]="git.changeCount() === 0 || blocked()"
      (click)="stash()"><app-icon name="mdiArchiveArrowDownOutline" /><span class="text">Stash</span></button>
    <button type="button" class="tool wide pop" appTooltip="Pop Stash" [disabled]="git.stashes().length === 0 || blocked()"
      (click)="actions.popLatestStash()"><app-icon name="mdiArchiveArrowUpOutline" /><span class="text">Pop</span></button>
    <span class="gap"></span>
    <button type="button" class="tool wide" aria-label="Clone a repository" appTooltip="Clone a repository" [disabled]="busy()?.kind === 'clone'"
      (click)="actions.clone()">
      @if (busy()?.kind === 'clone') { <app-spinner /> } @else { <app-icon name="mdiDownload" /> }
    </button>
    <button type="button" class="tool" aria-label="Refresh" appTooltip="Refresh" [disabled]="git.loading()" (click)="actions.refresh()">
      @if (git.loading()) { <app-spinner /> } @else { <app-icon name="mdiRefresh" /> }
    </button>`,
  styles: `
    :host { display: flex; align-items: center; gap: 4px; padding: 4px 6px; border-bottom: 1px solid var(--frame-border-color); min-width: 0; }
    .tool { display: inline-flex; align-items: center; gap: 4px; border: 1px solid transparent; border-radius: 4px; background: transparent; color: inherit; padding: 2px 6px; cursor: pointer; height: 26px; }
    .tool:hover:not(:disabled) { background: var(--hover-background); }
    .tool:disabled { opacity: 0.45; cursor: default; }
    .split { display: inline-flex; }
    .split .caret { padding: 2px; }
    .place { display: inline-flex; align-items: baseline; gap: 6px; min-width: 0; overflow: hidden; white-space: nowrap; padding: 0 4px; }
    .folder { font-weight: 600; overflow: hidden; text-overflow: ellipsis; }
    .head { opacity: 0.75; overflow: hidden; text-overflow: ellipsis; }
    .gap { flex: 1; }
    :host(.narrow) .wide { display: none; }
    /* the narrow layout's only way to its branches drawer; the compact layout has no refs panel */
    :host(.compact) .refs-toggle { display: none; }`,
})
export class GitToolbar {
  protected readonly git = inject(GitRepository);
  protected readonly view = inject(GitViewState);
  protected readonly actions = inject(GitActions);
  private readonly draft = inject(COMMIT_DRAFT);
  private readonly operations = inject(GitOperations);

  protected readonly busy = this.operations.busy;
  protected readonly blocked = computed(() => this.busy() !== null || this.git.loading());
  protected readonly folder = computed(() => lastSegment(this.git.root() ?? ''));
  protected readonly onBranch = computed(() => this.git.head().branch !== null);
  private readonly upstream = computed(() => this.git.currentBranch()?.upstream ?? null);
  protected readonly pullTip = computed(() => pullTip(this.git.head().branch, this.upstream()));
  protected readonly pushTip = computed(() => pushTip(this.git.head().branch, this.upstream()));
  protected readonly stashTip = computed(() => stashTip(this.draft.stashName()));

  protected branch(): void {
    const sha = this.git.head().sha;
    if (sha !== null) this.actions.beginBranch(sha);
  }

  protected async stash(): Promise<void> {
    const name = this.draft.stashName();
    if (await this.actions.stash(name)) this.draft.clear();
  }
}
