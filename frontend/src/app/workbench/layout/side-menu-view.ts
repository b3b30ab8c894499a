// The side menu beside the terminal area: the rail of panel buttons at the right edge, the pinned
// panels standing in the row beside the terminals, and the floating or expanded panel lying over
// the terminal area. Presses and focus outside the panels go back to the side menu's state.
import { NgComponentOutlet } from '@angular/common';
import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  Injector,
  Type,
  computed,
  effect,
  inject,
  input,
  signal,
} from '@angular/core';
import { KeybindService } from '../../actions/keybind.service.js';
import { ConfigService } from '../../config/config.service.js';
import { getAt } from '../../config/config-tree.js';
import { Icon } from '../../ground/icon.js';
import { OverlayLayer } from '../../ground/overlay-layer.js';
import { Tooltip } from '../../ground/tooltip.js';
import { PANEL_DRAG } from './panel-drag.js';
import {
  MIN_PANEL_WIDTH,
  OUTSIDE_PRESS_GRACE_MS,
  SideMenuItem,
  SideMenuService,
  besideRightEdge,
  panelDropTarget,
  panelRoom,
  resizedPanelWidth,
} from '../../ground/side-menu.js';

/** The rail button's tooltip: the label, " (pinned)" for a pinned panel. */
export function railTooltip(label: string, pinned: boolean): string {
  return pinned ? `${label} (pinned)` : label;
}

const measureCanvas = typeof document !== 'undefined' ? document.createElement('canvas') : null;

/** The width of one character of the terminal font. */
function characterWidth(family: unknown, size: unknown): number {
  const px = typeof size === 'number' && size > 0 ? size : 13;
  const ctx = measureCanvas?.getContext('2d');
  if (!ctx) return px * 0.6;
  ctx.font = `${px}px ${typeof family === 'string' && family ? family : 'monospace'}`;
  return ctx.measureText('M'.repeat(10)).width / 10;
}

@Component({
  selector: 'app-side-menu',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, Tooltip, NgComponentOutlet],
  host: {
    '[style.--panel-min-width]': "'280px'",
    '[style.--open-pinned-panels]': 'openPinnedCount()',
    '[class.empty]': 'menu.rail().length === 0',
  },
  template: `
    @for (item of orderedOpen(); track item.label) {
      @let floating = menu.floating() === item.label;
      @let expanded = menu.isExpanded(item.label);
      @if (!floating && expanded) {
        <div class="place" [style.width.px]="menu.panelWidthInPixels(item.label)"></div>
      }
      <aside class="panel" [attr.aria-label]="item.label" [attr.data-panel-label]="item.label" tabindex="-1"
        [class.floating]="floating" [class.expanded]="expanded" [class.standing]="!floating && !expanded"
        [class.covered]="!floating && !expanded && maximized() && !menu.keyboardInPinnedPanel()"
        [class.drop-before]="dropTarget()?.label === item.label && dropTarget()?.side === 'before'"
        [class.drop-after]="dropTarget()?.label === item.label && dropTarget()?.side === 'after'"
        [style.width.px]="expanded ? null : menu.panelWidthInPixels(item.label)">
        @if (!expanded) {
          <div class="resize" (pointerdown)="startResize($event, item, floating)"></div>
        }
        <header class="panel-header" (pointerdown)="headerPress($event, item, floating || expanded)">
          <span class="title">{{ item.label }}</span>
          <button type="button" class="pin" [attr.aria-label]="menu.isPinned(item.label) ? 'Unpin panel' : 'Pin panel'"
            [appTooltip]="menu.isPinned(item.label) ? 'Unpin panel' : 'Pin panel'" (click)="menu.togglePin(item.label)">
            <app-icon [name]="menu.isPinned(item.label) ? 'mdiPin' : 'mdiPinOff'" />
          </button>
          <button type="button" class="expand" [attr.aria-label]="expanded ? 'Restore panel' : 'Expand panel'"
            [appTooltip]="expanded ? 'Restore panel' : 'Expand panel'" (click)="toggleExpanding(item.label)">
            <app-icon [name]="expanded ? 'mdiArrowCollapse' : 'mdiArrowExpand'" />
          </button>
          <button type="button" class="close" aria-label="Close" appTooltip="Close" (click)="menu.close(item.label)">
            <app-icon name="mdiClose" />
          </button>
        </header>
        <div class="panel-body">
          @if (asComponent(item.component); as view) {
            <ng-container *ngComponentOutlet="view" />
          }
        </div>
      </aside>
    }
    @if (menu.beside(); as beside) {
      <div class="beside" [class.hidden]="dragging()" [style.right.px]="besideRight()">
        @if (asComponent(beside.view); as view) { <ng-container *ngComponentOutlet="view" /> }
      </div>
    }
    @if (menu.rail().length > 0) {
      <nav class="rail" aria-label="Side menu">
        @for (item of upper(); track item.label) {
          <button type="button" class="rail-button" [class.open]="menu.isOpen(item.label)" [attr.aria-label]="item.label"
            [attr.data-rail-label]="item.label"
            [appTooltip]="tooltip(item)" [appTooltipSecondary]="keyOf(item)" (click)="menu.toggle(item.label)">
            <app-icon [name]="item.icon || 'mdiAbTesting'" />
            @if (item.badgeColor) { <span class="dot" [style.background]="item.badgeColor"></span> }
          </button>
        }
        <div class="spacer"></div>
        @for (item of lower(); track item.label) {
          <button type="button" class="rail-button" [class.open]="menu.isOpen(item.label)" [attr.aria-label]="item.label"
            [attr.data-rail-label]="item.label"
            [appTooltip]="tooltip(item)" [appTooltipSecondary]="keyOf(item)" (click)="menu.toggle(item.label)">
            <app-icon [name]="item.icon || 'mdiAbTesting'" />
            @if (item.badgeColor) { <span class="dot" [style.background]="item.badgeColor"></span> }
          </button>
        }
      </nav>
    }`,
  styles: `
    :host { display: flex; flex-direction: row; flex: none; height: 100%; min-height: 0; }
    .panel { position: relative; display: flex; flex-direction: column; box-sizing: border-box; height: 100%; min-width: var(--panel-min-width);
      background: var(--background-color); border-left: 1px solid var(--frame-border-color); outline: none; }
    .panel.floating, .panel.expanded { position: absolute; top: 0; bottom: 0; z-index: 10; box-shadow: -4px 0 16px rgb(0 0 0 / 0.3); }
    .panel.floating { right: var(--side-menu-width, 0px); }
    .panel.expanded { left: 0; right: var(--side-menu-width, 0px); width: auto; }
    .panel.covered::after { content: ''; position: absolute; inset: 0; background: var(--background-color); opacity: 0.85; }
    .panel.drop-before { box-shadow: inset 3px 0 0 var(--highlight-color); }
    .panel.drop-after { box-shadow: inset -3px 0 0 var(--highlight-color); }
    .place { flex: none; height: 100%; }
    .resize { position: absolute; left: -3px; top: 0; bottom: 0; width: 6px; cursor: ew-resize; z-index: 1; }
    .panel-header { display: flex; align-items: center; gap: 2px; padding: 4px 4px 4px 10px; user-select: none; }
    .title { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; font-weight: bold; }
    .panel-header button, .rail-button { position: relative; background: none; border: none; color: inherit; cursor: pointer;
      border-radius: 4px; display: flex; align-items: center; justify-content: center; }
    .panel-header button { width: 24px; height: 24px; font-size: 16px; }
    .panel-header button:hover, .rail-button:hover { background: var(--hover-background); }
    .panel-body { flex: 1; min-height: 0; overflow: auto; }
    .rail { display: flex; flex-direction: column; align-items: center; gap: 2px; padding: 4px 2px; width: 36px; box-sizing: border-box;
      border-left: 1px solid var(--frame-border-color); }
    .rail-button { width: 30px; height: 30px; font-size: 18px; opacity: 0.75; }
    .rail-button.open { opacity: 1; background: var(--selected-background); }
    .dot { position: absolute; right: 4px; top: 4px; width: 7px; height: 7px; border-radius: 50%; }
    .spacer { flex: 1; }
    .beside { position: absolute; top: 0; bottom: 0; z-index: 11; }
    .beside.hidden { visibility: hidden; }`,
})
export class SideMenuView {
  readonly menu = inject(SideMenuService);
  // The window's drag state, taken at the first press (a test page may show the menu without one).
  private readonly injector = inject(Injector);
  private readonly keys = inject(KeybindService);
  private readonly config = inject(ConfigService);
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef);
  private readonly overlays = inject(OverlayLayer);

  /** A pane of the active tab is maximized. */
  readonly maximized = input(false);

  readonly dragging = signal(false);
  readonly dropTarget = signal<{ label: string; side: 'before' | 'after' } | null>(null);
  private readonly layoutTick = signal(0);
  private openedAt = 0;

  readonly upper = computed(() => this.menu.rail().filter((i) => !i.bottom));
  readonly lower = computed(() => this.menu.rail().filter((i) => i.bottom));
  readonly orderedOpen = computed(() => {
    const open = this.menu.openPanels();
    return this.menu
      .panelOrder()
      .map((l) => open.find((i) => i.label === l))
      .filter((i): i is SideMenuItem => !!i);
  });
  readonly openPinnedCount = computed(
    () => this.menu.openPanels().filter((i) => this.menu.floating() !== i.label).length,
  );
  readonly besideRight = computed(() => {
    this.layoutTick();
    const beside = this.menu.beside();
    const hostEl = this.host.nativeElement;
    const panel = beside && hostEl.querySelector<HTMLElement>(`aside[data-panel-label="${CSS.escape(beside.label)}"]`);
    const container = hostEl.offsetParent as HTMLElement | null;
    if (!panel || !container) return 0;
    const c = container.getBoundingClientRect();
    const p = panel.getBoundingClientRect();
    const hostRect = hostEl.getBoundingClientRect();
    return hostRect.right - besideRightEdge(p.left, p.right, c.left);
  });

  constructor() {
    const hostEl = this.host.nativeElement;
    const resize = new ResizeObserver(() => {
      hostEl.style.setProperty('--side-menu-width', `${hostEl.offsetWidth - this.floatingWidth()}px`);
      this.layoutTick.update((n) => n + 1);
    });
    resize.observe(hostEl);
    effect(() => {
      if (this.menu.openPanels().length > 0) this.openedAt = performance.now();
    });
    const press = (e: PointerEvent) => this.outsidePress(e);
    const focus = (e: FocusEvent) => this.focusMoved(e);
    document.addEventListener('pointerdown', press, true);
    document.addEventListener('focusin', focus, true);
    inject(DestroyRef).onDestroy(() => {
      resize.disconnect();
      document.removeEventListener('pointerdown', press, true);
      document.removeEventListener('focusin', focus, true);
    });
  }

  tooltip(item: SideMenuItem): string {
    return railTooltip(item.label, this.menu.isPinned(item.label));
  }

  keyOf(item: SideMenuItem): string {
    return item.actionName ? this.keys.keybindingLabel(item.actionName) : '';
  }

  asComponent(value: unknown): Type<unknown> | null {
    return typeof value === 'function' ? (value as Type<unknown>) : null;
  }

  toggleExpanding(label: string): void {
    this.menu.toggleExpanding(label);
    if (this.menu.isExpanding(label)) this.menu.open(label, true);
  }

  startResize(e: PointerEvent, item: SideMenuItem, floating: boolean): void {
    if (e.button !== 0) return;
    e.preventDefault();
    const el = e.target as HTMLElement;
    el.setPointerCapture?.(e.pointerId);
    const startX = e.clientX;
    const startWidth = this.menu.panelWidthInPixels(item.label);
    const room = floating ? null : this.room();
    const move = (m: PointerEvent) =>
      this.menu.setPanelWidthInPixels(
        item.label,
        Math.max(MIN_PANEL_WIDTH, resizedPanelWidth(startWidth, startX - m.clientX, room)),
      );
    const up = () => {
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
      el.removeEventListener('pointercancel', up);
    };
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', up);
  }

  /**
   * A left press on a standing panel's header (not on a button) drags it among the others, with the
   * window's pointer tracker: past its 4 px square the panel aims at the standing panels, and a left
   * release over one places it there.
   */
  headerPress(e: PointerEvent, item: SideMenuItem, lying: boolean): void {
    if (e.button !== 0 || lying || (e.target as HTMLElement).closest('button')) return;
    const drag = this.injector.get(PANEL_DRAG);
    const index = this.standingPanels().findIndex((p) => p.label === item.label);
    const move = (m: MouseEvent) => {
      if (drag.dragged?.kind !== 'panel') return;
      this.dragging.set(true);
      const target = panelDropTarget(m.clientX, this.standingPanels(), index);
      this.dropTarget.set(target);
      drag.aim(target ? { kind: 'panel', label: target.label, side: target.side } : undefined);
    };
    // Heard after the tracker's own release (it listens on the window), whichever button ends it.
    const finish = () => {
      document.removeEventListener('mousemove', move, true);
      document.removeEventListener('mouseup', finish, true);
      this.dragging.set(false);
      this.dropTarget.set(null);
    };
    document.addEventListener('mousemove', move, true);
    document.addEventListener('mouseup', finish, true);
    drag.start(e, { kind: 'panel', label: item.label });
  }

  private standingPanels(): { label: string; left: number; width: number }[] {
    return Array.from(this.host.nativeElement.querySelectorAll<HTMLElement>('aside.standing'))
      .map((el) => {
        const r = el.getBoundingClientRect();
        return { label: el.dataset['panelLabel'] ?? '', left: r.left, width: r.width };
      })
      .sort((a, b) => a.left - b.left);
  }

  private floatingWidth(): number {
    const floating = this.host.nativeElement.querySelector<HTMLElement>('aside.floating, aside.expanded');
    return floating && getComputedStyle(floating).position === 'static' ? floating.offsetWidth : 0;
  }

  // The room beside the terminals: the terminal area less 80 columns of the terminal font.
  private room(): number {
    const hostEl = this.host.nativeElement;
    const container = hostEl.parentElement;
    const area = (container?.clientWidth ?? 0) - hostEl.offsetWidth;
    let config: unknown = null;
    try {
      config = this.config.config;
    } catch {
      config = null;
    }
    return panelRoom(area, characterWidth(getAt(config, ['font', 'family']), getAt(config, ['font', 'size'])));
  }

  private outside(target: EventTarget | null): { skip: boolean; label: string | null } {
    const el = target instanceof Element ? target : null;
    if (!el) return { skip: false, label: null };
    if (el.closest('.rail') && this.host.nativeElement.contains(el)) return { skip: true, label: null };
    if (this.overlays.container.contains(el)) return { skip: true, label: null };
    const aside = el.closest<HTMLElement>('aside[data-panel-label]');
    const beside = el.closest('.beside');
    if (beside) return { skip: false, label: this.menu.beside()?.label ?? null };
    return {
      skip: false,
      label: aside && this.host.nativeElement.contains(aside) ? (aside.dataset['panelLabel'] ?? null) : null,
    };
  }

  private outsidePress(e: PointerEvent): void {
    if (this.menu.openPanels().length === 0) return;
    if (performance.now() - this.openedAt < OUTSIDE_PRESS_GRACE_MS) return;
    const where = this.outside(e.target);
    if (!where.skip) this.menu.pointerDown(where.label);
  }

  private focusMoved(e: FocusEvent): void {
    if (this.menu.openPanels().length === 0) return;
    const where = this.outside(e.target);
    if (!where.skip) this.menu.keyboardMovedTo(where.label);
  }
}
