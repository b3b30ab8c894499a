// The labels cell of a commit row: the first label with its marks and the count of the others,
// all of them in a stacked popover on hover; or the name field of a new branch at this commit.
import {
  ChangeDetectionStrategy, Component, ElementRef, OnDestroy, computed, effect, input, output, signal, viewChild,
} from '@angular/core';
import type { RefLabel } from '../git-model.js';
import { lastSegment } from '../git-helpers.js';
import { NgTemplateOutlet } from '@angular/common';
import { Icon } from '../../workbench/shared/icon.js';
import { Tooltip } from '../../workbench/shared/tooltip.js';

export interface LabelMenuRequest {
  event: MouseEvent;
  label: RefLabel;
}

export const LABEL_ICONS: Record<RefLabel['kind'], string> = { tag: 'mdiTagOutline', remote: 'mdiCloudOutline', branch: 'mdiLaptop' };
const POPOVER_CLOSE_MS = 150;
const FOCUS_FRAMES = 10;

/** The tooltip of a label's worktree mark, or null when it has none. */
export function worktreeMark(label: RefLabel, currentWorktree: string | null): string | null {
  if (label.isHead && currentWorktree !== null) return `This tab is in the worktree ${lastSegment(currentWorktree)}`;
  if (label.worktree !== undefined) return `Checked out in worktree ${lastSegment(label.worktree)}`;
  return null;
}

/** The head label first, then the others in their order. */
export function orderedLabels(labels: readonly RefLabel[]): RefLabel[] {
  return [...labels.filter((l) => l.isHead), ...labels.filter((l) => !l.isHead)];
}

@Component({
  selector: 'app-git-ref-labels',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, Tooltip, NgTemplateOutlet],
  template: `
    @if (naming()) {
      <input #nameField class="branch-name" placeholder="enter branch name" aria-label="enter branch name" spellcheck="false"
        (keydown.enter)="finish(nameField.value)" (keydown.escape)="cancelNaming()" (blur)="cancelNaming()"
        (click)="$event.stopPropagation()" />
    } @else if (first(); as label) {
      <div class="cell" (pointerenter)="enter()" (pointerleave)="leave()">
        <ng-container *ngTemplateOutlet="chip; context: { $implicit: label }" />
        @if (rest() > 0) {
          <span class="more">+{{ rest() }}</span>
        }
      </div>
      @if (popover(); as at) {
        <div class="popover" [style.left.px]="at.left" [style.top.px]="at.top" (pointerenter)="enter()" (pointerleave)="leave()">
          @for (l of ordered(); track l.kind + l.name) {
            <ng-container *ngTemplateOutlet="chip; context: { $implicit: l }" />
          }
        </div>
      }
    }
    <ng-template #chip let-label>
      <span class="label" [class]="label.kind" [class.head]="label.isHead" [attr.data-label]="label.name"
        (dblclick)="$event.stopPropagation(); go.emit(label)"
        (contextmenu)="$event.preventDefault(); $event.stopPropagation(); menu.emit({ event: $event, label })">
        @if (label.isHead) {
          <app-icon class="check" name="mdiCheck" />
        }
        <app-icon [name]="icon(label)" />
        <span class="text">{{ label.name }}</span>
        @if (label.remotes.length > 0) {
          <span class="mark" [appTooltip]="label.remotes.join(', ')"><app-icon name="mdiCloudOutline" /></span>
        }
        @if (mark(label); as tip) {
          <span class="mark" [appTooltip]="tip"><app-icon name="mdiPineTreeVariantOutline" /></span>
        }
      </span>
    </ng-template>`,
  styles: `
    :host { display: block; min-width: 0; }
    .cell { display: flex; align-items: center; gap: 4px; min-width: 0; }
    .label { display: inline-flex; align-items: center; gap: 2px; max-width: 100%; padding: 0 4px; border-radius: 4px;
      border: 1px solid var(--frame-border-color); background: var(--background-color); white-space: nowrap; line-height: 18px; }
    .label.head { font-weight: 600; border-color: var(--highlight-color); }
    .label .text { overflow: hidden; text-overflow: ellipsis; }
    .more { opacity: 0.7; flex: none; }
    .mark { display: inline-flex; opacity: 0.8; }
    .popover { position: fixed; z-index: 50; display: flex; flex-direction: column; align-items: flex-start; gap: 2px; padding: 4px;
      border: 1px solid var(--frame-border-color); border-radius: 4px; background: var(--background-color); box-shadow: var(--shadow, 0 2px 8px #0006); }
    .branch-name { width: 100%; box-sizing: border-box; height: 22px; }`,
})
export class GitRefLabels implements OnDestroy {
  readonly labels = input.required<readonly RefLabel[]>();
  /** This commit is the marked place of a new branch. */
  readonly naming = input(false);
  /** The shown worktree's path when it is not the main one. */
  readonly currentWorktree = input<string | null>(null);

  readonly go = output<RefLabel>();
  readonly menu = output<LabelMenuRequest>();
  readonly create = output<string>();
  readonly cancel = output<void>();

  private readonly nameField = viewChild<ElementRef<HTMLInputElement>>('nameField');
  protected readonly ordered = computed(() => orderedLabels(this.labels()));
  protected readonly first = computed(() => this.ordered()[0] ?? null);
  protected readonly rest = computed(() => Math.max(0, this.labels().length - 1));
  protected readonly popover = signal<{ left: number; top: number } | null>(null);
  private closeTimer: ReturnType<typeof setTimeout> | null = null;
  private finished = false;

  constructor(private readonly host: ElementRef<HTMLElement>) {
    effect((onCleanup) => {
      if (!this.naming()) return;
      this.finished = false;
      let frames = 0;
      let id = 0;
      const tryFocus = () => {
        const field = this.nameField()?.nativeElement;
        if (field) {
          field.focus();
          if (document.activeElement === field) return;
        }
        if (++frames < FOCUS_FRAMES) id = requestAnimationFrame(tryFocus);
      };
      id = requestAnimationFrame(tryFocus);
      onCleanup(() => cancelAnimationFrame(id));
    });
  }

  ngOnDestroy(): void {
    this.stopClosing();
  }

  protected icon(label: RefLabel): string {
    return LABEL_ICONS[label.kind];
  }

  protected mark(label: RefLabel): string | null {
    return worktreeMark(label, this.currentWorktree());
  }

  protected finish(name: string): void {
    if (this.finished) return;
    this.finished = true;
    this.create.emit(name);
  }

  protected cancelNaming(): void {
    if (this.finished) return;
    this.finished = true;
    this.cancel.emit();
  }

  protected enter(): void {
    this.stopClosing();
    if (this.labels().length < 2 || this.popover()) return;
    const rect = this.host.nativeElement.getBoundingClientRect();
    this.popover.set({ left: rect.left, top: rect.top });
  }

  protected leave(): void {
    this.stopClosing();
    this.closeTimer = setTimeout(() => {
      this.closeTimer = null;
      this.popover.set(null);
    }, POPOVER_CLOSE_MS);
  }

  private stopClosing(): void {
    if (this.closeTimer !== null) clearTimeout(this.closeTimer);
    this.closeTimer = null;
  }
}
