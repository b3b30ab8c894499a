// The DOM renderer blinks its cursor with an endless style animation, which keeps the page drawing
// every frame for as long as the terminal has focus (a share of a core at an idle prompt without a
// GPU; paused, it still does). The style sheet turns that animation off and a timer here shows the
// blink's hidden half, so an idle terminal redraws twice a second.
import type { Disposable } from './pty-client.js';

/** The class that shows the animation's second half: the cursor hidden. */
export const CURSOR_OFF_CLASS = 'cursor-blink-off';
/** Each half of the widget's one-second blink. */
export const CURSOR_HALF_MS = 500;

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
 * the animation of a new cursor element would.
 */
export function stepCursorBlink(
  widget: CursorStepsWidget,
  blinks: () => boolean,
  timers: CursorStepsTimers,
): Disposable {
  const element = widget.element;
  if (!element) return { dispose: () => undefined };
  let timer: unknown = null;
  let focused = element.contains(element.ownerDocument.activeElement);
  const stop = () => {
    if (timer !== null) timers.clearTimer(timer);
    timer = null;
    element.classList.remove(CURSOR_OFF_CLASS);
  };
  const step = () => {
    timer = null;
    if (!focused || !blinks()) return stop();
    element.classList.toggle(CURSOR_OFF_CLASS);
    timer = timers.setTimer(step, CURSOR_HALF_MS);
  };
  const restart = () => {
    stop();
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
