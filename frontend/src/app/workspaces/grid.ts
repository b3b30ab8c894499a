import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  computed,
  inject,
  input,
  linkedSignal,
} from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { GridListService, type PaneBranchView, type PaneView } from './grid-list.service.js';
import { Pane } from './pane.js';

// One node of a pane tree: a pane, or a two-cell grid (columns for a vertical split, rows for a
// horizontal one) sized ratio to 1 − ratio with the pane gap between, where the divider lies. A
// divider drag writes the ratio straight into the branch.
@Component({
  selector: 'app-grid',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Pane],
  host: {
    '[class.split]': "view().kind === 'branch'",
    '[class.vertical]': 'vertical()',
    '[class.horizontal]': "view().kind === 'branch' && !vertical()",
    '[style.grid-template-columns]': 'columns()',
    '[style.grid-template-rows]': 'rows()',
  },
  template: `
    @let v = view();
    @if (v.kind === 'leaf') {
      <app-pane [leaf]="v.leaf" [class.without-keyboard]="!v.leaf.isFocused || keyboardInPinned()" />
    } @else {
      <app-grid [view]="v.first" />
      <div class="divider" (mousedown)="startDrag($event, v)"></div>
      <app-grid [view]="v.second" />
    }`,
  styles: `
    :host { display: grid; min-width: 0; min-height: 0; grid-template: minmax(0, 1fr) / minmax(0, 1fr); }
    .divider { cursor: col-resize; }
    :host(.horizontal) > .divider { cursor: row-resize; }`,
})
export class Grid {
  readonly view = input.required<PaneView>();
  private readonly grids = inject(GridListService);
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
  readonly keyboardInPinned = toSignal(this.grids.keyboardInPinnedPanel$, { requireSync: true });

  /** The branch's ratio; a drag sets it until the next picture of the tree. */
  readonly ratio = linkedSignal(() => {
    const v = this.view();
    return v.kind === 'branch' ? (v.ratio ?? 0.5) : 0.5;
  });
  readonly vertical = computed(() => {
    const v = this.view();
    return v.kind === 'branch' && v.direction !== 'horizontal';
  });
  private readonly tracks = computed(() => {
    const r = this.ratio();
    return `minmax(0, ${r}fr) var(--pane-gap) minmax(0, ${1 - r}fr)`;
  });
  readonly columns = computed(() => (this.view().kind === 'branch' && this.vertical() ? this.tracks() : null));
  readonly rows = computed(() => (this.view().kind === 'branch' && !this.vertical() ? this.tracks() : null));

  private endDrag: (() => void) | null = null;

  constructor() {
    inject(DestroyRef).onDestroy(() => this.endDrag?.());
  }

  startDrag(event: MouseEvent, branch: PaneBranchView): void {
    if (event.button !== 0) return;
    event.preventDefault();
    this.endDrag?.();
    const vertical = this.vertical();
    const box = this.host.getBoundingClientRect();
    const size = vertical ? box.width : box.height;
    const start = vertical ? event.clientX : event.clientY;
    const startRatio = branch.ratio;
    const move = (e: MouseEvent) => {
      const travel = (vertical ? e.clientX : e.clientY) - start;
      this.ratio.set(this.grids.resizeBranch(branch.node, startRatio, travel, size));
    };
    const up = () => this.endDrag?.();
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
    this.endDrag = () => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
      this.endDrag = null;
    };
  }
}
