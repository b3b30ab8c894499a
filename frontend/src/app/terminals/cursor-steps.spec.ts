import { describe, expect, it } from 'vitest';
import { CURSOR_HALF_MS, CURSOR_OFF_CLASS, stepCursorBlink } from './cursor-steps';

/** A widget element with focus events, a class list and the one document's focus. */
function fixture(focused = true) {
  const classes = new Set<string>();
  const target = new EventTarget();
  const doc = { activeElement: null as unknown };
  const inner = { inside: true };
  const element = Object.assign(target, {
    ownerDocument: doc,
    classList: {
      remove: (c: string) => void classes.delete(c),
      toggle: (c: string) => (classes.has(c) ? classes.delete(c) : classes.add(c), classes.has(c)),
    },
    contains: (n: unknown) => n === element || n === inner,
  });
  if (focused) doc.activeElement = inner;
  let now = 0;
  let due: { at: number; fn: () => void } | null = null;
  const timers = {
    setTimer: (fn: () => void, ms: number) => (due = { at: now + ms, fn }),
    clearTimer: (h: unknown) => {
      if (h === due) due = null;
    },
  };
  let render: (() => void) | null = null;
  const widget = {
    element: element as unknown as HTMLElement,
    onRender: (fn: () => void) => ((render = fn), { dispose: () => (render = null) }),
  };
  const advance = (ms: number) => {
    const end = now + ms;
    while (due && due.at <= end) {
      const d: { at: number; fn: () => void } = due;
      now = d.at;
      due = null;
      d.fn();
    }
    now = end;
  };
  const focusEvent = (type: string, relatedTarget: unknown = null) =>
    element.dispatchEvent(Object.assign(new Event(type), { relatedTarget }));
  return {
    widget,
    timers,
    advance,
    off: () => classes.has(CURSOR_OFF_CLASS),
    pending: () => due !== null,
    render: () => render?.(),
    focusEvent,
    inner,
  };
}

describe('stepCursorBlink', () => {
  it('hides the cursor for every second half while the widget holds focus', () => {
    const f = fixture();
    stepCursorBlink(f.widget, () => true, f.timers);
    const phases: boolean[] = [];
    for (let i = 0; i < 4; i++) {
      phases.push(f.off());
      f.advance(CURSOR_HALF_MS);
    }
    expect(phases).toEqual([false, true, false, true]);
  });

  it('shows the cursor at once on a redraw and starts the blink over', () => {
    const f = fixture();
    stepCursorBlink(f.widget, () => true, f.timers);
    f.advance(CURSOR_HALF_MS);
    expect(f.off()).toBe(true);
    f.advance(CURSOR_HALF_MS / 2);
    f.render();
    expect(f.off()).toBe(false);
    f.advance(CURSOR_HALF_MS - 1);
    expect(f.off()).toBe(false);
    f.advance(1);
    expect(f.off()).toBe(true);
  });

  it.each([
    ['the widget has no focus', false, true],
    ['the cursor does not blink (WebGL draws, or blinking is off)', true, false],
  ])('leaves the cursor shown and sets no timer when %s', (_, focused, blinks) => {
    const f = fixture(focused);
    stepCursorBlink(f.widget, () => blinks, f.timers);
    f.advance(CURSOR_HALF_MS * 3);
    expect(f.off()).toBe(false);
    expect(f.pending()).toBe(false);
  });

  it('stops when focus leaves the widget, goes on when it moves within it, and starts again on focus', () => {
    const f = fixture();
    stepCursorBlink(f.widget, () => true, f.timers);
    f.advance(CURSOR_HALF_MS);
    f.focusEvent('focusout', f.inner);
    expect(f.off()).toBe(true);
    f.focusEvent('focusout', null);
    expect([f.off(), f.pending()]).toEqual([false, false]);
    f.focusEvent('focusin');
    f.advance(CURSOR_HALF_MS);
    expect(f.off()).toBe(true);
  });

  it('a turned-off blink ends at the next step with the cursor shown', () => {
    const f = fixture();
    let blinks = true;
    stepCursorBlink(f.widget, () => blinks, f.timers);
    f.advance(CURSOR_HALF_MS);
    blinks = false;
    f.advance(CURSOR_HALF_MS);
    expect([f.off(), f.pending()]).toEqual([false, false]);
  });

  it('disposing clears the timer, the class and the listeners', () => {
    const f = fixture();
    const steps = stepCursorBlink(f.widget, () => true, f.timers);
    f.advance(CURSOR_HALF_MS);
    steps.dispose();
    f.focusEvent('focusin');
    f.render();
    expect([f.off(), f.pending()]).toEqual([false, false]);
  });
});
