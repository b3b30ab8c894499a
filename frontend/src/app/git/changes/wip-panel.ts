// The uncommitted work of the shown repository: the header, the conflicted, unstaged and staged
// files, and the commit form with its draft.
import { ChangeDetectionStrategy, Component, computed, inject, signal, viewChildren } from '@angular/core';
import type { OperationKind, StatusEntry } from '../git-model.js';
import { stepInList } from '../git-helpers.js';
import { GitRepository } from '../git-repository.js';
import { GitActions } from '../actions/git-actions.js';
import { GitOperations } from '../operations/git-operations.js';
import { GitViewState, type WipGroup } from '../side/git-view-state.js';
import { Icon } from '../../ground/icon.js';
import { Spinner } from '../../ground/toggles.js';
import { Tooltip } from '../../ground/tooltip.js';
import { COMMIT_DRAFT } from './changes.providers.js';
import { canCommit, commitLabel, type CommitState } from './commit-rules.js';
import { GitFileList, type FileMenuRequest } from './file-list.js';

export const OPERATION_NAMES: Record<OperationKind, string> = {
  merge: 'Merge',
  rebase: 'Rebase',
  'cherry-pick': 'Cherry Pick',
  revert: 'Revert',
};

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

@Component({
  selector: 'app-git-wip-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [GitFileList, Icon, Spinner, Tooltip],
  template: `
    <div class="header">
      @if (operation(); as op) {
        @if (conflicted().length > 0) {
          <app-icon class="alert" name="mdiAlert" /><span class="title">{{ opName() }} conflicts detected</span>
        } @else {
          <span class="title"> Conflicts resolved - ready to {{ op === 'merge' ? 'merge' : 'continue' }}</span>
        }
        @if (op === 'merge') {
          <span class="merging"> Merging {{ incomingName() }} into {{ git.head().branch ?? 'detached HEAD' }}</span>
        }
        @if (view.compact()) {
          <span class="head">{{ git.headName() }}</span>
        }
      } @else if (view.compact()) {
        <span class="head">{{ git.headName() }}</span><span class="count">{{ countText() }}</span>
      } @else {
        <span class="title"> {{ git.changeCount() }} file changes on {{ git.head().branch ?? 'detached HEAD' }}</span>
      }
      <button type="button" class="icon-button mode" [attr.aria-label]="modeTip()" [appTooltip]="modeTip()" (click)="view.toggleFileListMode()">
        <app-icon [name]="view.fileListMode() === 'tree' ? 'mdiFormatListBulleted' : 'mdiFileTree'" />
      </button>
    </div>
    @if (git.statusCut()) {
      <div class="cut">Too many changes to show them all</div>
    }
    <div class="lists">
      @if (conflicted().length > 0) {
        <section class="group" data-group="conflicted">
          <div class="group-head" (click)="view.toggleWipGroup('conflicted')">
            <app-icon [name]="closed('conflicted') ? 'mdiChevronRight' : 'mdiChevronDown'" />
            <span class="group-title">Conflicted Files ({{ conflicted().length }})</span>
            <button type="button" class="button small" (click)="$event.stopPropagation(); markAllResolved()">Mark All Resolved</button>
          </div>
          @if (!closed('conflicted')) {
            <app-git-file-list [files]="conflicted()" kind="conflicted" [mode]="view.fileListMode()" [selectedPath]="selected('conflicted')"
              (open)="openDiff('conflicted', $event)" (primary)="actions.markResolved($event)" (menu)="menu($event, 'conflicted')" />
          }
        </section>
      }
      <section class="group" data-group="unstaged">
        <div class="group-head" (click)="view.toggleWipGroup('unstaged')">
          <app-icon [name]="closed('unstaged') ? 'mdiChevronRight' : 'mdiChevronDown'" />
          <span class="group-title">Unstaged Files ({{ unstaged().length }})</span>
          <button type="button" class="icon-button" aria-label="Discard all unstaged changes" appTooltip="Discard all unstaged changes"
            [disabled]="unstaged().length === 0" (click)="$event.stopPropagation(); discardAll()"><app-icon name="mdiTrashCanOutline" /></button>
          <button type="button" class="button small" [disabled]="unstaged().length === 0"
            (click)="$event.stopPropagation(); stageAll()">{{ view.compact() ? 'Stage All' : 'Stage All Changes' }}</button>
        </div>
        @if (!closed('unstaged')) {
          <app-git-file-list [files]="unstaged()" kind="unstaged" [mode]="view.fileListMode()" [selectedPath]="selected('unstaged')"
            (open)="openDiff('unstaged', $event)" (primary)="stage($event)" (discard)="actions.discardFile($event)"
            (menu)="menu($event, 'unstaged')" />
        }
      </section>
      <section class="group" data-group="staged">
        <div class="group-head" (click)="view.toggleWipGroup('staged')">
          <app-icon [name]="closed('staged') ? 'mdiChevronRight' : 'mdiChevronDown'" />
          <span class="group-title">{{ operation() ? 'Resolved' : 'Staged' }} Files ({{ staged().length }})</span>
          <button type="button" class="button small" [disabled]="staged().length === 0"
            (click)="$event.stopPropagation(); unstageAll()">{{ view.compact() ? 'Unstage All' : 'Unstage All Changes' }}</button>
        </div>
        @if (!closed('staged')) {
          <app-git-file-list [files]="staged()" kind="staged" [mode]="view.fileListMode()" [selectedPath]="selected('staged')"
            (open)="openDiff('staged', $event)" (primary)="unstage($event)" (menu)="menu($event, 'staged')" />
        }
      </section>
    </div>
    <form class="commit" (submit)="$event.preventDefault(); commit()">
      <input class="summary" name="summary" placeholder="Commit summary" aria-label="Commit summary" [value]="draft.summary()"
        (input)="draft.summary.set(text($event))" />
      <textarea class="description" name="description" placeholder="Description" aria-label="Description" rows="3"
        [value]="draft.description()" (input)="draft.description.set(text($event))"></textarea>
      @if (draft.canAmend()) {
        <label class="amend"><input type="checkbox" name="amend" [checked]="draft.amending()" [disabled]="committing()"
          (change)="setAmending($event)" /> Amend previous commit </label>
      }
      <button type="submit" class="button primary commit-button" [disabled]="!possible() || committing()">
        @if (committing()) { <app-spinner /> Committing… } @else { {{ label() }} }
      </button>
      @if (operation(); as op) {
        <button type="button" class="button abort" [disabled]="committing()" (click)="abort(op)">Abort {{ opName() }}</button>
      }
    </form>`,
  styles: `
    :host { display: flex; flex-direction: column; min-height: 0; height: 100%; }
    .header { display: flex; align-items: center; gap: 6px; padding: 6px 8px; border-bottom: 1px solid var(--frame-border-color); flex-wrap: wrap; }
    .header .title { font-weight: 600; }
    .header .mode { margin-left: auto; }
    .alert { color: var(--color-warning); }
    .cut { padding: 4px 8px; color: var(--color-warning); }
    .lists { flex: 1; min-height: 0; overflow: auto; }
    .group-head { display: flex; align-items: center; gap: 4px; padding: 4px 6px; cursor: pointer; font-weight: 600; position: sticky; top: 0; background: var(--background-color); }
    .group-title { margin-right: auto; }
    .icon-button { border: 0; background: transparent; color: inherit; padding: 2px; cursor: pointer; display: flex; }
    .icon-button:disabled { opacity: 0.4; cursor: default; }
    .commit { display: flex; flex-direction: column; gap: 6px; padding: 8px; border-top: 1px solid var(--frame-border-color); }
    .summary, .description { width: 100%; box-sizing: border-box; }
    .description { resize: vertical; }
    .amend { display: flex; align-items: center; gap: 4px; }
    .commit-button { display: flex; align-items: center; justify-content: center; gap: 6px; }`,
})
export class GitWipPanel {
  protected readonly git = inject(GitRepository);
  protected readonly view = inject(GitViewState);
  protected readonly actions = inject(GitActions);
  protected readonly draft = inject(COMMIT_DRAFT);
  private readonly operations = inject(GitOperations);
  private readonly lists = viewChildren(GitFileList);

  protected readonly committing = signal(false);
  protected readonly operation = this.git.operation;
  protected readonly conflicted = computed(() => this.git.status().conflicted);
  protected readonly unstaged = computed(() => [...this.git.status().unstaged, ...this.git.status().untracked]);
  protected readonly staged = computed(() => this.git.status().staged);
  protected readonly opName = computed(() => {
    const op = this.operation();
    return op ? OPERATION_NAMES[op] : '';
  });
  protected readonly incomingName = computed(() => {
    const incoming = this.git.incoming();
    return incoming?.name || (incoming?.sha ? incoming.sha.slice(0, 7) : '?');
  });
  protected readonly countText = computed(() => plural(this.git.changeCount(), 'change', 'changes'));
  protected readonly modeTip = computed(() => (this.view.fileListMode() === 'tree' ? 'Show as paths' : 'Show as tree'));
  private readonly state = computed<CommitState>(() => ({
    summary: this.draft.summary(),
    amending: this.draft.amending(),
    operation: this.operation(),
    conflicts: this.conflicted().length,
    staged: this.staged().length,
    statusCut: this.git.statusCut(),
  }));
  protected readonly possible = computed(() => canCommit(this.state()));
  protected readonly label = computed(() => commitLabel(this.state()));
  readonly hasFiles = computed(() => this.git.changeCount() > 0);

  protected closed(group: WipGroup): boolean {
    return this.view.closedWipGroups().has(group);
  }

  protected selected(kind: WipGroup): string | null {
    const diff = this.view.diff();
    return diff && diff.kind === kind ? diff.file.path : null;
  }

  protected openDiff(kind: WipGroup, file: StatusEntry): void {
    this.actions.showDiff({ kind, file });
  }

  protected menu(request: FileMenuRequest, group: WipGroup): void {
    this.actions.openWipFileMenu(request.event, request.file, group);
  }

  protected stage(paths: string[]): void {
    void this.operations.here()?.stage(paths);
  }

  protected unstage(paths: string[]): void {
    void this.operations.here()?.unstage(paths);
  }

  protected stageAll(): void {
    void this.operations.here()?.stageAll();
  }

  protected unstageAll(): void {
    void this.operations.here()?.unstageAll();
  }

  protected discardAll(): void {
    void this.actions.discardAllUnstaged(this.git.status());
  }

  protected markAllResolved(): void {
    void this.actions.markResolved(this.conflicted().map((f) => f.path));
  }

  protected abort(op: OperationKind): void {
    void this.operations.here()?.abortOperation(op);
  }

  protected text(event: Event): string {
    return (event.target as HTMLInputElement | HTMLTextAreaElement).value;
  }

  protected setAmending(event: Event): void {
    void this.draft.setAmending((event.target as HTMLInputElement).checked);
  }

  protected async commit(): Promise<void> {
    if (!this.possible() || this.committing()) return;
    const set = this.operations.here();
    const key = this.git.key();
    if (!set || key === null) return;
    this.committing.set(true);
    try {
      const result = await set.commit(this.draft.summary(), this.draft.description(), this.draft.amending());
      if (result === 'ok') {
        this.draft.used(key);
        if (set.isShown()) this.view.closeDiff();
      }
    } finally {
      this.committing.set(false);
    }
  }

  /** Opens the next or previous file's diff over all lists in display order. */
  stepFile(direction: 1 | -1): void {
    const kinds: WipGroup[] = ['conflicted', 'unstaged', 'staged'];
    const files = this.lists().flatMap((list, i) => {
      const kind = (list.kind() as WipGroup) ?? kinds[i];
      return list.stops().map((file) => ({ kind, file }));
    });
    const diff = this.view.diff();
    const at = diff === null ? -1 : files.findIndex((f) => f.kind === diff.kind && f.file.path === diff.file.path);
    const next = stepInList(files, at, direction);
    if (next) this.actions.showDiff({ kind: next.kind, file: next.file });
  }
}
