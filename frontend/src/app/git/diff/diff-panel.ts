// The open diff in the git view's centre: a header with the file, its origin and the modes, and
// the hunk list, the comparison or the conflict view below.
import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  computed,
  effect,
  inject,
  signal,
  untracked,
} from '@angular/core';
import { Icon } from '../../ground/icon.js';
import { Spinner } from '../../ground/toggles.js';
import { Tooltip } from '../../ground/tooltip.js';
import { statusClass, statusIcon } from '../git-helpers.js';
import { GitRepository } from '../git-repository.js';
import { GitViewState } from '../side/git-view-state.js';
import { GitActions } from '../actions/git-actions.js';
import { ConflictView } from '../conflicts/conflict-view.js';
import { GitOperations } from '../operations/git-operations.js';
import type { DiffMode, DiffSource, HunkActions } from './diff-model.js';
import { DiffLoader, followStatus, type Shown } from './diff-loader.js';
import { DiffView } from './diff-view.js';
import { GitDiffs } from './git-diffs.js';
import { provideGitDiffs } from './diff.providers.js';
import { HunkView, type HunkRequest } from './hunk-view.js';
import { Throttle } from '../changes/throttle.js';

const MODES: { mode: DiffMode; label: string }[] = [
  { mode: 'hunks', label: 'Hunk View' },
  { mode: 'split', label: 'Split View' },
  { mode: 'unified', label: 'Inline View' },
];

@Component({
  selector: 'app-git-diff-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, Spinner, Tooltip, HunkView, DiffView, ConflictView],
  // the reads of the open diff and of its conflict view
  providers: [provideGitDiffs()],
  template: `
    @if (source(); as s) {
      <header class="header">
        <app-icon class="status" [class]="statusClass(s.file.status)" [name]="statusIcon(s.file)" />
        <span class="path" [appTooltip]="s.file.path">
          @if (s.file.oldPath) { <span class="old">{{ s.file.oldPath }}</span> → }{{ s.file.path }}
        </span>
        <span class="origin">{{ origin(s) }}</span>
        <span class="spacer"></span>
        @if (s.kind === 'unstaged') {
          <button type="button" class="button small" (click)="stageFile(s)">Stage File</button>
        } @else if (s.kind === 'staged') {
          <button type="button" class="button small" (click)="unstageFile(s)">Unstage File</button>
        }
        @if (s.kind !== 'conflicted') {
          <span class="modes">
            @for (m of modes; track m.mode) {
              <button type="button" class="button small mode" [class.active]="mode() === m.mode"
                [attr.aria-pressed]="mode() === m.mode" (click)="view.setDiffMode(m.mode)">{{ m.label }}</button>
            }
          </span>
        }
        @if (s.file.status !== 'D') {
          <button type="button" class="icon-button" appTooltip="Open file" aria-label="Open file"
            [disabled]="!actions.onThisMachine()" (click)="actions.openFile(s.file.path)">
            <app-icon name="mdiOpenInNew" />
          </button>
        }
        <button type="button" class="icon-button" appTooltip="Close diff (Esc)" aria-label="Close diff (Esc)" (click)="view.closeDiff()">
          <app-icon name="mdiClose" />
        </button>
      </header>
      <div class="body">
        @if (s.kind === 'conflicted') {
          <app-git-conflict-view [path]="s.file.path" />
        } @else if (mode() === 'hunks') {
          @if (shown().patch; as patch) {
            <app-git-hunk-view [patch]="patch" [actions]="hunkActions(s)"
              [emptyText]="s.file.status === '?' ? 'Untracked file - stage it as a whole' : 'No text changes (mode or rename only)'"
              (stage)="hunk('stage', $event)" (unstage)="hunk('unstage', $event)" (discard)="hunk('discard', $event)" />
          } @else {
            <div class="loading"><app-spinner /> Loading diff…</div>
          }
        } @else {
          @if (shown().comparison; as c) {
            @if (c.original === c.modified) {
              <div class="empty">No text changes (binary file, mode or rename only)</div>
            } @else {
              <app-git-diff-view [diff]="c" [mode]="mode() === 'unified' ? 'unified' : 'split'" />
            }
          } @else {
            <div class="loading"><app-spinner /> Loading diff…</div>
          }
        }
      </div>
    }`,
  styles: `
    :host { display: flex; flex-direction: column; height: 100%; min-height: 0; overflow: hidden; }
    .header { display: flex; flex-wrap: wrap; align-items: center; gap: 4px 6px; padding: 4px 8px; flex: none; min-width: 0;
      border-bottom: 1px solid var(--frame-border-color, #333); }
    .path { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; min-width: 0; }
    .old { opacity: 0.7; }
    .origin { opacity: 0.7; white-space: nowrap; }
    .spacer { flex: 1; }
    .modes { display: flex; gap: 2px; }
    .mode.active { background: color-mix(in srgb, var(--highlight-color) 30%, transparent); }
    .body { flex: 1; min-height: 0; display: flex; flex-direction: column; overflow: hidden; }
    .body > * { flex: 1; min-height: 0; }
    .loading, .empty { padding: 16px; opacity: 0.8; flex: none; }`,
})
export class DiffPanel {
  protected readonly git = inject(GitRepository);
  protected readonly view = inject(GitViewState);
  protected readonly actions = inject(GitActions);
  private readonly operations = inject(GitOperations);
  private readonly diffs = inject(GitDiffs);
  protected readonly modes = MODES;
  protected readonly statusIcon = statusIcon;
  protected readonly statusClass = statusClass;
  protected readonly source = this.view.diff;
  protected readonly mode = this.view.diffMode;
  protected readonly shown = signal<Shown>({ patch: null, comparison: null });
  private readonly throttle = new Throttle();
  private readonly loader = new DiffLoader(
    this.diffs,
    (run) => this.throttle.start(run),
    (s) => this.shown.set(s),
  );

  /** The status, only for working sources: commits do not reload on a status change. */
  private readonly workingStatus = computed(() => {
    const s = this.source();
    return s && s.kind !== 'commit' ? this.git.status() : null;
  });

  constructor() {
    // follow the file into another list, or close when it left every list
    effect(() => {
      const status = this.git.status();
      untracked(() => {
        const s = this.source();
        if (!s || s.kind === 'commit') return;
        const next = followStatus(s, status);
        if (next === null) this.view.closeDiff();
        else if (next !== s) this.view.openDiff(next);
      });
    });
    effect(() => {
      const key = this.git.key();
      const source = this.source();
      const mode = this.mode();
      this.workingStatus();
      untracked(() => this.loader.update(key, source, mode));
    });
    inject(DestroyRef).onDestroy(() => this.throttle.cancel());
  }

  protected origin(s: DiffSource): string {
    switch (s.kind) {
      case 'conflicted':
        return 'Conflicted';
      case 'staged':
        return 'Staged';
      case 'unstaged':
        return 'Unstaged';
      default:
        return s.sha.slice(0, 7);
    }
  }

  protected hunkActions(s: DiffSource): HunkActions {
    return s.kind === 'commit' || s.kind === 'conflicted' ? 'none' : s.kind;
  }

  protected stageFile(s: DiffSource): void {
    void this.operations.here()?.stage([s.file.path]);
  }

  protected unstageFile(s: DiffSource): void {
    const paths = s.file.oldPath !== undefined ? [s.file.oldPath, s.file.path] : [s.file.path];
    void this.operations.here()?.unstage(paths);
  }

  protected hunk(kind: 'stage' | 'unstage' | 'discard', r: HunkRequest): void {
    const patch = this.shown().patch;
    if (!patch) return;
    const run =
      kind === 'stage'
        ? this.actions.stageHunk
        : kind === 'unstage'
          ? this.actions.unstageHunk
          : this.actions.discardHunk;
    void run.call(this.actions, patch, r.hunk, r.lines);
  }
}
