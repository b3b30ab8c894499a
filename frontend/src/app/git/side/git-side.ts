// The git view: with a shown repository the toolbar, the operation banner, then the refs panel,
// the centre (the open diff or the commit graph) and the detail panel; without one, the message
// of the git service's error kind and its detail.
import { ChangeDetectionStrategy, Component, computed, inject } from '@angular/core';
import { GitActions } from '../actions/git-actions.js';
import type { GitErrorKind } from '../git-model.js';
import { GitRepository } from '../git-repository.js';
import { GitViewState } from './git-view-state.js';
import { GitRefsPanel } from './refs-panel.js';
import { OperationBanner } from '../conflicts/operation-banner.js';
import { DiffPanel } from '../diff/diff-panel.js';
import { GitGraph } from '../graph/git-graph.js';
import { GitToolbar } from '../graph/git-toolbar.js';
import { GitWipPanel } from '../changes/wip-panel.js';
import { GitCommitPanel } from '../changes/commit-panel.js';

export const NO_REPOSITORY_MESSAGES: Record<GitErrorKind, string> = {
  not_installed: 'Git is not installed or not in PATH',
  unavailable: 'Git is not available in this shell',
  repo_unreadable: 'Git refuses this repository',
  status_failed: 'Git status failed',
  timed_out: 'Git did not answer in time',
  no_repo: 'Not a git repository',
};

/** The message shown without a repository. */
export function noRepositoryMessage(error: GitErrorKind | null, reading: boolean): string {
  if (error) return NO_REPOSITORY_MESSAGES[error];
  return reading ? 'Reading repository…' : 'No terminal focused';
}

@Component({
  selector: 'app-git-side',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [GitRefsPanel, OperationBanner, DiffPanel, GitGraph, GitToolbar, GitWipPanel, GitCommitPanel],
  template: `
    @if (shown()) {
      <app-git-toolbar class="toolbar-place" />
      <app-git-operation-banner class="banner-place" />
      <div class="body">
        @if (view.refsVisible()) {
          <app-git-refs-panel class="refs-place" />
        }
        <div class="centre">@if (view.diff()) { <app-git-diff-panel /> } @else { <app-git-graph /> }</div>
        <div class="detail">
          @if (shownCommit(); as c) {
            <app-git-commit-panel [sha]="c.sha" [stashRef]="c.ref" />
          } @else {
            <app-git-wip-panel />
          }
        </div>
      </div>
    } @else {
      <div class="empty">
        <div class="message">{{ message() }}</div>
        @if (git.error() === 'no_repo') {
          <div class="buttons">
            <button type="button" class="button primary" (click)="actions.init()">Initialize a repository here</button>
            <button type="button" class="button" (click)="actions.clone()">Clone a repository</button>
          </div>
        }
        @if (git.errorDetail(); as detail) {
          <pre class="detail-text">{{ detail }}</pre>
        }
      </div>
    }`,
  styles: `
    :host { display: flex; flex-direction: column; height: 100%; min-height: 0; overflow: hidden; }
    .body { flex: 1; min-height: 0; display: flex; }
    .refs-place { flex: 0 0 clamp(11rem, 18%, 16rem); min-width: 0; display: flex; flex-direction: column; border-right: 1px solid var(--frame-border-color); }
    .centre { flex: 1; min-width: 0; display: flex; flex-direction: column; }
    .detail { flex: 0 0 clamp(16rem, 30%, 24rem); min-width: 0; display: flex; flex-direction: column; border-left: 1px solid var(--frame-border-color); }
    .empty { display: flex; flex-direction: column; align-items: center; gap: 12px; padding: 24px 16px; text-align: center; }
    .message { font-weight: 600; }
    .buttons { display: flex; flex-wrap: wrap; gap: 8px; justify-content: center; }
    .detail-text { white-space: pre-wrap; text-align: left; max-width: 100%; overflow: auto; opacity: 0.8; font-family: var(--font-mono, monospace); }`,
})
export class GitSide {
  protected readonly git = inject(GitRepository);
  protected readonly view = inject(GitViewState);
  protected readonly actions = inject(GitActions);
  protected readonly shown = computed(() => this.git.key() !== null);
  /** The commit or stash the detail panel shows; null for the work in progress. */
  protected readonly shownCommit = computed(() => {
    const s = this.view.selection();
    return s.kind === 'wip' ? null : { sha: s.sha, ref: s.kind === 'stash' ? s.ref : null };
  });
  protected readonly message = computed(() => noRepositoryMessage(this.git.error(), this.git.loading()));
}
