// The toast: one pill 12 px from the window's right and bottom edges. Closed it is a 44 px square
// with the type's glyph; open it grows to the right into the header, the body and the buttons.
// Its size and offsets are springs stepped on every animation frame; with reduced motion they jump.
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
import { toSignal } from '@angular/core/rxjs-interop';
import { AppBus } from '../../ground/app-bus.js';
import { NotificationGlyph } from '../../ground/notification-glyph.js';
import { OPEN_NOTIFICATION_TARGET } from './channels.js';
import {
  CLOSED_SIZE,
  CLOSE_WIDTH_KICK,
  ENTRY_DISTANCE,
  OPEN_WIDTH_KICK,
  POP_SPRING,
  SPRINGS,
  SWAP_SPRING,
  Spring,
  advanceSprings,
  cssLinearEasing,
  entryLook,
  jumpToTargets,
  openSize,
  reaction,
  reveal,
  spring,
  springDuration,
  springEasing,
  squashAndStretch,
} from './toast-motion.js';
import { ToastController, ToastState } from './toast-state.js';

export const REACTION_DELAY_MS = 200;

function prefersReducedMotion(): boolean {
  return globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
}

@Component({
  selector: 'app-notification-toast',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NotificationGlyph],
  host: {
    '[style.--pop-easing]': 'popEasing',
    '[style.--pop-duration]': 'popDuration',
    '[style.--swap-easing]': 'swapEasing',
    '[style.--swap-duration]': 'swapDuration',
  },
  template: `
    <div class="region" aria-live="polite" role="status">
      @if (toast(); as t) {
        <div class="pill" [attr.data-phase]="t.phase" [attr.data-type]="t.type"
          [style.width.px]="width()" [style.height.px]="height()" [style.opacity]="look().opacity"
          [style.transform]="transform()">
          <span class="badge">
            @for (key of [t.id]; track key) {
              <app-notification-glyph class="glyph" [class.swap]="t.pillId !== t.id" [type]="t.type" />
            }
          </span>
          <div class="body" #body [class.swapped]="t.pillId !== t.id" [style.opacity]="textReveal()"
            [style.filter]="'blur(' + (1 - textReveal()) * 4 + 'px)'">
            <div class="text">
              <div class="header">{{ t.header }}</div>
              @if (t.body) { <div class="message">{{ t.body }}</div> }
            </div>
            <div class="buttons" [style.opacity]="buttonReveal()">
              @if (t.target) {
                <button type="button" class="open" (click)="openTarget(t)">Open tab</button>
              }
              <button type="button" class="close" aria-label="Dismiss notification" title="Dismiss notification" (click)="dismiss()">
                <svg viewBox="0 0 12 12" aria-hidden="true"><path d="M2 2l8 8M10 2l-8 8" /></svg>
              </button>
            </div>
          </div>
        </div>
      }
    </div>`,
  styles: `
    :host { position: fixed; right: 12px; bottom: 12px; z-index: 20; pointer-events: none; }
    .region { display: flex; justify-content: flex-end; align-items: flex-end; }
    .pill { position: relative; box-sizing: border-box; overflow: hidden; border-radius: 4px; pointer-events: auto;
      background: var(--level-2-background); color: var(--foreground-color, inherit);
      box-shadow: 0 4px 16px rgb(0 0 0 / 0.3); transform-origin: right bottom; }
    .pill[data-phase='exit'] { opacity: 0 !important; transition: opacity 0.2s; }
    .badge { position: absolute; left: 10px; top: 10px; width: 24px; height: 24px; display: flex; align-items: center; justify-content: center; }
    .glyph { height: 22px; }
    .pill[data-type='success'] .glyph { color: var(--color-success); }
    .pill[data-type='error'] .glyph { color: var(--color-error); }
    .pill[data-type='warning'] .glyph { color: var(--color-warning); }
    .pill[data-type='info'] .glyph { color: var(--color-info); }
    .body { position: absolute; left: 44px; top: 0; display: flex; flex-wrap: wrap; align-items: flex-start; gap: 4px 8px;
      padding: 10px 10px 10px 0; box-sizing: border-box; width: max-content; max-width: min(340px + 90px, calc(100vw - 80px)); }
    .body.swapped .text { animation: rise 0.3s ease-out; }
    .text { max-width: min(340px, calc(100vw - 160px)); overflow-wrap: anywhere; white-space: pre-wrap; }
    .header { font-weight: bold; }
    .message { max-height: 12em; overflow: auto; }
    .buttons { display: flex; gap: 4px; align-items: center; margin-left: auto; }
    button { background: none; border: 1px solid transparent; border-radius: 4px; color: inherit; cursor: pointer; font: inherit; padding: 2px 6px; }
    button:hover { border-color: currentColor; }
    .close { width: 24px; height: 24px; padding: 5px; line-height: 0; }
    .close svg { width: 12px; height: 12px; }
    .close path { stroke: currentColor; stroke-width: 1.6; stroke-linecap: round; fill: none; }
    /* the glyph's strokes are drawn in along the springs' own curves */
    .glyph ::ng-deep circle, .glyph ::ng-deep path { stroke-dasharray: 60; stroke-dashoffset: 60;
      animation: draw var(--pop-duration) var(--pop-easing) forwards; }
    .glyph.swap ::ng-deep circle, .glyph.swap ::ng-deep path { animation: draw var(--swap-duration) var(--swap-easing) forwards; }
    @keyframes draw { to { stroke-dashoffset: 0; } }
    @media (prefers-reduced-motion: reduce) {
      .glyph ::ng-deep circle, .glyph ::ng-deep path { animation: none; stroke-dashoffset: 0; }
      .body.swapped .text { animation: none; }
    }
    @keyframes rise { from { transform: translateY(12px); opacity: 0; } to { transform: none; opacity: 1; } }`,
})
export class NotificationToast {
  private readonly controller = inject(ToastController);
  private readonly bus = inject(AppBus);
  private readonly body = viewChild<ElementRef<HTMLElement>>('body');

  readonly toast = toSignal(this.controller.state$, { initialValue: null });
  readonly popEasing = cssLinearEasing(springEasing(POP_SPRING.k, POP_SPRING.c));
  readonly popDuration = `${springDuration(POP_SPRING.k, POP_SPRING.c)}s`;
  readonly swapEasing = cssLinearEasing(springEasing(SWAP_SPRING.k, SWAP_SPRING.c));
  readonly swapDuration = `${springDuration(SWAP_SPRING.k, SWAP_SPRING.c)}s`;

  private readonly w = spring(CLOSED_SIZE, SPRINGS.size);
  private readonly h = spring(CLOSED_SIZE, SPRINGS.size);
  private readonly y = spring(ENTRY_DISTANCE, SPRINGS.offsetY, 0);
  private readonly x = spring(0, SPRINGS.offsetX);
  private readonly springs: Spring[] = [this.w, this.h, this.y, this.x];
  private readonly frame = signal(0);
  private openWidth = CLOSED_SIZE;
  private textEnd = CLOSED_SIZE;
  private carry = 0;
  private last: number | null = null;
  private raf: number | null = null;
  private reactionTimer: ReturnType<typeof setTimeout> | null = null;
  private shown: { pillId: number; phase: string; type: string } | null = null;

  readonly width = computed(() => (this.frame(), this.w.value));
  readonly height = computed(() => (this.frame(), this.h.value));
  readonly look = computed(() => (this.frame(), entryLook(this.y.value)));
  readonly transform = computed(() => {
    this.frame();
    const s = squashAndStretch(this.look().scale, this.y.velocity, this.w.velocity);
    return `translate(${this.x.value}px, ${this.y.value}px) scale(${s.x}, ${s.y})`;
  });
  readonly textReveal = computed(() => (this.frame(), reveal(this.w.value, this.textEnd)));
  readonly buttonReveal = computed(
    () => (this.frame(), this.w.value >= this.openWidth - 1 ? 1 : reveal(this.w.value, this.openWidth) ** 3),
  );

  constructor() {
    effect(() => {
      const t = this.toast();
      untracked(() => this.follow(t));
    });
    inject(DestroyRef).onDestroy(() => {
      if (this.raf !== null) cancelAnimationFrame(this.raf);
      if (this.reactionTimer) clearTimeout(this.reactionTimer);
    });
  }

  dismiss(): void {
    if (!this.controller.clicksAllowed()) return;
    this.controller.dismiss();
  }

  openTarget(t: ToastState): void {
    if (!this.controller.clicksAllowed() || !t.target) return;
    this.bus.publish({ type: OPEN_NOTIFICATION_TARGET, payload: t.target });
    this.controller.dismiss();
  }

  private follow(t: ToastState | null): void {
    const before = this.shown;
    this.shown = t ? { pillId: t.pillId, phase: t.phase, type: t.type } : null;
    if (!t) return;
    if (!before || before.pillId !== t.pillId) {
      // a new shape: it rises from below at half its size
      this.w.value = this.h.value = CLOSED_SIZE;
      this.w.target = this.h.target = CLOSED_SIZE;
      this.y.value = ENTRY_DISTANCE;
      this.y.target = 0;
      this.x.value = this.x.target = 0;
      for (const s of this.springs) s.velocity = 0;
    }
    if (t.phase === 'open') {
      // measured once the text is drawn
      queueMicrotask(() => requestAnimationFrame(() => this.opened(t, before)));
    } else if (t.phase === 'closing') {
      Object.assign(this.w, SPRINGS.sizeClosing);
      Object.assign(this.h, SPRINGS.sizeClosing);
      this.w.target = this.h.target = CLOSED_SIZE;
      this.w.velocity += CLOSE_WIDTH_KICK;
    } else if (t.phase === 'exit') {
      this.y.target = ENTRY_DISTANCE / 4;
    }
    this.animate();
  }

  private opened(t: ToastState, before: { pillId: number; phase: string; type: string } | null): void {
    const current = this.toast();
    if (!current || current.id !== t.id || current.phase !== 'open') return;
    const body = this.body()?.nativeElement;
    const text = body?.querySelector('.text') as HTMLElement | null;
    const size = openSize(body?.offsetWidth ?? 0, body?.offsetHeight ?? 0);
    this.openWidth = size.width;
    this.textEnd = CLOSED_SIZE + (text?.offsetWidth ?? 0);
    Object.assign(this.w, SPRINGS.size);
    Object.assign(this.h, SPRINGS.size);
    const wasOpen = before?.pillId === t.pillId && before.phase === 'open';
    this.w.target = size.width;
    this.h.target = size.height;
    if (!wasOpen) this.w.velocity += OPEN_WIDTH_KICK;
    if (!wasOpen || before?.type !== t.type) {
      if (this.reactionTimer) clearTimeout(this.reactionTimer);
      this.reactionTimer = setTimeout(() => this.react(t.type), REACTION_DELAY_MS);
    }
    this.animate();
  }

  private react(type: string): void {
    if (prefersReducedMotion()) return;
    const kick = reaction(type);
    if (!kick) return;
    this.x.velocity += kick.offsetX ?? 0;
    this.y.velocity += kick.offsetY ?? 0;
    this.animate();
  }

  private animate(): void {
    if (prefersReducedMotion()) {
      jumpToTargets(this.springs);
      this.frame.update((n) => n + 1);
      return;
    }
    if (this.raf !== null) return;
    this.last = null;
    const tick = (time: number) => {
      const elapsed = this.last === null ? 0 : (time - this.last) / 1000;
      this.last = time;
      this.carry = advanceSprings(this.springs, elapsed, this.carry);
      this.frame.update((n) => n + 1);
      const moving = this.springs.some((s) => s.value !== s.target || s.velocity !== 0);
      this.raf = moving ? requestAnimationFrame(tick) : null;
    };
    this.raf = requestAnimationFrame(tick);
  }
}
