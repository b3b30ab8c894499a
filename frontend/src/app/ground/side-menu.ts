// The side menu's state: the rail's items, which panels are open (pinned beside the terminals or
// one floating over them), which has the keyboard, their widths, expansion and dragged order. The
// view draws it; the panel store keeps the lasting parts across starts.
import { Signal, computed, signal } from '@angular/core';
import { Observable, Subject } from 'rxjs';
import type { AppBus, BusMessage } from './app-bus.js';

export const DEFAULT_PANEL_WIDTH = 360;
export const MIN_PANEL_WIDTH = 280;
export const DISMISS_LISTENER_ID = 'side-menu.dismiss';
export const OUTSIDE_PRESS_GRACE_MS = 10;
export const BESIDE_ROOM_PX = 400;

export const SIDE_MENU_VIEW_OPENED = 'SideMenuViewOpened';
export const SIDE_MENU_VIEW_FOCUSED = 'SideMenuViewFocused';
export const SIDE_MENU_VIEW_BLURRED = 'SideMenuViewBlurred';
export const SIDE_MENU_VIEW_CLOSED = 'SideMenuViewClosed';
export const FOCUS_ACTIVE_TERMINAL = 'FocusActiveTerminal';

type LabelMessage<T extends string> = BusMessage<T, { label: string }> & { payload: { label: string } };

declare module './app-bus.js' {
  interface BusMessages {
    SideMenuViewOpened: LabelMessage<'SideMenuViewOpened'>;
    SideMenuViewFocused: LabelMessage<'SideMenuViewFocused'>;
    SideMenuViewBlurred: LabelMessage<'SideMenuViewBlurred'>;
    SideMenuViewClosed: LabelMessage<'SideMenuViewClosed'>;
  }
}

export interface SideMenuItem {
  /** Unique; names the panel everywhere. */
  label: string;
  icon?: string;
  /** Stands in the rail's lower group. */
  bottom?: boolean;
  order?: number;
  defaultPanelWidthInPixels?: number;
  actionName?: string;
  /** The panel's view; absent until it has loaded. */
  component?: unknown;
  badgeColor?: string;
}

export interface BesideView {
  label: string;
  view: unknown;
}

export interface SideMenuDeps {
  bus: Pick<AppBus, 'publish'>;
  keys: {
    registerListener(id: string, keys: readonly string[], handler: (event: KeyboardEvent) => void): void;
    unregisterListener(id: string): void;
  };
  /** Moves the keyboard into the panel (its autofocus element, else the panel itself). */
  focusPanel?(label: string): void;
}

/** What the panel store keeps. */
export interface LastingPanelState {
  pinned: readonly string[];
  expanding: readonly string[];
  widths: ReadonlyMap<string, number>;
  order: readonly string[];
  open: readonly string[];
}

function byOrder(a: SideMenuItem, b: SideMenuItem): number {
  return (a.order ?? 0) - (b.order ?? 0);
}

export class SideMenuService {
  private readonly itemList = signal<readonly SideMenuItem[]>([]);
  private readonly openPinned = signal<ReadonlySet<string>>(new Set());
  private readonly floatingLabel = signal<string | null>(null);
  private readonly focusedLabel = signal<string | null>(null);
  private readonly pinnedLabels = signal<ReadonlySet<string>>(new Set());
  private readonly expandingLabels = signal<ReadonlySet<string>>(new Set());
  private readonly widths = signal<ReadonlyMap<string, number>>(new Map());
  private readonly draggedOrder = signal<readonly string[]>([]);
  private readonly toReopen = signal<ReadonlySet<string>>(new Set());
  private readonly besideView = signal<BesideView | null>(null);
  private readonly keepers = signal(0);
  private readonly changed = new Subject<void>();

  /** After every operation that changed anything. */
  readonly changed$: Observable<void> = this.changed.asObservable();

  readonly items: Signal<readonly SideMenuItem[]> = this.itemList.asReadonly();
  readonly floating: Signal<string | null> = this.floatingLabel.asReadonly();
  readonly focused: Signal<string | null> = this.focusedLabel.asReadonly();
  readonly beside: Signal<BesideView | null> = this.besideView.asReadonly();

  /** The upper group by order, then the lower group by order. */
  readonly rail = computed(() => {
    const items = this.itemList();
    return [...items.filter((i) => !i.bottom).sort(byOrder), ...items.filter((i) => i.bottom).sort(byOrder)];
  });
  readonly openPanels = computed(() =>
    this.rail().filter((i) => this.openPinned().has(i.label) || this.floatingLabel() === i.label),
  );
  readonly panelOrder = computed(() => {
    const dragged = this.draggedOrder();
    return [
      ...dragged,
      ...this.rail()
        .map((i) => i.label)
        .filter((l) => !dragged.includes(l)),
    ];
  });
  readonly keyboardInPinnedPanel = computed(
    () => this.focusedLabel() !== null && this.focusedLabel() !== this.floatingLabel(),
  );
  readonly pinnedPanelOpen = computed(() => this.openPinned().size > 0);
  readonly labelsToBringBack = computed(() => new Set([...this.openPinned(), ...this.toReopen()]));

  constructor(private readonly deps: SideMenuDeps) {}

  // ---- items

  addMenuItem(item: SideMenuItem): void {
    const items = this.itemList();
    const at = items.findIndex((i) => i.label === item.label);
    this.itemList.set(at < 0 ? [...items, item] : items.map((i, n) => (n === at ? { ...i, ...item } : i)));
    this.reopenDue();
    this.changed.next();
  }

  resolveComponent(label: string, component: unknown): void {
    this.patchItem(label, { component });
  }

  updateBadgeColor(label: string, badgeColor: string | undefined): void {
    this.patchItem(label, { badgeColor });
  }

  removeMenuItem(label: string): void {
    this.itemList.set(this.itemList().filter((i) => i.label !== label));
    this.changed.next();
  }

  item(label: string): SideMenuItem | undefined {
    return this.itemList().find((i) => i.label === label);
  }

  // ---- queries

  isOpen(label: string): boolean {
    return this.openPinned().has(label) || this.floatingLabel() === label;
  }

  isPinned(label: string): boolean {
    return this.pinnedLabels().has(label);
  }

  isExpanding(label: string): boolean {
    return this.expandingLabels().has(label);
  }

  isExpanded(label: string): boolean {
    return this.isExpanding(label) && this.focusedLabel() === label;
  }

  panelWidthInPixels(label: string): number {
    return this.widths().get(label) ?? this.item(label)?.defaultPanelWidthInPixels ?? DEFAULT_PANEL_WIDTH;
  }

  keepsKeyboardInPanel(): boolean {
    return this.keepers() > 0 && this.focusedLabel() !== null;
  }

  lastingState(): LastingPanelState {
    return {
      pinned: [...this.pinnedLabels()],
      expanding: [...this.expandingLabels()],
      widths: new Map(this.widths()),
      order: [...this.draggedOrder()],
      open: [...this.labelsToBringBack()],
    };
  }

  // ---- operations

  open(label: string, takeKeyboard = true): void {
    if (!this.item(label)) return;
    if (!this.isOpen(label)) {
      if (this.isPinned(label)) {
        this.openPinned.set(new Set([...this.openPinned(), label]));
      } else {
        const other = this.floatingLabel();
        if (other !== null && other !== label) this.hide(other);
        this.floatingLabel.set(label);
      }
      this.publish(SIDE_MENU_VIEW_OPENED, label);
    }
    if (takeKeyboard) this.focus(label);
    this.changed.next();
  }

  toggle(label: string): void {
    if (this.focusedLabel() === label) this.dismiss(label);
    else this.open(label, true);
  }

  close(label: string): void {
    if (!this.isOpen(label)) return;
    this.hide(label);
    if (!this.keepsKeyboardInPanel()) this.deps.bus.publish({ type: FOCUS_ACTIVE_TERMINAL });
    this.changed.next();
  }

  dismiss(label: string): void {
    if (this.floatingLabel() === label) {
      this.close(label);
    } else if (this.openPinned().has(label) && this.focusedLabel() === label) {
      this.blur(label);
      this.deps.bus.publish({ type: FOCUS_ACTIVE_TERMINAL });
      this.changed.next();
    }
  }

  togglePin(label: string): void {
    if (this.isPinned(label)) {
      this.pinnedLabels.set(without(this.pinnedLabels(), label));
      if (this.openPinned().has(label)) {
        this.openPinned.set(without(this.openPinned(), label));
        const other = this.floatingLabel();
        if (other !== null && other !== label) this.hide(other);
        this.floatingLabel.set(label);
      }
    } else {
      this.pinnedLabels.set(new Set([...this.pinnedLabels(), label]));
      if (this.floatingLabel() === label) {
        this.floatingLabel.set(null);
        this.openPinned.set(new Set([...this.openPinned(), label]));
      }
    }
    this.changed.next();
  }

  toggleExpanding(label: string): void {
    const set = this.expandingLabels();
    this.expandingLabels.set(set.has(label) ? without(set, label) : new Set([...set, label]));
    this.changed.next();
  }

  placePanel(label: string, target: string, side: 'before' | 'after'): void {
    const order = this.panelOrder().filter((l) => l !== label);
    const at = order.indexOf(target);
    if (at < 0) return;
    order.splice(side === 'before' ? at : at + 1, 0, label);
    this.draggedOrder.set(order);
    this.changed.next();
  }

  showBeside(label: string, view: unknown): void {
    if (view !== null && view !== undefined) {
      if (!this.isOpen(label)) return;
      if (this.focusedLabel() !== label) this.focus(label);
      this.besideView.set({ label, view });
    } else if (this.focusedLabel() === label) {
      this.besideView.set(null);
    }
    this.changed.next();
  }

  setPanelWidthInPixels(label: string, pixels: number): void {
    const width = Math.max(MIN_PANEL_WIDTH, Math.round(pixels));
    if (this.widths().get(label) === width) return;
    this.widths.set(new Map(this.widths()).set(label, width));
    this.changed.next();
  }

  /** A press inside a panel gives it the keyboard; one elsewhere dismisses the floating and the focused panel. */
  pointerDown(label: string | null): void {
    if (label !== null) {
      if (this.isOpen(label) && this.focusedLabel() !== label) this.open(label, true);
      return;
    }
    const floating = this.floatingLabel();
    if (floating !== null) this.dismiss(floating);
    const focused = this.focusedLabel();
    if (focused !== null) this.dismiss(focused);
  }

  /** The keyboard went into a panel, or out of all of them (it is elsewhere already). */
  keyboardMovedTo(label: string | null): void {
    if (label !== null) {
      if (this.isOpen(label) && this.focusedLabel() !== label) this.focus(label, false);
    } else {
      const floating = this.floatingLabel();
      if (floating !== null) this.hide(floating);
      const focused = this.focusedLabel();
      if (focused !== null) this.blur(focused);
    }
    this.changed.next();
  }

  /** While held, the terminals leave the keyboard to the focused panel. */
  keepKeyboardInPanel(): () => void {
    this.keepers.set(this.keepers() + 1);
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.keepers.set(this.keepers() - 1);
    };
  }

  // ---- restore at start

  restorePinnedLabels(labels: readonly string[]): void {
    this.pinnedLabels.set(new Set(labels));
    const floating = this.floatingLabel();
    if (floating !== null && this.isPinned(floating)) {
      this.floatingLabel.set(null);
      this.openPinned.set(new Set([...this.openPinned(), floating]));
    }
    this.changed.next();
  }

  restoreExpandingLabels(labels: readonly string[]): void {
    this.expandingLabels.set(new Set(labels));
    this.changed.next();
  }

  setPanelWidths(widths: ReadonlyMap<string, number>): void {
    const raised = new Map<string, number>();
    for (const [label, px] of widths) raised.set(label, Math.max(MIN_PANEL_WIDTH, Math.round(px)));
    this.widths.set(raised);
    this.changed.next();
  }

  restoreOrder(labels: readonly string[]): void {
    this.draggedOrder.set([...labels]);
    this.changed.next();
  }

  /** Only pinned panels come back; a panel that floated is never reopened. */
  reopen(labels: readonly string[]): void {
    this.toReopen.set(new Set([...this.toReopen(), ...labels.filter((l) => this.isPinned(l))]));
    this.reopenDue();
    this.changed.next();
  }

  // ---- inner steps

  private focus(label: string, moveKeyboard = true): void {
    const current = this.focusedLabel();
    if (current !== null && current !== label) this.blur(current);
    const floating = this.floatingLabel();
    if (floating !== null && floating !== label) this.hide(floating);
    if (current !== label) {
      this.focusedLabel.set(label);
      this.deps.keys.registerListener(DISMISS_LISTENER_ID, ['Escape'], () => this.dismiss(label));
      this.publish(SIDE_MENU_VIEW_FOCUSED, label);
    }
    if (moveKeyboard) this.deps.focusPanel?.(label);
  }

  private blur(label: string): void {
    if (this.focusedLabel() !== label) return;
    this.focusedLabel.set(null);
    if (this.isPinned(label)) this.expandingLabels.set(without(this.expandingLabels(), label));
    this.besideView.set(null);
    this.deps.keys.unregisterListener(DISMISS_LISTENER_ID);
    this.publish(SIDE_MENU_VIEW_BLURRED, label);
  }

  // Takes an open panel off the screen without sending the keyboard anywhere.
  private hide(label: string): void {
    if (!this.isOpen(label)) return;
    this.blur(label);
    if (this.floatingLabel() === label) this.floatingLabel.set(null);
    this.openPinned.set(without(this.openPinned(), label));
    this.publish(SIDE_MENU_VIEW_CLOSED, label);
  }

  private reopenDue(): void {
    for (const label of this.toReopen()) {
      if (!this.item(label) || !this.isPinned(label)) continue;
      this.toReopen.set(without(this.toReopen(), label));
      this.open(label, false);
    }
  }

  private patchItem(label: string, patch: Partial<SideMenuItem>): void {
    if (!this.item(label)) return;
    this.itemList.set(this.itemList().map((i) => (i.label === label ? { ...i, ...patch } : i)));
    this.changed.next();
  }

  private publish(
    type:
      | typeof SIDE_MENU_VIEW_OPENED
      | typeof SIDE_MENU_VIEW_FOCUSED
      | typeof SIDE_MENU_VIEW_BLURRED
      | typeof SIDE_MENU_VIEW_CLOSED,
    label: string,
  ): void {
    this.deps.bus.publish({ type, payload: { label } });
  }
}

function without(set: ReadonlySet<string>, label: string): ReadonlySet<string> {
  const next = new Set(set);
  next.delete(label);
  return next;
}

/** Where a dragged panel would land: before or after a standing panel, or nowhere. */
export function panelDropTarget(
  x: number,
  standing: readonly { label: string; left: number; width: number }[],
  draggedIndex: number,
): { label: string; side: 'before' | 'after' } | null {
  if (standing.length === 0 || x < standing[0].left - 24) return null;
  const n = standing.filter((p) => p.left + p.width / 2 < x).length;
  if (n === draggedIndex || n === draggedIndex + 1) return null;
  return n === standing.length
    ? { label: standing[n - 1].label, side: 'after' }
    : { label: standing[n].label, side: 'before' };
}

/** The width while resizing: the pointer's travel to the left, at most the room beside the terminals. */
export function resizedPanelWidth(startWidth: number, travelLeft: number, room: number | null): number {
  const width = startWidth + travelLeft;
  return room === null ? width : Math.min(width, startWidth + Math.max(room, 0));
}

/** The room a panel may take: the terminal area less 80 columns of the terminal font. */
export function panelRoom(terminalAreaWidth: number, characterWidth: number): number {
  return terminalAreaWidth - 80 * characterWidth;
}

/** The beside view's right edge: the panel's left edge, or its right edge when there is no room on the left. */
export function besideRightEdge(panelLeft: number, panelRight: number, workbenchLeft: number): number {
  return panelLeft - workbenchLeft < BESIDE_ROOM_PX ? panelRight : panelLeft;
}
