// The small trackers that read the widget into the terminal state store: the cell under the mouse
// and selections made with the pointer. Reads of the buffer never throw.
import type { Disposable } from './pty-client.js';
import type { CellPosition } from './terminal-state.js';

/** The 1-based cell under a point of the widget's screen, clamped to the grid; null without a size. */
export function mouseCell(
  x: number,
  y: number,
  screen: { width: number; height: number },
  grid: { cols: number; rows: number },
): { col: number; row: number } | null {
  if (grid.cols <= 0 || grid.rows <= 0 || screen.width <= 0 || screen.height <= 0) return null;
  const cellWidth = Math.floor(screen.width / grid.cols);
  const cellHeight = Math.floor(screen.height / grid.rows);
  if (cellWidth <= 0 || cellHeight <= 0) return null;
  const clamp = (v: number, max: number) => Math.min(max, Math.max(1, v));
  return {
    col: clamp(Math.floor(x / cellWidth) + 1, grid.cols),
    row: clamp(Math.floor(y / cellHeight) + 1, grid.rows),
  };
}

export interface TrackedWidget {
  readonly cols: number;
  readonly rows: number;
  readonly element?: HTMLElement | undefined;
  readonly buffer: {
    readonly active: {
      readonly viewportY?: number;
      getLine(y: number): { getCell(x: number): { getChars(): string } | undefined } | undefined;
    };
  };
  onSelectionChange?(fn: () => void): Disposable;
  hasSelection?(): boolean;
}

/** Publishes the cell under the mouse when it changes (a passive listener on the widget's screen). */
export function trackMouse(widget: TrackedWidget, publish: (position: CellPosition) => void): Disposable {
  const screen = widget.element?.querySelector<HTMLElement>('.xterm-screen') ?? widget.element;
  if (!screen) return { dispose: () => {} };
  let last = '';
  const move = (e: MouseEvent) => {
    const rect = screen.getBoundingClientRect();
    const cell = mouseCell(e.clientX - rect.left, e.clientY - rect.top, rect, widget);
    if (!cell) return;
    const key = `${cell.col},${cell.row}`;
    if (key === last) return;
    last = key;
    let top = 0;
    let char = '';
    try {
      const b = widget.buffer.active;
      top = b.viewportY ?? 0;
      char =
        b
          .getLine(top + cell.row - 1)
          ?.getCell(cell.col - 1)
          ?.getChars() ?? '';
    } catch {
      top = 0;
      char = '';
    }
    publish({ viewport: { col: cell.col, row: cell.row }, col: cell.col, row: top + cell.row, char });
  };
  screen.addEventListener('mousemove', move, { passive: true });
  return { dispose: () => screen.removeEventListener('mousemove', move) };
}

/**
 * Keeps `hasSelection` in step with the widget and tells when a selection was made with the
 * pointer: the primary button went down inside the widget, and the selection changed before the
 * task after the button went up.
 */
export function trackSelection(
  widget: TrackedWidget,
  doc: Document | null,
  hasSelection: (has: boolean) => void,
  selectedByPointer: () => void,
  later: (fn: () => void) => void = (fn) => setTimeout(fn, 0),
): Disposable {
  let pointer = false;
  const subs: Disposable[] = [];
  if (widget.onSelectionChange) {
    subs.push(
      widget.onSelectionChange(() => {
        const has = widget.hasSelection?.() ?? false;
        hasSelection(has);
        if (pointer && has) selectedByPointer();
      }),
    );
  }
  if (doc) {
    const down = (e: MouseEvent) => {
      if (e.button === 0 && widget.element && e.target && widget.element.contains(e.target as Node)) pointer = true;
    };
    const up = (e: MouseEvent) => {
      if (e.button === 0 && pointer) later(() => (pointer = false));
    };
    doc.addEventListener('mousedown', down, true);
    doc.addEventListener('mouseup', up, true);
    subs.push({
      dispose: () => {
        doc.removeEventListener('mousedown', down, true);
        doc.removeEventListener('mouseup', up, true);
      },
    });
  }
  return { dispose: () => subs.forEach((s) => s.dispose()) };
}

/**
 * Keeps out of the terminal the keys that went down elsewhere: a field that gives the keyboard back
 * to the terminal on a key (the tab's name field on Enter) moves the focus before the browser makes
 * the key's character, which then lands in the terminal's input. A character counts only when its
 * key went down in the terminal's input itself. `around` holds the input: listening there in the
 * capture phase comes before the widget's own listeners on the input.
 */
export function keepForeignKeysOut(
  input: EventTarget,
  around: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>,
): Disposable {
  let downHere = false;
  const down = (e: Event) => {
    if (e.target === input) downHere = true;
  };
  const press = (e: Event) => {
    if (e.target !== input) return;
    if (!downHere) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
    downHere = false;
  };
  const leave = (e: Event) => {
    if (e.target === input) downHere = false;
  };
  around.addEventListener('keydown', down, true);
  around.addEventListener('keypress', press, true);
  around.addEventListener('focusout', leave, true);
  return {
    dispose: () => {
      around.removeEventListener('keydown', down, true);
      around.removeEventListener('keypress', press, true);
      around.removeEventListener('focusout', leave, true);
    },
  };
}
