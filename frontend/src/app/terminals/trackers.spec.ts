import { describe, expect, it } from 'vitest';
import { TrackedWidget, mouseCell, trackSelection } from './trackers';

describe('the mouse cell', () => {
  const screen = { width: 805, height: 338 }; // 80 × 24 cells of 10 × 14 with a remainder
  it.each([
    [0, 0, { col: 1, row: 1 }],
    [9.9, 13.9, { col: 1, row: 1 }],
    [10, 14, { col: 2, row: 2 }],
    [799, 335, { col: 80, row: 24 }],
    [804, 337, { col: 80, row: 24 }], // the remainder past the last cell stays in the grid
    [-5, -5, { col: 1, row: 1 }],
  ])('(%d, %d) is %o', (x, y, cell) => {
    expect(mouseCell(x, y, screen, { cols: 80, rows: 24 })).toEqual(cell);
  });

  it('nothing without a grid or a screen size', () => {
    expect(mouseCell(5, 5, screen, { cols: 0, rows: 24 })).toBeNull();
    expect(mouseCell(5, 5, { width: 0, height: 338 }, { cols: 80, rows: 24 })).toBeNull();
  });
});

describe('the selection tracker', () => {
  function setUp() {
    const inside = { id: 'inside' };
    const element = { contains: (n: unknown) => n === inside } as unknown as HTMLElement;
    let selectionChanged = () => {};
    let selected = false;
    const widget = {
      cols: 80,
      rows: 24,
      element,
      buffer: { active: { getLine: () => undefined } },
      onSelectionChange: (fn: () => void) => ((selectionChanged = fn), { dispose: () => {} }),
      hasSelection: () => selected,
    } as TrackedWidget;
    const listeners = new Map<string, (e: unknown) => void>();
    const doc = {
      addEventListener: (t: string, fn: (e: unknown) => void) => listeners.set(t, fn),
      removeEventListener: () => {},
    } as unknown as Document;
    const later: (() => void)[] = [];
    const has: boolean[] = [];
    let notices = 0;
    trackSelection(
      widget,
      doc,
      (h) => has.push(h),
      () => notices++,
      (fn) => later.push(fn),
    );
    return {
      inside,
      has,
      notices: () => notices,
      later,
      select: (value: boolean) => ((selected = value), selectionChanged()),
      press: (type: string, target: unknown, button = 0) => listeners.get(type)!({ button, target }),
    };
  }

  it('tells of a selection made by a press inside the widget until the task after the button goes up', () => {
    const t = setUp();
    t.select(true); // a selection from the keyboard or the program
    expect(t.notices()).toBe(0);
    t.press('mousedown', t.inside);
    t.select(true);
    t.press('mouseup', t.inside);
    t.select(true); // still the same pointer selection before the next task
    expect(t.notices()).toBe(2);
    t.later.splice(0).forEach((fn) => fn());
    t.select(true);
    expect(t.notices()).toBe(2);
    expect(t.has).toEqual([true, true, true, true]);
  });

  it('no notice for a press outside, another button, or a cleared selection', () => {
    const t = setUp();
    t.press('mousedown', { id: 'outside' });
    t.select(true);
    t.press('mousedown', t.inside, 2);
    t.select(true);
    t.press('mousedown', t.inside);
    t.select(false);
    expect(t.notices()).toBe(0);
    expect(t.has.at(-1)).toBe(false);
  });
});
