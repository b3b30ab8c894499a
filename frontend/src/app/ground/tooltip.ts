// Tooltips: shown 800 ms after the pointer came onto the element (or 150 ms after `tooltipVisible`
// turns true), below the element or above it at the window's bottom, never catching the pointer.
import { Directive, ElementRef, OnDestroy, effect, inject, input } from '@angular/core';
import { OverlayLayer } from './overlay-layer.js';
import { placeTooltip } from './placement.js';

export const TOOLTIP_DELAY_MS = 800;
export const DRIVEN_TOOLTIP_DELAY_MS = 150;

@Directive({
  selector: '[appTooltip]',
  host: {
    '(pointerenter)': 'enter()',
    '(pointerleave)': 'hide()',
    '(pointerdown)': 'hide()',
  },
})
export class Tooltip implements OnDestroy {
  readonly text = input<string | null | undefined>('', { alias: 'appTooltip' });
  readonly appTooltipSecondary = input<string | null | undefined>(null);
  readonly tooltipVisible = input<boolean | null | undefined>(undefined);
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef);
  private readonly layer = inject(OverlayLayer);
  private timer: ReturnType<typeof setTimeout> | null = null;
  private box: HTMLElement | null = null;
  private takeAway: (() => void) | null = null;
  private readonly watchPointer = (e: PointerEvent) => {
    const el = document.elementFromPoint(e.clientX, e.clientY);
    if (!el || !this.host.nativeElement.contains(el)) this.hide();
  };

  constructor() {
    effect(() => {
      const visible = this.tooltipVisible();
      if (visible === undefined || visible === null) return;
      this.cancel();
      if (visible) this.timer = setTimeout(() => this.show(), DRIVEN_TOOLTIP_DELAY_MS);
      else this.remove();
    });
  }

  private get driven(): boolean {
    const v = this.tooltipVisible();
    return v !== undefined && v !== null;
  }

  enter(): void {
    if (this.box || this.driven) return;
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.host.nativeElement.matches(':hover')) this.show();
    }, TOOLTIP_DELAY_MS);
  }

  hide(): void {
    if (this.driven) return;
    this.cancel();
    this.remove();
  }

  private cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private show(): void {
    this.timer = null;
    const text = this.text() ?? '';
    if (text === '' || !this.host.nativeElement.isConnected) return;
    this.remove();
    const box = document.createElement('div');
    box.className = 'tooltip';
    box.setAttribute('role', 'tooltip');
    box.textContent = text;
    const secondary = this.appTooltipSecondary();
    if (secondary) {
      const span = document.createElement('span');
      span.className = 'tooltip-secondary';
      span.textContent = secondary;
      box.appendChild(span);
    }
    this.takeAway = this.layer.attachElement(box);
    const rect = this.host.nativeElement.getBoundingClientRect();
    const placed = placeTooltip(
      { left: rect.left, top: rect.top, width: rect.width, height: rect.height },
      { width: box.offsetWidth, height: box.offsetHeight },
      { width: window.innerWidth, height: window.innerHeight },
    );
    box.style.left = `${placed.left}px`;
    box.style.top = `${placed.top}px`;
    box.classList.toggle('above', placed.above);
    box.classList.add('shown');
    this.box = box;
    if (!this.driven) document.addEventListener('pointermove', this.watchPointer, true);
  }

  private remove(): void {
    document.removeEventListener('pointermove', this.watchPointer, true);
    this.takeAway?.();
    this.takeAway = null;
    this.box?.remove();
    this.box = null;
  }

  ngOnDestroy(): void {
    this.cancel();
    this.remove();
  }
}
