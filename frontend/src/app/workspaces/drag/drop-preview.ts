// Over the terminal area while a pane or tab is dragged onto a pane: boxes that show where every
// pane of the active tab would stand after the drop. The boxes start where the panes stand now and
// move to their planned places; boxes no longer planned fade away; when the target stops being a
// pane the boxes go back and the overlay fades; when the drag ends it is cleared at once.
import { ChangeDetectionStrategy, Component, DestroyRef, ElementRef, inject, signal } from '@angular/core';
import { combineLatest } from 'rxjs';
import { WINDOW_LAYOUT } from '../window-layout.token.js';
import { isSplitPane, type PaneJson } from '../model/pane-json.js';
import { DRAG_DROP } from './drag.providers.js';
import type { Box, DraggedItem, DropTarget } from './drag-model.js';
import { dropPlan, edgeLine, gapOf, planBoxes, type PlannedBox } from './drop-plan.js';

export const PREVIEW_MOVE_MS = 150;
export const PREVIEW_FADE_MS = 120;
const LEAVING_DROPPED_MS = 160;
const OVERLAY_EMPTY_MS = 130;

interface ShownBox extends Box {
  terminalId: string;
  label: string;
  landing: boolean;
  leaving: boolean;
}

function findLeaf(pane: PaneJson, terminalId: string): boolean {
  return isSplitPane(pane)
    ? findLeaf(pane.leftChild, terminalId) || findLeaf(pane.rightChild, terminalId)
    : pane.terminalId === terminalId;
}

@Component({
  selector: 'app-drop-preview',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { '[class.fading]': 'fading()' },
  template: `
    @for (b of boxes(); track b.terminalId) {
      <div class="box" [class.landing]="b.landing" [class.leaving]="b.leaving"
        [style.left.px]="b.left" [style.top.px]="b.top" [style.width.px]="b.width" [style.height.px]="b.height">
        <span class="label">{{ b.label }}</span>
      </div>
    }`,
  styles: `
    :host { position: absolute; inset: 0; pointer-events: none; z-index: 20; transition: opacity 120ms; }
    :host(.fading) { opacity: 0; }
    .box { position: absolute; box-sizing: border-box; overflow: hidden; border-radius: 4px;
      border: 1px solid var(--highlight-color); background: color-mix(in srgb, var(--highlight-color) 12%, transparent);
      transition: left 150ms, top 150ms, width 150ms, height 150ms, opacity 120ms; display: flex; align-items: center; justify-content: center; }
    .box.landing { background: color-mix(in srgb, var(--highlight-color) 30%, transparent); }
    .box.leaving { opacity: 0; }
    .label { font-size: 0.85em; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; padding: 0 6px; }`,
})
export class DropPreview {
  private readonly drag = inject(DRAG_DROP);
  private readonly grids = inject(WINDOW_LAYOUT).grids;
  private readonly element = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
  readonly boxes = signal<ShownBox[]>([]);
  readonly fading = signal(false);
  private area: Box | undefined;
  private gap = 0;
  private starts = new Map<string, Box>();
  private timers: ReturnType<typeof setTimeout>[] = [];
  private frame: number | undefined;

  constructor() {
    const sub = combineLatest([this.drag.dragged$, this.drag.target$]).subscribe(([dragged, target]) =>
      this.follow(dragged, target),
    );
    inject(DestroyRef).onDestroy(() => {
      sub.unsubscribe();
      this.clear();
    });
  }

  private follow(dragged: DraggedItem | undefined, target: DropTarget | undefined): void {
    if (!dragged) {
      this.clear();
      this.area = undefined;
      return;
    }
    if (dragged.kind !== 'pane' && dragged.kind !== 'tab') return;
    if (target?.kind !== 'pane') {
      this.goBack();
      return;
    }
    this.show(dragged, target);
  }

  private show(
    dragged: Extract<DraggedItem, { kind: 'pane' | 'tab' }>,
    target: Extract<DropTarget, { kind: 'pane' }>,
  ): void {
    const state = this.grids.active;
    const tabId = state?.activeTabId;
    const active = tabId === undefined ? undefined : this.grids.getGridConfigs().find((g) => g.tabId === tabId)?.pane;
    if (!active) return;
    if (!this.area) {
      const r = this.element.getBoundingClientRect();
      this.area = { left: 0, top: 0, width: r.width, height: r.height };
      this.gap = gapOf(getComputedStyle(this.element).getPropertyValue('--pane-gap'));
    }
    this.cancelTimers();
    this.fading.set(false);
    const title = (id: string) =>
      this.grids.findTitleByTerminalId(id) ??
      (dragged.kind === 'pane' && dragged.terminalId === id ? dragged.title : 'Shell');
    const moved: PaneJson | undefined =
      dragged.kind === 'pane'
        ? { terminalId: dragged.terminalId }
        : this.grids.getGridConfigs().find((g) => g.tabId === dragged.tabId)?.pane;
    if (!moved) return;
    const movedIds = new Set(planBoxes(moved, this.area, 0, () => '').map((b) => b.terminalId));
    const plan = dropPlan(active, target, moved, dragged.kind === 'pane' ? dragged.terminalId : undefined);
    const planned = planBoxes(plan, this.area, this.gap, title);
    // where the panes stand now: only the maximized one, over the whole area, while one is
    const maximized = state?.maximizedTerminalId;
    const now =
      maximized !== undefined && findLeaf(active, maximized)
        ? planBoxes({ terminalId: maximized }, this.area, this.gap, title)
        : planBoxes(active, this.area, this.gap, title);
    const standing = new Map(now.map((b) => [b.terminalId, b as Box]));
    const targetBox = standing.get(target.terminalId);
    const starts = new Map<string, Box>();
    for (const b of planned) {
      const here = standing.get(b.terminalId);
      if (here && !(dragged.kind === 'tab' && movedIds.has(b.terminalId))) starts.set(b.terminalId, here);
      else if (movedIds.has(b.terminalId) && targetBox && target.side !== 'swap')
        starts.set(b.terminalId, edgeLine(targetBox, target.side));
      else starts.set(b.terminalId, { ...b, width: 0 });
    }
    this.starts = starts;
    const previous = this.boxes();
    const shownIds = new Set(previous.filter((b) => !b.leaving).map((b) => b.terminalId));
    const at = (b: PlannedBox, box: Box): ShownBox => ({
      ...box,
      terminalId: b.terminalId,
      label: b.label,
      landing: movedIds.has(b.terminalId),
      leaving: false,
    });
    const leaving = previous
      .filter((b) => !planned.some((p) => p.terminalId === b.terminalId))
      .map((b) => ({ ...b, leaving: true }));
    // boxes already shown move on from where they are; new ones start at their start
    this.boxes.set([
      ...planned.map((b) =>
        at(
          b,
          shownIds.has(b.terminalId) ? previous.find((p) => p.terminalId === b.terminalId)! : starts.get(b.terminalId)!,
        ),
      ),
      ...leaving,
    ]);
    this.onNextFrame(() => this.boxes.set([...planned.map((b) => at(b, b)), ...leaving]));
    if (leaving.length > 0) {
      this.later(LEAVING_DROPPED_MS, () => this.boxes.update((list) => list.filter((b) => !b.leaving)));
    }
  }

  private goBack(): void {
    if (this.boxes().length === 0) return;
    this.cancelTimers();
    this.boxes.update((list) =>
      list.filter((b) => !b.leaving).map((b) => ({ ...b, ...(this.starts.get(b.terminalId) ?? b) })),
    );
    this.later(PREVIEW_MOVE_MS, () => {
      this.fading.set(true);
      this.later(OVERLAY_EMPTY_MS, () => {
        this.boxes.set([]);
        this.fading.set(false);
      });
    });
  }

  private clear(): void {
    this.cancelTimers();
    this.boxes.set([]);
    this.fading.set(false);
  }

  private later(ms: number, fn: () => void): void {
    this.timers.push(setTimeout(fn, ms));
  }

  private onNextFrame(fn: () => void): void {
    if (this.frame !== undefined) cancelAnimationFrame(this.frame);
    // two frames: the start positions are drawn before the move begins
    this.frame = requestAnimationFrame(
      () =>
        (this.frame = requestAnimationFrame(() => {
          this.frame = undefined;
          fn();
        })),
    );
  }

  private cancelTimers(): void {
    for (const t of this.timers) clearTimeout(t);
    this.timers = [];
    if (this.frame !== undefined) cancelAnimationFrame(this.frame);
    this.frame = undefined;
  }
}
