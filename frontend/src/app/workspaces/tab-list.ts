// The tab bar of the window header: the slots of the shown row (tabs and stacks), the "New Tab"
// button and a place for the workbench menu beside it. Tabs and stacks are reordered and stacked by
// dragging them; a dragged pane aims at the gaps between them or at a slot. The bar's empty
// background moves the window.
import {
  afterNextRender,
  ChangeDetectionStrategy,
  Component,
  computed,
  DestroyRef,
  effect,
  ElementRef,
  inject,
  Injector,
  signal,
  TemplateRef,
  untracked,
  viewChild,
  type AnimationCallbackEvent,
} from '@angular/core';
import { NgTemplateOutlet } from '@angular/common';
import { combineLatest, of, type Subscription } from 'rxjs';
import { MachineBadge } from '../ground/badges.js';
import { ContextMenuService, type ContextMenuItem } from '../ground/context-menu.js';
import { Icon } from '../ground/icon.js';
import { StartEllipsis } from '../ground/start-ellipsis.directive.js';
import { BusyIndicator } from '../ground/busy-indicator.js';
import { StatusIndicator } from '../ground/status-indicator.js';
import { Tooltip } from '../ground/tooltip.js';
import { ColorSelect } from './color-select.js';
import { DRAG_DROP } from './drag/drag.providers.js';
import type { DraggedItem, DragFollower, DropTarget } from './drag/drag-model.js';
import { colorVariable, type ColorName } from './model/colors.js';
import { newTabId } from './model/ids.js';
import { isStack, tabTitle, type Stack, type Tab, type TabRowSlot } from './model/workspace.js';
import { TAB_BAR_SOURCE } from './tab-bar-source.js';
import {
  followShift,
  gapAfter,
  liveMove,
  OncePerSpot,
  paneTarget,
  tabTooltip,
  type BarDragged,
  type BarSpot,
  type ShownElsewhere,
} from './tab-bar-rules.js';
import type { ColorRowData, RowShape, TabMenuItem } from './tab-row-core.js';

export const SLIDE_MS = 80;
export const REST_SELECT_MS = 1200;
export const LEAVE_MS = 150;

interface TabInfo {
  folder: string | undefined;
  busy: number;
  machines: readonly string[];
  elsewhere: ShownElsewhere | undefined;
}

const NO_INFO: TabInfo = { folder: undefined, busy: 0, machines: [], elsewhere: undefined };

/** Where a dragged pane's ghost tab stands. */
type Ghost = { before?: string; afterMember?: string; end?: boolean; title: string };

@Component({
  selector: 'app-tab-list',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgTemplateOutlet, Icon, MachineBadge, StartEllipsis, StatusIndicator, Tooltip, ColorSelect, BusyIndicator],
  host: { 'data-zelto-drag-region': '', '(mouseleave)': 'leaveBar()', '(mousemove)': 'overBar($event)' },
  template: `
    <div class="slots" #row data-zelto-drag-region>
      @for (slot of slots(); track slot.id; let i = $index) {
        @if (ghost()?.before === slot.id) { <ng-container [ngTemplateOutlet]="ghostTpl" /> }
        @if (asStack(slot); as stack) {
          <div class="stack" [attr.data-slot-id]="stack.id" [class.expanded]="stack.isExpanded"
            [class.active]="holdsActive(stack)" [class.target]="isTarget(stack.id)"
            [style.--tab-color]="paint(stack.color)" (animate.leave)="leave($event)">
            <div class="stack-head" (mousedown)="press($event, { kind: 'stack', stackId: stack.id })"
              (contextmenu)="stackMenu($event, stack)"
              [appTooltip]="stack.name" [appTooltipSecondary]="key('select_tab_' + (i + 1))">
              <span class="busy-place">
                @if (stackBusy(stack); as look) { <app-status-indicator [indicator]="look" /> }
              </span>
              <span class="count">{{ stack.tabs.length }}</span>
              @if (renamingId() === stack.id) {
                <input #renameField class="rename" [value]="stack.name ?? ''" spellcheck="false"
                  (keydown.enter)="commitRename(renameField.value)" (keydown.escape)="closeRename()"
                  (blur)="commitRename(renameField.value)" (mousedown)="$event.stopPropagation()" />
              } @else {
                <span class="name" [appStartEllipsis]="stack.name"></span>
              }
              <button type="button" class="chevron" (mousedown)="$event.stopPropagation()" (click)="toggleStack(stack.id)">
                <app-icon [name]="stack.isExpanded ? 'mdiChevronLeft' : 'mdiChevronRight'" />
              </button>
            </div>
            @if (stack.isExpanded) {
              <div class="members">
                @for (tab of stack.tabs; track tab.id) {
                  <ng-container [ngTemplateOutlet]="tabTpl" [ngTemplateOutletContext]="{ $implicit: tab, place: 0, stackId: stack.id }" />
                  @if (ghost()?.afterMember === tab.id) { <ng-container [ngTemplateOutlet]="ghostTpl" /> }
                }
              </div>
            }
          </div>
        } @else {
          <ng-container [ngTemplateOutlet]="tabTpl" [ngTemplateOutletContext]="{ $implicit: slot, place: i + 1 }" />
        }
      }
      @if (ghost()?.end) { <ng-container [ngTemplateOutlet]="ghostTpl" /> }
      <button type="button" class="new-tab" appTooltip="New Tab" [appTooltipSecondary]="key('new_tab')" (click)="newTab()">
        <app-icon name="mdiPlus" />
      </button>
      <ng-content select="[tabBarMenu]" />
      <div class="filler" data-zelto-drag-region></div>
    </div>

    <ng-template #tabTpl let-tab let-place="place" let-stackId="stackId">
      <div class="tab" [attr.data-tab-id]="tab.id" [attr.data-slot-id]="stackId ? null : tab.id"
        [attr.data-member-of]="stackId ?? null" [class.active]="tab.isActive" [class.target]="isTarget(tab.id)"
        [style.--tab-color]="paint(tab.color)" (animate.leave)="leave($event)"
        (mousedown)="press($event, { kind: 'tab', tabId: tab.id })" (mouseup)="release($event, tab.id)"
        (contextmenu)="tabMenu($event, tab)"
        [appTooltip]="tooltipOf(tab)" [appTooltipSecondary]="place ? key('select_tab_' + place) : null">
        <span class="busy-place">
          @if (info(tab.id).busy > 0) {
            <app-busy-indicator [targetId]="tab.id" targetKind="tab" />
            @if (info(tab.id).busy > 1) { <span class="busy-count">{{ info(tab.id).busy }}</span> }
          }
        </span>
        @if (renamingId() === tab.id) {
          <input #renameField class="rename" [value]="title(tab)" spellcheck="false"
            (keydown.enter)="commitRename(renameField.value)" (keydown.escape)="closeRename()"
            (blur)="commitRename(renameField.value)" (mousedown)="$event.stopPropagation()" />
        } @else {
          <span class="title" [appStartEllipsis]="title(tab)"></span>
        }
        <span class="machine-badges">
          @for (m of info(tab.id).machines; track m) { <app-machine-badge [name]="m" /> }
        </span>
        <span class="shown-badge">
          @for (m of info(tab.id).elsewhere?.names ?? []; track m) { <app-machine-badge [name]="m" [shownThere]="true" /> }
        </span>
        <button type="button" class="close" (mousedown)="$event.stopPropagation()" (click)="closeTab(tab.id)">
          <app-icon name="mdiClose" />
        </button>
      </div>
    </ng-template>

    <ng-template #ghostTpl>
      <!-- The ghost stands over the gap without moving the slots, whose boxes the aiming uses. -->
      <div class="ghost-anchor"><div class="tab ghost"><span class="title">{{ ghost()?.title }}</span></div></div>
    </ng-template>

    <ng-template #colorRow let-item>
      <app-color-select [selectedColorName]="colorData(item).selected" (colorSelected)="pickColor(item, $event)" />
    </ng-template>`,
  styles: `
    :host { display: flex; flex: 1; min-width: 0; height: 100%; align-items: stretch; user-select: none; }
    .slots { display: flex; flex: 1; min-width: 0; align-items: center; gap: 2px; padding: 0 4px; position: relative; }
    .filler { flex: 1; align-self: stretch; min-width: 24px; }
    .tab, .stack-head { position: relative; display: flex; align-items: center; gap: 4px; height: 26px; min-width: 60px;
      max-width: 200px; padding: 0 4px 0 8px; box-sizing: border-box; border-radius: 6px; cursor: default;
      background: color-mix(in srgb, var(--tab-color, transparent) 25%, transparent); }
    .tab { flex: 0 1 160px; }
    .tab.active, .stack.active > .stack-head { background: color-mix(in srgb, var(--tab-color, var(--color-foreground, #888)) 30%, transparent); }
    .tab.target, .stack.target > .stack-head { outline: 1px dashed currentColor; }
    .tab.lifted, .stack.lifted { z-index: 2; box-shadow: 0 2px 8px #0006; }
    .ghost-anchor { position: relative; width: 0; height: 26px; flex: none; pointer-events: none; }
    .tab.ghost { position: absolute; left: 0; top: 0; width: 120px; transform: translateX(-50%); opacity: 0.6; z-index: 3;
      border: 1px dashed currentColor; background: color-mix(in srgb, currentColor 15%, transparent); }
    .stack { display: flex; align-items: center; gap: 2px; border-radius: 6px; }
    .stack.expanded { padding-right: 2px; box-shadow: inset 0 0 0 1px color-mix(in srgb, currentColor 20%, transparent); }
    .members { display: flex; gap: 2px; }
    .count { font-size: 0.8em; opacity: 0.8; }
    .title { flex: 1; min-width: 0; }
    .name { flex: 1; min-width: 0; }
    .stack-head { min-width: 110px; max-width: 240px; }
    .rename { flex: 1; min-width: 0; font: inherit; }
    .busy-place:empty, .machine-badges:empty, .shown-badge:empty { display: none; }
    .busy-count { font-size: 0.75em; }
    .close, .chevron, .new-tab { border: 0; background: none; color: inherit; padding: 2px; display: flex; border-radius: 4px; }
    .close { visibility: hidden; }
    .tab:hover .close, .tab.active .close { visibility: visible; }
    .leaving { animation: tab-leave ${LEAVE_MS}ms ease-in forwards; }
    @keyframes tab-leave { to { opacity: 0; max-width: 0; min-width: 0; padding: 0; } }`,
})
export class TabList {
  private readonly source = inject(TAB_BAR_SOURCE);
  private readonly drag = inject(DRAG_DROP);
  private readonly menus = inject(ContextMenuService);
  private readonly injector = inject(Injector);
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
  private readonly row = viewChild.required<ElementRef<HTMLElement>>('row');
  private readonly renameField = viewChild<ElementRef<HTMLInputElement>>('renameField');
  private readonly colorRowTpl = viewChild.required<TemplateRef<{ $implicit: ContextMenuItem }>>('colorRow');

  readonly slots = computed(() => {
    this.source.version();
    return this.source.tabs.slots;
  });
  readonly renamingId = computed(() => {
    this.source.version();
    return this.source.tabs.renamingId;
  });

  // One stream per tab for what the rest of the window knows of it, dropped when the tab leaves the row.
  private readonly infos = new Map<string, { sub: Subscription; value: ReturnType<typeof signal<TabInfo>> }>();
  private readonly target = signal<DropTarget | undefined>(undefined);
  private readonly dragged = signal<DraggedItem | undefined>(undefined);
  readonly ghost = computed<Ghost | undefined>(() => {
    const d = this.dragged();
    const t = this.target();
    if (d?.kind !== 'pane' || t?.kind !== 'gap') return undefined;
    const p = t.place;
    if (!p) return { end: true, title: d.title };
    if (p.kind === 'slot') {
      if (p.side === 'before') return { before: p.id, title: d.title };
      return { end: true, title: d.title };
    }
    if (p.side === 'after') return { afterMember: p.id, title: d.title };
    const stack = this.slots().find((s) => s.id === p.stackId) as Stack | undefined;
    const at = stack?.tabs.findIndex((m) => m.id === p.id) ?? -1;
    return at > 0 ? { afterMember: stack!.tabs[at - 1]!.id, title: d.title } : { before: p.stackId, title: d.title };
  });

  // The drag in the bar: the pressed element, its boxes measured once per drag, the live placements.
  private lifted:
    | { el: HTMLElement; startX: number; startLeft?: number; naturalLeft?: number; item: BarDragged; shape: RowShape }
    | undefined;
  private boxes:
    { spots: BarSpot[]; edges: { left: number; right: number; top: number; bottom: number } | undefined } | undefined;
  private readonly once = new OncePerSpot();
  private restTimer: ReturnType<typeof setTimeout> | undefined;
  private restSlot: string | undefined;

  constructor() {
    effect(() => this.keepInfos(this.slots()));
    effect(() => {
      const id = this.renamingId();
      const field = this.renameField()?.nativeElement;
      if (id === undefined || !field) return;
      untracked(() => {
        field.focus();
        field.select();
      });
    });
    const subs = [
      this.drag.dragged$.subscribe((d) => {
        this.dragged.set(d);
        this.boxes = undefined;
        this.once.reset();
      }),
      this.drag.target$.subscribe((t) => this.target.set(t)),
    ];
    inject(DestroyRef).onDestroy(() => {
      subs.forEach((s) => s.unsubscribe());
      this.infos.forEach((i) => i.sub.unsubscribe());
      clearTimeout(this.restTimer);
    });
  }

  asStack(slot: TabRowSlot): Stack | null {
    return isStack(slot) ? slot : null;
  }

  title(tab: Tab): string {
    return tabTitle(tab);
  }

  key(action: string): string {
    return this.source.keybindingLabel(action);
  }

  paint(color: ColorName | undefined): string | null {
    return color ? colorVariable(color) : null;
  }

  info(tabId: string): TabInfo {
    return this.infos.get(tabId)?.value() ?? NO_INFO;
  }

  tooltipOf(tab: Tab): string {
    const i = this.info(tab.id);
    return tabTooltip(i.folder, tabTitle(tab), i.elsewhere);
  }

  holdsActive(stack: Stack): boolean {
    return stack.tabs.some((t) => t.isActive);
  }

  /** The stack's current tab when it is busy, else its first busy member. */
  stackBusy(stack: Stack) {
    const busy = this.info(stack.currentTabId).busy > 0 || stack.tabs.some((t) => this.info(t.id).busy > 0);
    return busy ? ({ motif: 'equalizer', mood: 'busy' } as const) : null;
  }

  isTarget(id: string): boolean {
    const t = this.target();
    return t?.kind === 'slot' && t.id === id;
  }

  colorData(item: ContextMenuItem): ColorRowData {
    return (item as { data: ColorRowData }).data;
  }

  pickColor(item: ContextMenuItem, color: ColorName | undefined): void {
    this.colorData(item).select(color);
    this.menus.close();
  }

  newTab(): void {
    this.source.tabs.addTab({ id: newTabId(), systemTitle: 'Shell', isActive: true });
  }

  closeTab(tabId: string): void {
    this.source.tabs.removeTab(tabId);
  }

  toggleStack(stackId: string): void {
    this.source.tabs.toggleStack(stackId);
  }

  commitRename(text: string): void {
    if (this.source.tabs.renamingId === undefined) return;
    if (!this.source.tabs.commitRename(text)) {
      // A blank name keeps the field open.
      queueMicrotask(() => this.renameField()?.nativeElement.focus());
    }
  }

  closeRename(): void {
    this.source.tabs.closeRename();
  }

  /** A middle-button release closes the tab. */
  release(event: MouseEvent, tabId: string): void {
    if (event.button !== 1) return;
    event.preventDefault();
    this.closeTab(tabId);
  }

  tabMenu(event: MouseEvent, tab: Tab): void {
    event.preventDefault();
    event.stopPropagation();
    const items = this.source.tabs.buildContextMenu(tab.id, (a) => this.key(a));
    this.openMenu(event, items);
  }

  stackMenu(event: MouseEvent, stack: Stack): void {
    event.preventDefault();
    event.stopPropagation();
    this.openMenu(event, this.source.tabs.buildStackContextMenu(stack.id));
  }

  private openMenu(event: MouseEvent, items: TabMenuItem[]): void {
    this.menus.openAtPoint(event, { items: items as ContextMenuItem[], customItemTemplate: this.colorRowTpl() });
  }

  /** A left press on a tab or stack head: a drag with the follower, or on release without one a selection. */
  press(event: MouseEvent, item: BarDragged): void {
    if (event.button === 1) event.preventDefault();
    if (event.button !== 0) return;
    const at = event.target as Element | null;
    if (at?.closest('.close, .rename, .chevron')) return;
    const id = item.kind === 'tab' ? item.tabId : item.stackId;
    if (this.renamingId() === id) return;
    event.preventDefault();
    const el = (
      item.kind === 'stack' ? (event.currentTarget as HTMLElement).parentElement : event.currentTarget
    ) as HTMLElement;
    this.lifted = { el, startX: event.clientX, item, shape: this.source.tabs.shapeOf() };
    const dragged: DraggedItem =
      item.kind === 'tab' ? { kind: 'tab', tabId: item.tabId } : { kind: 'stack', stackId: item.stackId };
    this.drag.start(
      event,
      dragged,
      (didDrag) => {
        this.lifted = undefined;
        if (!didDrag) {
          if (item.kind === 'tab') this.source.tabs.selectTab(item.tabId);
          else this.source.tabs.selectStack(item.stackId);
        }
        this.source.tabs.focusActiveTerminal();
      },
      this.follower(),
    );
  }

  private follower(): DragFollower {
    return {
      follow: (e) => {
        const lifted = this.lifted;
        const edges = this.measure().edges;
        if (!lifted || !edges) return false;
        if (e.clientY < edges.top || e.clientY > edges.bottom) {
          // Out of the bar the tab lands nowhere in it: the row stands as before the drag.
          this.putBack();
          this.settleLifted();
          return false;
        }
        const el = lifted.el;
        lifted.naturalLeft ??= this.naturalLeft(el);
        lifted.startLeft ??= lifted.naturalLeft;
        // Where the element would stand had it moved with the pointer from the start, from where it stands now.
        const dx = lifted.startLeft + (e.clientX - lifted.startX) - lifted.naturalLeft;
        const shift = followShift(dx, { left: lifted.naturalLeft, width: el.offsetWidth }, edges.left, edges.right);
        el.style.transition = '';
        el.style.transform = `translateX(${shift}px)`;
        el.classList.add('lifted');
        return true;
      },
      settle: () => this.settleLifted(),
      undo: () => this.putBack(),
    };
  }

  /** Undoes the live placements of the drag under way. */
  private putBack(): void {
    const lifted = this.lifted;
    if (!lifted) return;
    this.once.reset();
    this.slide(() => this.source.tabs.restoreShape(lifted.shape));
  }

  private settleLifted(): void {
    const el = this.lifted?.el ?? this.host.querySelector<HTMLElement>('.lifted');
    if (!el || !el.style.transform) {
      el?.classList.remove('lifted');
      return;
    }
    el.style.transition = this.reducedMotion() ? '' : `transform ${SLIDE_MS}ms ease-out`;
    el.style.transform = '';
    const done = () => el.classList.remove('lifted');
    if (this.reducedMotion()) done();
    else setTimeout(done, SLIDE_MS);
  }

  /** The pointer in the bar while something is dragged. */
  overBar(event: MouseEvent): void {
    const dragged = this.drag.dragged;
    if (!dragged || dragged.kind === 'panel') return;
    const { spots } = this.measure();
    const x = event.clientX;
    const spot = this.spotAt(spots, x);
    if (dragged.kind === 'pane') {
      this.aimAt(spot ? paneTarget(spot, x, gapAfter) : { kind: 'gap' });
      return;
    }
    const item: BarDragged = dragged.kind === 'tab' ? dragged : { kind: 'stack', stackId: dragged.stackId };
    const move = spot && liveMove(item, spot, x);
    if (move?.kind === 'target') {
      this.once.reset();
      this.aimAt({ kind: 'slot', id: move.slotId });
      return;
    }
    if (this.target()?.kind === 'slot') this.aimAt(undefined);
    if (!this.once.take(move) || !move) return;
    this.slide(() => {
      if (move.kind === 'place') this.source.tabs.placeSlot(move.id, move.target, move.side);
      else this.source.tabs.placeTabInStack(move.tabId, move.stackId, move.memberId, move.side);
    });
  }

  leaveBar(): void {
    const t = this.drag.target;
    if (t?.kind === 'slot' || t?.kind === 'gap') this.aimAt(undefined);
    this.once.reset();
  }

  private aimAt(target: DropTarget | undefined): void {
    if (!this.drag.aim(target)) return;
    this.boxes = undefined;
    clearTimeout(this.restTimer);
    this.restTimer = undefined;
    this.restSlot = target?.kind === 'slot' ? target.id : undefined;
    const slotId = this.restSlot;
    if (slotId === undefined) return;
    const current = this.source.tabs.currentTabOfSlot(slotId);
    if (current === undefined || current === this.source.tabs.currentTabId) return;
    this.restTimer = setTimeout(() => {
      this.restTimer = undefined;
      if (this.restSlot === slotId && this.drag.dragged) this.source.tabs.selectTab(current);
    }, REST_SELECT_MS);
  }

  // Boxes of the slots and members, from layout offsets (which the follower's shift leaves alone).
  private measure(): NonNullable<TabList['boxes']> {
    if (this.boxes) return this.boxes;
    const row = this.row().nativeElement;
    const base = row.getBoundingClientRect().left - row.scrollLeft;
    const boxOf = (el: HTMLElement) => ({
      left: base + offsetIn(el, row),
      top: 0,
      width: el.offsetWidth,
      height: el.offsetHeight,
    });
    const spots: BarSpot[] = [];
    const slots = this.slots();
    slots.forEach((slot, i) => {
      const el = shown(row, `[data-slot-id="${CSS.escape(slot.id)}"]`);
      if (!el) return;
      const next = slots[i + 1]?.id;
      if (isStack(slot)) {
        if (slot.isExpanded) {
          slot.tabs.forEach((t, j) => {
            const m = shown(row, `[data-tab-id="${CSS.escape(t.id)}"]`);
            const nextMember = slot.tabs[j + 1]?.id;
            if (m)
              spots.push({
                kind: 'member',
                stackId: slot.id,
                id: t.id,
                box: boxOf(m),
                ...(nextMember ? { next: nextMember } : {}),
              });
          });
        }
        spots.push({
          kind: 'slot',
          id: slot.id,
          box: boxOf(el),
          stack: { expanded: slot.isExpanded, members: slot.tabs.map((t) => t.id) },
          ...(next ? { next } : {}),
        });
      } else {
        spots.push({ kind: 'slot', id: slot.id, box: boxOf(el), ...(next ? { next } : {}) });
      }
    });
    const bar = this.host.getBoundingClientRect();
    const slotBoxes = spots.filter((s) => s.kind === 'slot').map((s) => s.box);
    const first = slotBoxes[0];
    const last = slotBoxes[slotBoxes.length - 1];
    const edges =
      first && last ? { left: first.left, right: last.left + last.width, top: bar.top, bottom: bar.bottom } : undefined;
    this.boxes = { spots, edges };
    return this.boxes;
  }

  // Members come before their stack, so the member under the pointer wins.
  private spotAt(spots: readonly BarSpot[], x: number): BarSpot | undefined {
    return spots.find((s) => x >= s.box.left && x < s.box.left + s.box.width);
  }

  private naturalLeft(el: HTMLElement): number {
    const row = this.row().nativeElement;
    return row.getBoundingClientRect().left - row.scrollLeft + offsetIn(el, row);
  }

  /** Applies a placement and slides the slots that moved from their old place to the new one. */
  private slide(apply: () => void): void {
    const row = this.row().nativeElement;
    const lifted = this.lifted?.el;
    const before = new Map<Element, number>();
    for (const el of Array.from(row.querySelectorAll<HTMLElement>('[data-slot-id], [data-tab-id]')))
      before.set(el, offsetIn(el, row));
    apply();
    this.boxes = undefined;
    if (this.lifted) this.lifted.naturalLeft = undefined;
    afterNextRender(
      () => {
        // A tab that moved into or out of a stack is a new element.
        const l = this.lifted;
        if (l?.item.kind === 'tab' && !l.el.isConnected) {
          const now = shown(row, `[data-tab-id="${CSS.escape(l.item.tabId)}"]`);
          if (now) l.el = now;
        }
        if (this.reducedMotion()) return;
        for (const el of Array.from(row.querySelectorAll<HTMLElement>('[data-slot-id], [data-tab-id]'))) {
          const old = before.get(el);
          if (old === undefined || el === lifted || lifted?.contains(el)) continue;
          const dx = old - offsetIn(el, row);
          if (dx !== 0)
            el.animate([{ transform: `translateX(${dx}px)` }, { transform: 'none' }], {
              duration: SLIDE_MS,
              easing: 'ease-out',
            });
        }
      },
      { injector: this.injector },
    );
  }

  /** A removed tab or stack fades out; it goes at the animation's end, or after 150 ms at the latest. */
  leave(event: AnimationCallbackEvent): void {
    const el = event.target as HTMLElement;
    // The list runs this for a slot it only moves as well (it takes the element out and puts it
    // back): a tab or stack that is still in the row does not fade, its element stays as it is.
    if (this.inRow(el.getAttribute('data-tab-id') ?? el.getAttribute('data-slot-id'))) {
      event.animationComplete();
      return;
    }
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      event.animationComplete();
    };
    el.addEventListener('animationend', finish, { once: true });
    setTimeout(finish, LEAVE_MS);
    el.classList.add('leaving');
  }

  private inRow(id: string | null): boolean {
    return (
      id !== null && this.source.tabs.slots.some((s) => s.id === id || (isStack(s) && s.tabs.some((t) => t.id === id)))
    );
  }

  private reducedMotion(): boolean {
    return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  }

  private keepInfos(slots: readonly TabRowSlot[]): void {
    const ids = new Set(slots.flatMap((s) => (isStack(s) ? s.tabs.map((t) => t.id) : [s.id])));
    for (const [id, entry] of this.infos) {
      if (ids.has(id)) continue;
      entry.sub.unsubscribe();
      this.infos.delete(id);
    }
    for (const id of ids) {
      if (this.infos.has(id)) continue;
      const value = signal<TabInfo>(NO_INFO);
      const s = this.source;
      const sub = combineLatest([
        s.directoryOfTab(id),
        s.busyCount?.(id) ?? of(0),
        s.machinesOfTab?.(id) ?? of([] as readonly string[]),
        s.shownElsewhere?.(id) ?? of(undefined),
      ]).subscribe(([folder, busy, machines, elsewhere]) => value.set({ folder, busy, machines, elsewhere }));
      this.infos.set(id, { sub, value });
    }
  }
}

// The element that `selector` finds in `row` outside a leaving tab or stack (which stays in the DOM
// for its animation).
function shown(row: HTMLElement, selector: string): HTMLElement | undefined {
  return Array.from(row.querySelectorAll<HTMLElement>(selector)).find((el) => !el.closest('.leaving'));
}

// The element's left edge within `row`, summed over its offset parents up to the row.
function offsetIn(el: HTMLElement, row: HTMLElement): number {
  let left = 0;
  for (let at: HTMLElement | null = el; at && at !== row; at = at.offsetParent as HTMLElement | null)
    left += at.offsetLeft;
  return left;
}
