// The DOM renderer blinks its cursor with an endless style animation, which keeps the page drawing
// every frame for as long as the terminal has focus (a share of a core at an idle prompt without a
// GPU; paused, it still does). The style sheet turns that animation off and a timer here shows the
// blink's hidden half, so a terminal in use redraws twice a second. As the desktop's own text fields
// do (GTK's cursor blink time-out), the blink rests, with the cursor shown, once nothing has been
// typed or printed for a while, so an idle window does not draw at all.
import type { Disposable } from './pty-client.js';

/** The class that shows the animation's second half: the cursor hidden. */
export const CURSOR_OFF_CLASS = 'cursor-blink-off';
/** Each half of the widget's one-second blink. */
export const CURSOR_HALF_MS = 500;
/** How long the cursor blinks after the last redraw or focus (GTK's default blink time-out). */
export const CURSOR_BLINK_FOR_MS = 10_000;

export interface CursorStepsWidget {
  readonly element?: HTMLElement | undefined;
  onRender?(fn: () => void): Disposable;
}

export interface CursorStepsTimers {
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

/**
 * Steps the cursor of the widget's element while the element holds focus and `blinks()` says the
 * DOM renderer blinks it; a redraw (typing, output) shows the cursor and starts the blink over, as
 * the animation of a new cursor element would. `CURSOR_BLINK_FOR_MS` after the last of those the
 * blink rests with the cursor shown.
 */
export function stepCursorBlink(
  widget: CursorStepsWidget,
  blinks: () => boolean,
  timers: CursorStepsTimers,
): Disposable {
  const element = widget.element;
  if (!element) return { dispose: () => undefined };
  let timer: unknown = null;
  let halves = 0;
  let focused = element.contains(element.ownerDocument.activeElement);
  const stop = () => {
    if (timer !== null) timers.clearTimer(timer);
    timer = null;
    element.classList.remove(CURSOR_OFF_CLASS);
  };
  const step = () => {
    timer = null;
    if (!focused || !blinks()) return stop();
    const off = element.classList.toggle(CURSOR_OFF_CLASS);
    halves += 1;
    if (!off && halves * CURSOR_HALF_MS >= CURSOR_BLINK_FOR_MS) return;
    timer = timers.setTimer(step, CURSOR_HALF_MS);
  };
  const restart = () => {
    stop();
    halves = 0;
    if (focused && blinks()) timer = timers.setTimer(step, CURSOR_HALF_MS);
  };
  const onFocus = () => {
    focused = true;
    restart();
  };
  const onBlur = (e: FocusEvent) => {
    // Focus that moves within the widget (its text area to a link, say) keeps the blink going.
    const next = e.relatedTarget as Node | null;
    if (next && element.contains(next)) return;
    focused = false;
    stop();
  };
  element.addEventListener('focusin', onFocus);
  element.addEventListener('focusout', onBlur);
  const rendered = widget.onRender?.(restart);
  restart();
  return {
    dispose: () => {
      stop();
      rendered?.dispose();
      element.removeEventListener('focusin', onFocus);
      element.removeEventListener('focusout', onBlur);
    },
  };
}
