// One commit or stash: its message, author and committer, parents and changed files. The detail
// is loaded through a short throttle, so quick steps through the graph load only where they stop.
import {
  ChangeDetectionStrategy,
  Component,
  OnDestroy,
  computed,
  effect,
  inject,
  input,
  signal,
  untracked,
  viewChild,
} from '@angular/core';
import type { CommitDetail, StatusEntry } from '../git-model.js';
import { initials, stepInList, timeLabel } from '../git-helpers.js';
import { GitRepository } from '../git-repository.js';
import { GitActions } from '../actions/git-actions.js';
import { GitViewState } from '../side/git-view-state.js';
import { AVATAR_CACHE } from '../graph/graph.providers.js';
import { ClipboardPort } from '../../ports/files.port.js';
import { Icon } from '../../ground/icon.js';
import { Tooltip } from '../../ground/tooltip.js';
import { GitFileList, type FileMenuRequest } from './file-list.js';
import { Throttle } from './throttle.js';
import { fileSummary } from './commit-rules.js';

type Loaded = { sha: string; detail: CommitDetail | null } | null;

@Component({
  selector: 'app-git-commit-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [GitFileList, Icon, Tooltip],
  template: `
    @if (loaded(); as l) {
      @if (l.detail; as d) {
        <div class="header">
          <span>{{ stashRef() ?? 'commit' }}:</span>
          <button type="button" class="sha" appTooltip="Copy commit sha" (click)="copy(d.sha)">{{ d.sha.slice(0, 7) }}</button>
          <button type="button" class="icon-button mode" [attr.aria-label]="modeTip()" [appTooltip]="modeTip()" (click)="view.toggleFileListMode()">
            <app-icon [name]="view.fileListMode() === 'tree' ? 'mdiFormatListBulleted' : 'mdiFileTree'" />
          </button>
        </div>
        <div class="scroll">
          <div class="message">
            <div class="subject">{{ subject() }}</div>
            @if (body()) {
              <pre class="body">{{ body() }}</pre>
            }
          </div>
          <div class="people">
            <span class="avatar" [appTooltip]="d.email">
              @if (avatar(); as url) {
                <img [src]="url" alt="" (error)="avatarFailed(d.email)" />
              } @else {
                <span class="initials">{{ initialsOf(d.author) }}</span>
              }
            </span>
            <div class="lines">
              <div><span class="name">{{ d.author }}</span> authored {{ time(d.authorTime) }}</div>
              @if (d.committer !== d.author || d.commitTime !== d.authorTime) {
                <div><span class="name">{{ d.committer }}</span> committed {{ time(d.commitTime) }}</div>
              }
              @if (stashRef() === null && d.parents.length > 0) {
                <div class="parents">{{ d.parents.length === 1 ? 'parent:' : 'parents:' }}
                  @for (p of d.parents; track p) {
                    <button type="button" class="sha" (click)="view.revealCommit(p)">{{ p.slice(0, 7) }}</button>
                  }
                </div>
              }
            </div>
          </div>
          @if (d.files; as files) {
            <div class="summary">{{ summary(files) }}</div>
            <app-git-file-list [files]="files" kind="commit" [mode]="view.fileListMode()" [selectedPath]="selectedPath()"
              (open)="openDiff(d, $event)" (menu)="menu($event, d.sha)" />
          } @else {
            <div class="summary error">{{ d.filesError }}</div>
          }
        </div>
      } @else {
        <div class="empty">Commit not found</div>
      }
    } @else {
      <div class="empty">Loading commit…</div>
    }`,
  styles: `
    :host { display: flex; flex-direction: column; min-height: 0; height: 100%; }
    .header { display: flex; align-items: center; gap: 6px; padding: 6px 8px; border-bottom: 1px solid var(--frame-border-color); }
    .header .mode { margin-left: auto; }
    .scroll { flex: 1; min-height: 0; overflow: auto; }
    .sha { border: 0; background: transparent; color: var(--highlight-color); cursor: pointer; font-family: var(--font-mono, monospace); padding: 0 2px; }
    .icon-button { border: 0; background: transparent; color: inherit; padding: 2px; cursor: pointer; display: flex; }
    .message { padding: 8px; }
    .subject { font-weight: 600; }
    .body { white-space: pre-wrap; margin: 6px 0 0; font-family: inherit; opacity: 0.85; }
    .people { display: flex; gap: 8px; padding: 0 8px 8px; align-items: flex-start; }
    .avatar img, .initials { width: 28px; height: 28px; border-radius: 50%; display: flex; align-items: center; justify-content: center; }
    .initials { background: var(--color-blue); color: var(--background-color); font-size: 11px; font-weight: 600; }
    .name { font-weight: 600; }
    .summary { padding: 4px 8px; opacity: 0.8; }
    .summary.error { color: var(--color-error); }
    .empty { padding: 16px; opacity: 0.8; }`,
})
export class GitCommitPanel implements OnDestroy {
  readonly sha = input.required<string>();
  readonly stashRef = input<string | null>(null);

  private readonly git = inject(GitRepository);
  protected readonly view = inject(GitViewState);
  private readonly actions = inject(GitActions);
  private readonly avatars = inject(AVATAR_CACHE);
  private readonly clipboard = inject(ClipboardPort, { optional: true });
  private readonly list = viewChild(GitFileList);
  private readonly throttle = new Throttle(120);

  protected readonly loaded = signal<Loaded>(null);
  private readonly detail = computed(() => this.loaded()?.detail ?? null);
  protected readonly subject = computed(() => (this.detail()?.message ?? '').split('\n')[0] ?? '');
  protected readonly body = computed(() => (this.detail()?.message ?? '').split('\n').slice(1).join('\n').trim());
  protected readonly avatar = computed(() => {
    const d = this.detail();
    return d && this.avatars ? this.avatars.url(d.email) : null;
  });
  protected readonly modeTip = computed(() => (this.view.fileListMode() === 'tree' ? 'Show as paths' : 'Show as tree'));
  protected readonly selectedPath = computed(() => {
    const diff = this.view.diff();
    return diff && diff.kind === 'commit' && diff.sha === this.sha() ? diff.file.path : null;
  });
  readonly hasFiles = computed(() => (this.detail()?.files?.length ?? 0) > 0);

  constructor() {
    effect(() => {
      const sha = this.sha();
      untracked(() => {
        this.loaded.set(null);
        this.throttle.start(() => {
          void this.git.loadCommitDetail(sha).then(
            (detail) => this.sha() === sha && this.loaded.set({ sha, detail }),
            () => this.sha() === sha && this.loaded.set({ sha, detail: null }),
          );
        });
      });
    });
  }

  ngOnDestroy(): void {
    this.throttle.cancel();
  }

  protected time(seconds: number): string {
    return timeLabel(seconds);
  }

  protected initialsOf(name: string): string {
    return initials(name);
  }

  protected summary(files: readonly StatusEntry[]): string {
    return fileSummary(files);
  }

  protected copy(sha: string): void {
    void this.clipboard?.writeText(sha).catch(() => undefined);
  }

  protected avatarFailed(email: string): void {
    void this.avatars?.markFailed(email);
  }

  protected openDiff(d: CommitDetail, file: StatusEntry): void {
    this.actions.showDiff({ kind: 'commit', file, sha: d.sha, parent: d.parents[0] ?? null });
  }

  protected menu(request: FileMenuRequest, sha: string): void {
    this.actions.openCommitFileMenu(request.event, request.file, sha);
  }

  stepFile(direction: 1 | -1): void {
    const d = this.detail();
    const files = this.list()?.stops() ?? [];
    if (!d) return;
    const diff = this.view.diff();
    const at = diff && diff.kind === 'commit' ? files.findIndex((f) => f.path === diff.file.path) : -1;
    const next = stepInList(files, at, direction);
    if (next) this.openDiff(d, next);
  }
}
