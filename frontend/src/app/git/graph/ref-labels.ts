// The labels cell of a commit row: the first label with its marks and the count of the others,
// all of them in a stacked popover on hover; or the name field of a new branch at this commit.
import {
  ChangeDetectionStrategy,
  Component,
  ComponentRef,
  Directive,
  ElementRef,
  OnDestroy,
  computed,
  inject,
  input,
  output,
} from '@angular/core';
import type { RefLabel } from '../git-model.js';
import { lastSegment } from '../git-helpers.js';
import { Icon } from '../../ground/icon.js';
import { Tooltip } from '../../ground/tooltip.js';
import { OverlayLayer } from '../../ground/overlay-layer.js';

export interface LabelMenuRequest {
  event: MouseEvent;
  label: RefLabel;
}

export const LABEL_ICONS: Record<RefLabel['kind'], string> = {
  tag: 'mdiTagOutline',
  remote: 'mdiCloudOutline',
  branch: 'mdiLaptop',
};
const POPOVER_CLOSE_MS = 150;
const FOCUS_FRAMES = 10;

/** Focuses its element as soon as it can, trying on up to 10 animation frames. */
@Directive({ selector: '[appFocusSoon]' })
export class FocusSoon implements OnDestroy {
  private frame = 0;

  constructor() {
    const element = inject<ElementRef<HTMLElement>>(ElementRef);
    let tries = 0;
    const attempt = () => {
      element.nativeElement.focus();
      if (document.activeElement !== element.nativeElement && ++tries < FOCUS_FRAMES)
        this.frame = requestAnimationFrame(attempt);
    };
    this.frame = requestAnimationFrame(attempt);
  }

  ngOnDestroy(): void {
    cancelAnimationFrame(this.frame);
  }
}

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
  selector: 'app-git-ref-chip',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, Tooltip],
  template: `
    <span class="label" [class]="label().kind" [class.head]="label().isHead" [attr.data-label]="label().name"
      (dblclick)="$event.stopPropagation(); go.emit(label())"
      (contextmenu)="$event.preventDefault(); $event.stopPropagation(); menu.emit({ event: $event, label: label() })">
      @if (label().isHead) {
        <app-icon class="check" name="mdiCheck" />
      }
      <app-icon [name]="icon()" />
      <span class="text">{{ label().name }}</span>
      @if (label().remotes.length > 0) {
        <span class="mark" [appTooltip]="label().remotes.join(', ')"><app-icon name="mdiCloudOutline" /></span>
      }
      @if (mark(); as tip) {
        <span class="mark" [appTooltip]="tip"><app-icon name="mdiPineTreeVariantOutline" /></span>
      }
    </span>`,
  styles: `
    :host { display: inline-flex; min-width: 0; max-width: 100%; }
    .label { display: inline-flex; align-items: center; gap: 2px; max-width: 100%; padding: 0 4px; border-radius: 4px;
      border: 1px solid var(--frame-border-color); background: var(--background-color); white-space: nowrap; line-height: 18px; }
    .label.head { font-weight: 600; border-color: var(--highlight-color); }
    .text { overflow: hidden; text-overflow: ellipsis; }
    .mark { display: inline-flex; opacity: 0.8; }`,
})
export class GitRefChip {
  readonly label = input.required<RefLabel>();
  readonly currentWorktree = input<string | null>(null);
  readonly go = output<RefLabel>();
  readonly menu = output<LabelMenuRequest>();
  protected readonly icon = computed(() => LABEL_ICONS[this.label().kind]);
  protected readonly mark = computed(() => worktreeMark(this.label(), this.currentWorktree()));
}

/** All labels of a cell, stacked at the cell, in the overlay layer above the table. */
@Component({
  selector: 'app-git-ref-popover',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [GitRefChip],
  host: {
    '[style.left.px]': 'x()',
    '[style.top.px]': 'y()',
    '(pointerenter)': 'entered.emit()',
    '(pointerleave)': 'exited.emit()',
  },
  template: `
    @for (l of labels(); track l.kind + l.name) {
      <app-git-ref-chip [label]="l" [currentWorktree]="currentWorktree()" (go)="go.emit($event)" (menu)="menu.emit($event)" />
    }`,
  styles: `
    :host { position: fixed; z-index: 50; display: flex; flex-direction: column; align-items: flex-start; gap: 2px; padding: 4px;
      border: 1px solid var(--frame-border-color); border-radius: 4px; background: var(--background-color); box-shadow: var(--shadow, 0 2px 8px #0006);
      pointer-events: auto; }`,
})
export class GitRefPopover {
  readonly labels = input.required<readonly RefLabel[]>();
  readonly currentWorktree = input<string | null>(null);
  readonly x = input(0);
  readonly y = input(0);
  readonly entered = output<void>();
  readonly exited = output<void>();
  readonly go = output<RefLabel>();
  readonly menu = output<LabelMenuRequest>();
}

@Component({
  selector: 'app-git-ref-labels',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [GitRefChip, FocusSoon],
  template: `
    @if (naming()) {
      <input #nameField appFocusSoon class="branch-name" placeholder="enter branch name" aria-label="enter branch name" spellcheck="false"
        (keydown.enter)="finish(nameField.value)" (keydown.escape)="cancelNaming()" (blur)="cancelNaming()"
        (click)="$event.stopPropagation()" />
    } @else if (first(); as label) {
      <div class="cell" (pointerenter)="enter()" (pointerleave)="leave()">
        <app-git-ref-chip [label]="label" [currentWorktree]="currentWorktree()" (go)="go.emit($event)" (menu)="menu.emit($event)" />
        @if (rest() > 0) {
          <span class="more">+{{ rest() }}</span>
        }
      </div>
    }`,
  styles: `
    :host { display: block; min-width: 0; }
    .cell { display: flex; align-items: center; gap: 4px; min-width: 0; }
    .more { opacity: 0.7; flex: none; }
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
  // eslint-disable-next-line @angular-eslint/no-output-native -- the name its hosts bind
  readonly cancel = output<void>();

  protected readonly ordered = computed(() => orderedLabels(this.labels()));
  protected readonly first = computed(() => this.ordered()[0] ?? null);
  protected readonly rest = computed(() => Math.max(0, this.labels().length - 1));
  private readonly layer = inject(OverlayLayer);
  private popover: ComponentRef<GitRefPopover> | null = null;
  private closeTimer: ReturnType<typeof setTimeout> | null = null;

  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef);

  ngOnDestroy(): void {
    this.stopClosing();
    this.closePopover();
  }

  protected finish(name: string): void {
    // A second Enter, or the blur of the field going away, comes after the mark was taken.
    if (!this.naming()) return;
    this.create.emit(name);
  }

  protected cancelNaming(): void {
    if (!this.naming()) return;
    this.cancel.emit();
  }

  protected enter(): void {
    this.stopClosing();
    if (this.labels().length < 2 || this.popover) return;
    const rect = this.host.nativeElement.getBoundingClientRect();
    const ref = this.layer.attach(GitRefPopover);
    ref.setInput('labels', this.ordered());
    ref.setInput('currentWorktree', this.currentWorktree());
    ref.setInput('x', rect.left);
    ref.setInput('y', rect.top);
    ref.instance.entered.subscribe(() => this.enter());
    ref.instance.exited.subscribe(() => this.leave());
    ref.instance.go.subscribe((label) => this.go.emit(label));
    ref.instance.menu.subscribe((request) => this.menu.emit(request));
    this.popover = ref;
  }

  protected leave(): void {
    this.stopClosing();
    this.closeTimer = setTimeout(() => {
      this.closeTimer = null;
      this.closePopover();
    }, POPOVER_CLOSE_MS);
  }

  private closePopover(): void {
    if (this.popover) this.layer.detach(this.popover);
    this.popover = null;
  }

  private stopClosing(): void {
    if (this.closeTimer !== null) clearTimeout(this.closeTimer);
    this.closeTimer = null;
  }
}
