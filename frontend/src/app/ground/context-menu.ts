// Context menus: one open menu per window, placed by our own arithmetic and closed by a press
// outside, Escape, a window resize or a chosen item.
import { NgTemplateOutlet } from '@angular/common';
import {
  ChangeDetectionStrategy,
  Component,
  ComponentRef,
  ElementRef,
  Injectable,
  TemplateRef,
  inject,
  input,
  signal,
} from '@angular/core';
import { Icon } from './icon.js';
import { LetterBadge, LetterBadgeInfo } from './badges.js';
import { OverlayLayer } from './overlay-layer.js';
import { placeMenu } from './placement.js';
import { ToggleSwitch } from './toggles.js';

interface ItemBase {
  action?: (item: ContextMenuItem) => void;
  closeOnSelect?: boolean;
}

export interface SeparatorItem extends ItemBase {
  type: 'separator';
}
export interface CustomItem extends ItemBase {
  type: 'custom';
  data?: unknown;
}
export interface HeaderItem extends ItemBase {
  type: 'header';
  label: string;
}
export interface ToggleItem extends ItemBase {
  type: 'toggle';
  label: string;
  toggled: boolean;
  disabled?: boolean;
}
export interface PlainItem extends ItemBase {
  type?: 'item';
  label: string;
  badge?: LetterBadgeInfo;
  color?: string;
  keybinding?: string;
  checked?: boolean;
  dimmed?: boolean;
  disabled?: boolean;
}

export type ContextMenuItem = SeparatorItem | CustomItem | HeaderItem | ToggleItem | PlainItem;

export interface ContextMenuInputs {
  items: readonly ContextMenuItem[];
  maxHeight?: number;
  customItemTemplate?: TemplateRef<{ $implicit: ContextMenuItem }>;
}

export interface OpenAtElementOptions {
  horizontalAlign?: 'left' | 'right';
  toggle?: boolean;
}

@Injectable({ providedIn: 'root' })
export class ContextMenuService {
  private readonly layer = inject(OverlayLayer);
  private current: { ref: ComponentRef<ContextMenu>; toggleElement: Element | null; dispose: () => void } | null = null;
  private readonly openState = signal(false);

  openAtPoint(at: MouseEvent | { x: number; y: number }, inputs: ContextMenuInputs): void {
    const point = 'clientX' in at ? { x: at.clientX, y: at.clientY } : { x: at.x, y: at.y };
    if ('preventDefault' in at) at.preventDefault();
    this.show(point, 'left', inputs, null, 'timeStamp' in at ? at : null);
  }

  openAtElement(element: Element, inputs: ContextMenuInputs, options: OpenAtElementOptions = {}): void {
    if (options.toggle && this.current && this.current.toggleElement === element) {
      this.close();
      return;
    }
    const rect = element.getBoundingClientRect();
    const align = options.horizontalAlign ?? 'left';
    const point = { x: align === 'right' ? rect.right : rect.left, y: rect.bottom };
    this.show(point, align, inputs, options.toggle ? element : null, null);
  }

  /** Whether a menu is open (the key bindings stay quiet then). */
  isOpen(): boolean {
    return this.openState();
  }

  close(): void {
    const open = this.current;
    if (!open) return;
    this.current = null;
    this.openState.set(false);
    open.dispose();
    this.layer.detach(open.ref);
  }

  private show(
    point: { x: number; y: number },
    align: 'left' | 'right',
    inputs: ContextMenuInputs,
    toggleElement: Element | null,
    opening: Event | null,
  ): void {
    this.close();
    const ref = this.layer.attach(ContextMenu);
    ref.setInput('items', inputs.items);
    ref.setInput('maxHeight', inputs.maxHeight);
    ref.setInput('customItemTemplate', inputs.customItemTemplate ?? null);
    ref.setInput('close', () => this.close());
    ref.changeDetectorRef.detectChanges();
    const el = ref.location.nativeElement as HTMLElement;

    const press = (e: Event) => {
      if (e === opening) return;
      const target = e.target as Node | null;
      if (target && el.contains(target)) return;
      if (target && toggleElement && toggleElement.contains(target)) return;
      this.close();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      this.close();
    };
    const resize = () => this.close();
    document.addEventListener('pointerdown', press, true);
    document.addEventListener('keydown', key, true);
    window.addEventListener('resize', resize);
    this.current = {
      ref,
      toggleElement,
      dispose: () => {
        document.removeEventListener('pointerdown', press, true);
        document.removeEventListener('keydown', key, true);
        window.removeEventListener('resize', resize);
      },
    };
    this.openState.set(true);

    // Hidden until laid out, then placed and shown.
    const panel = el.querySelector<HTMLElement>('.menu')!;
    const size = { width: panel.offsetWidth, height: Math.max(panel.offsetHeight, panel.scrollHeight) };
    const placed = placeMenu(
      point,
      size,
      { width: window.innerWidth, height: window.innerHeight },
      align,
      inputs.maxHeight,
    );
    panel.style.left = `${placed.left}px`;
    panel.style.top = `${placed.top}px`;
    panel.style.maxHeight = `${placed.maxHeight}px`;
    if (placed.width !== null) panel.style.width = `${placed.width}px`;
    panel.style.visibility = 'visible';
  }
}

@Component({
  selector: 'app-context-menu',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, LetterBadge, NgTemplateOutlet, ToggleSwitch],
  template: `
    <div class="menu base-overlay" role="menu" data-held-surface (contextmenu)="$event.preventDefault()">
      @for (item of items(); track $index) {
        @switch (item.type) {
          @case ('separator') { <div class="separator" role="separator"></div> }
          @case ('header') { <div class="header">{{ asHeader(item).label }}</div> }
          @case ('custom') {
            @if (customItemTemplate(); as t) {
              <ng-container *ngTemplateOutlet="t; context: { $implicit: item }" />
            }
          }
          @case ('toggle') {
            <button type="button" class="item" role="menuitemcheckbox" [attr.aria-checked]="asToggle(item).toggled"
              [disabled]="asToggle(item).disabled" (click)="choose(item)">
              <span class="label">{{ asToggle(item).label }}</span>
              <span class="state">{{ asToggle(item).toggled ? 'On' : 'Off' }}</span>
              <app-toggle-switch [checked]="asToggle(item).toggled" />
            </button>
          }
          @default {
            <button type="button" class="item" role="menuitem" [disabled]="asPlain(item).disabled"
              [class.dimmed]="asPlain(item).dimmed" [style.color]="asPlain(item).color ? 'var(--color-' + asPlain(item).color + ')' : null"
              (click)="choose(item)">
              @if (asPlain(item).checked !== undefined) {
                <span class="check">@if (asPlain(item).checked) { <app-icon name="mdiCheck" /> }</span>
              }
              @if (asPlain(item).badge; as badge) { <app-letter-badge [badge]="badge" /> }
              <span class="label">{{ asPlain(item).label }}</span>
              @if (asPlain(item).keybinding) { <span class="keybinding">{{ asPlain(item).keybinding }}</span> }
            </button>
          }
        }
      }
    </div>`,
  styles: `
    .menu {
      position: fixed; left: 0; top: 0; visibility: hidden; pointer-events: auto; overflow: auto;
      min-width: 180px; max-width: 360px; box-sizing: border-box; animation: menu-in 100ms ease-out;
    }
    @keyframes menu-in { from { opacity: 0; transform: translateY(-4px); } to { opacity: 1; transform: none; } }
    @media (prefers-reduced-motion: reduce) { .menu { animation: none; } }
    .item {
      display: flex; align-items: center; gap: 8px; width: 100%; box-sizing: border-box; padding: 8px 10px;
      border: none; border-radius: 4px; background: transparent; color: inherit; font: inherit; text-align: left;
      cursor: pointer; white-space: nowrap;
    }
    .item:hover:not(:disabled) { background: var(--hover-background); }
    .item:disabled { opacity: 0.3; cursor: default; }
    .item.dimmed { opacity: 0.6; }
    .label { flex: 1; overflow: hidden; text-overflow: ellipsis; }
    .keybinding { margin-left: 16px; }
    .check { display: inline-flex; width: 1em; }
    .state { opacity: 0.6; font-size: 0.85em; }
    .header { padding: 6px 10px 2px; font-size: 0.8em; opacity: 0.6; }
    .separator { height: 1px; margin: 4px 6px; background: var(--frame-border-color); }`,
})
export class ContextMenu {
  readonly items = input<readonly ContextMenuItem[]>([]);
  readonly close = input<() => void>(() => undefined);
  readonly maxHeight = input<number | undefined>(undefined);
  readonly customItemTemplate = input<TemplateRef<{ $implicit: ContextMenuItem }> | null>(null);
  readonly element = inject<ElementRef<HTMLElement>>(ElementRef);

  asHeader(item: ContextMenuItem): HeaderItem {
    return item as HeaderItem;
  }
  asToggle(item: ContextMenuItem): ToggleItem {
    return item as ToggleItem;
  }
  asPlain(item: ContextMenuItem): PlainItem {
    return item as PlainItem;
  }

  choose(item: ContextMenuItem): void {
    if ((item as PlainItem).disabled) return;
    item.action?.(item);
    if (item.closeOnSelect !== false) this.close()();
  }
}
