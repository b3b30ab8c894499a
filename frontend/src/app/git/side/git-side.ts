// The git view: with a shown repository the toolbar, the operation banner, then by the view's own
// width either the work-in-progress panel alone (compact, an open diff beside the side panel) or
// the grid of the refs panel, the centre (the open diff or the commit graph), the detail panel and
// the repositories panel with splitters between them; without a repository, the message of the git
// service's error kind and its detail.
import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  computed,
  effect,
  inject,
  signal,
  untracked,
  viewChild,
} from '@angular/core';
import { GitActions } from '../actions/git-actions.js';
import type { GitErrorKind } from '../git-model.js';
import { GitRepository } from '../git-repository.js';
import { GitSideHost } from './git-side-host.js';
import { GitViewState, layoutFor, type PanelName } from './git-view-state.js';
import { GitRepositoriesPanel } from './repositories-panel.js';
import { DEFAULT_PANEL_WIDTHS, GitArrowKeys, clampPanelWidth, draggedWidth } from './side-rules.js';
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

/** The diff panel as it stands beside the side panel in compact layout. */
@Component({
  selector: 'app-git-beside-diff',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [DiffPanel],
  template: `<app-git-diff-panel />`,
  styles: `
    :host { display: flex; flex-direction: column; height: 100%; width: min(48rem, 60vw); overflow: hidden;
      background: var(--panel-background, var(--background-color, #1e1e1e)); border-left: 1px solid var(--frame-border-color);
      box-shadow: -4px 0 12px rgba(0, 0, 0, 0.25); }`,
})
export class GitBesideDiff {}

interface Drag {
  panel: PanelName;
  pointerId: number;
  startX: number;
  startWidth: number;
  bodyWidth: number;
  othersWidth: number;
}

@Component({
  selector: 'app-git-side',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [
    GitRefsPanel,
    OperationBanner,
    DiffPanel,
    GitGraph,
    GitToolbar,
    GitWipPanel,
    GitCommitPanel,
    GitRepositoriesPanel,
  ],
  host: { '[attr.data-layout]': 'view.layout()' },
  template: `
    @if (shown()) {
      <app-git-toolbar class="toolbar-place" />
      <app-git-operation-banner class="banner-place" />
      @if (view.compact()) {
        <div class="body compact"><app-git-wip-panel class="detail" /></div>
      } @else {
        <div class="body" #body [class.narrow]="view.layout() === 'narrow'">
          @if (view.refsVisible()) {
            @if (view.layout() === 'full') {
              <app-git-refs-panel class="refs-place" data-panel="refs" [style.flex-basis]="width('refs')" />
              <div class="splitter" data-splitter="refs" (pointerdown)="startDrag($event, 'refs')" (dblclick)="view.setPanelWidth('refs', null)"></div>
            } @else {
              <app-git-refs-panel class="refs-place drawer" data-panel="refs" [style.width]="width('refs')" />
            }
          }
          <div class="centre">@if (view.diff()) { <app-git-diff-panel /> } @else { <app-git-graph /> }</div>
          <div class="splitter" data-splitter="detail" (pointerdown)="startDrag($event, 'detail')" (dblclick)="view.setPanelWidth('detail', null)"></div>
          <div class="detail" data-panel="detail" [style.flex-basis]="width('detail')">
            @if (shownCommit(); as c) {
              <app-git-commit-panel [sha]="c.sha" [stashRef]="c.ref" />
            } @else {
              <app-git-wip-panel />
            }
          </div>
          @if (view.layout() === 'full') {
            <div class="splitter" data-splitter="repositories" (pointerdown)="startDrag($event, 'repositories')"
              (dblclick)="view.setPanelWidth('repositories', null)"></div>
            <app-git-repositories-panel class="repositories-place" data-panel="repositories" [style.flex-basis]="width('repositories')" />
          }
        </div>
      }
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
    .body { flex: 1; min-height: 0; display: flex; position: relative; }
    .refs-place { flex: 0 0 auto; min-width: 0; display: flex; flex-direction: column; }
    .refs-place.drawer { position: absolute; left: 0; top: 0; bottom: 0; z-index: 5; max-width: 80%;
      background: var(--panel-background, var(--background-color, #1e1e1e)); border-right: 1px solid var(--frame-border-color);
      box-shadow: 4px 0 12px rgba(0, 0, 0, 0.25); }
    .centre { flex: 1; min-width: 0; display: flex; flex-direction: column; }
    .detail { flex: 0 0 auto; min-width: 0; display: flex; flex-direction: column; }
    .compact .detail { flex: 1; }
    .repositories-place { flex: 0 0 auto; min-width: 0; }
    .splitter { flex: 0 0 5px; margin: 0 -2px; z-index: 2; cursor: col-resize; position: relative; touch-action: none; }
    .splitter::after { content: ''; position: absolute; top: 0; bottom: 0; left: 2px; width: 1px; background: var(--frame-border-color); }
    .splitter:hover::after, .splitter.dragging::after { background: var(--accent-color, #3b82f6); width: 2px; left: 1.5px; }
    .empty { display: flex; flex-direction: column; align-items: center; gap: 12px; padding: 24px 16px; text-align: center; }
    .message { font-weight: 600; }
    .buttons { display: flex; flex-wrap: wrap; gap: 8px; justify-content: center; }
    .detail-text { white-space: pre-wrap; text-align: left; max-width: 100%; overflow: auto; opacity: 0.8; font-family: var(--font-mono, monospace); }`,
})
export class GitSide {
  protected readonly git = inject(GitRepository);
  protected readonly view = inject(GitViewState);
  protected readonly actions = inject(GitActions);
  private readonly host = inject(ElementRef<HTMLElement>).nativeElement as HTMLElement;
  private readonly body = viewChild<ElementRef<HTMLElement>>('body');
  private readonly commitPanel = viewChild(GitCommitPanel);
  private readonly wipPanel = viewChild(GitWipPanel);
  private readonly drag = signal<Drag | null>(null);
  protected readonly shown = computed(() => this.git.key() !== null);
  /** The commit or stash the detail panel shows; null for the work in progress. */
  protected readonly shownCommit = computed(() => {
    const s = this.view.selection();
    return s.kind === 'wip' ? null : { sha: s.sha, ref: s.kind === 'stash' ? s.ref : null };
  });
  protected readonly message = computed(() => noRepositoryMessage(this.git.error(), this.git.loading()));

  constructor() {
    const sideHost = inject(GitSideHost);
    const arrows = inject(GitArrowKeys);
    const destroyRef = inject(DestroyRef);

    // the layout follows this view's width, not the window's
    const observer = new ResizeObserver((entries) => {
      const width = entries[entries.length - 1]?.contentRect.width ?? this.host.clientWidth;
      if (width > 0) this.view.setLayout(layoutFor(width));
    });
    observer.observe(this.host);

    effect(() => {
      const beside = this.view.compact() && this.view.diff() !== null;
      untracked(() => sideHost.showBeside(beside ? GitBesideDiff : null));
    });
    effect(() => {
      const panel = this.commitPanel() ?? this.wipPanel() ?? null;
      untracked(() => arrows.walkFilesWith(panel));
    });

    destroyRef.onDestroy(() => {
      observer.disconnect();
      this.stopDrag();
      arrows.walkFilesWith(null);
      if (this.view.compact()) sideHost.showBeside(null);
    });
  }

  protected width(panel: PanelName): string {
    const stored = this.view.panelWidths()[panel];
    return stored === undefined ? DEFAULT_PANEL_WIDTHS[panel] : `${stored}px`;
  }

  protected startDrag(event: PointerEvent, panel: PanelName): void {
    if (event.button !== 0) return;
    const body = this.body()?.nativeElement;
    const panelEl = body?.querySelector<HTMLElement>(`[data-panel="${panel}"]`);
    if (!body || !panelEl) return;
    event.preventDefault();
    const centre = body.querySelector<HTMLElement>('.centre');
    if (!centre) return;
    // the other panels and the splitters: everything in the row but this panel and the centre
    const bodyWidth = body.getBoundingClientRect().width;
    const othersWidth = bodyWidth - centre.getBoundingClientRect().width - panelEl.getBoundingClientRect().width;
    const splitter = event.currentTarget as HTMLElement;
    splitter.setPointerCapture?.(event.pointerId);
    splitter.classList.add('dragging');
    this.drag.set({
      panel,
      pointerId: event.pointerId,
      startX: event.clientX,
      startWidth: panelEl.getBoundingClientRect().width,
      bodyWidth,
      othersWidth,
    });
    const move = (e: PointerEvent) => {
      const d = this.drag();
      if (!d || e.pointerId !== d.pointerId) return;
      this.view.setPanelWidth(
        d.panel,
        clampPanelWidth(draggedWidth(d.panel, d.startWidth, e.clientX - d.startX), d.bodyWidth, d.othersWidth),
      );
    };
    const end = (e: PointerEvent) => {
      if (e.pointerId === this.drag()?.pointerId) this.stopDrag();
    };
    splitter.addEventListener('pointermove', move);
    splitter.addEventListener('pointerup', end);
    splitter.addEventListener('pointercancel', end);
    this.dragEnd = () => {
      splitter.removeEventListener('pointermove', move);
      splitter.removeEventListener('pointerup', end);
      splitter.removeEventListener('pointercancel', end);
      splitter.classList.remove('dragging');
    };
  }

  private dragEnd: (() => void) | null = null;

  private stopDrag(): void {
    this.dragEnd?.();
    this.dragEnd = null;
    this.drag.set(null);
  }
}
