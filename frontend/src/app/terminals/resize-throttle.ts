// Keeps the widget fitted to its pane and tells the shell its size: fits at most once per animation
// frame when the pane's content box changes, and sends a change at once, then at most every 80 ms
// (the latest size wins). Held while the owner's connector replays, so the replay is written at the
// size it was recorded at. Timers, frames and the observer are handed in so tests can drive them.
import { validSize } from '../ports/output-channel.js';
import type { TerminalSize } from '../ports/output-channel.js';

export const RESIZE_INTERVAL_MS = 80;

/** What the throttle needs of the widget. */
export interface FittedWidget {
  readonly cols: number;
  readonly rows: number;
  resize(cols: number, rows: number): void;
  /** The size of one cell in CSS pixels, when the renderer knows it. */
  cellSize?(): { width: number; height: number } | undefined;
}

/** The fit facility (xterm's fit addon): the columns and rows that fit the container. */
export interface FitFacility {
  proposeDimensions(): { cols: number; rows: number } | undefined;
}

export interface TerminalGeometry {
  cols: number;
  rows: number;
  cellWidth: number;
  cellHeight: number;
  containerWidth: number;
  containerHeight: number;
}

/** Where the fitted geometry is published (the terminal view's state). */
export interface GeometryStore {
  setGeometry(geometry: TerminalGeometry): void;
}

export interface ResizeTarget {
  resize(size: TerminalSize): void;
}

export interface PaneContainer {
  readonly clientWidth: number;
  readonly clientHeight: number;
}

export interface ResizeThrottleDeps {
  observe(container: PaneContainer, onChange: () => void): { disconnect(): void };
  requestFrame(fn: () => void): unknown;
  cancelFrame(handle: unknown): void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export const browserResizeDeps: ResizeThrottleDeps = {
  observe: (container, onChange) => {
    const observer = new ResizeObserver(() => onChange());
    observer.observe(container as unknown as Element, { box: 'content-box' });
    return observer;
  },
  requestFrame: (fn) => requestAnimationFrame(() => fn()),
  cancelFrame: (h) => cancelAnimationFrame(h as number),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class ResizeThrottle {
  private widget: FittedWidget | null = null;
  private fit: FitFacility | null = null;
  private lastSent: TerminalSize | null = null;
  private pending: TerminalSize | null = null;
  private timer: unknown = null;
  private frame: unknown = null;
  private observer: { disconnect(): void } | null = null;

  constructor(
    private readonly pty: ResizeTarget,
    private readonly container: PaneContainer,
    private readonly store: GeometryStore,
    private readonly held: () => boolean,
    private readonly deps: ResizeThrottleDeps = browserResizeDeps,
  ) {}

  registerFitAddon(fit: FitFacility): void {
    this.fit = fit;
  }

  /** Starts following the pane's content box. */
  registerTerminal(widget: FittedWidget): void {
    this.widget = widget;
    this.observer?.disconnect();
    this.observer = this.deps.observe(this.container, () => {
      if (this.frame !== null) this.deps.cancelFrame(this.frame);
      this.frame = this.deps.requestFrame(() => {
        this.frame = null;
        this.resize();
      });
    });
  }

  resize(): void {
    const size = this.fitToPane();
    if (size) this.send(size);
  }

  /** After a replay: fitted to the pane, and taken as sent (the host hears it with the replay's end). */
  sizeAfterHold(): TerminalSize | null {
    this.fitToPane();
    const w = this.widget;
    if (!w) return null;
    const size = { cols: w.cols, rows: w.rows };
    this.lastSent = size;
    this.pending = null;
    return size;
  }

  /** Fits the widget without telling the shell (before restored output is written). */
  fitTerminalWithoutPty(): void {
    const proposal = this.fit?.proposeDimensions();
    const w = this.widget;
    if (w && validSize(proposal) && (proposal.cols !== w.cols || proposal.rows !== w.rows))
      w.resize(proposal.cols, proposal.rows);
  }

  dispose(): void {
    if (this.frame !== null) this.deps.cancelFrame(this.frame);
    this.frame = null;
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
    this.pending = null;
    this.observer?.disconnect();
    this.observer = null;
  }

  // The new size when the fit changed the widget, else null.
  private fitToPane(): TerminalSize | null {
    const w = this.widget;
    if (this.held() || !w || !this.fit) return null;
    const proposal = this.fit.proposeDimensions();
    let changed: TerminalSize | null = null;
    if (validSize(proposal) && (proposal.cols !== w.cols || proposal.rows !== w.rows)) {
      w.resize(proposal.cols, proposal.rows);
      changed = { cols: w.cols, rows: w.rows };
    }
    const cell = w.cellSize?.();
    this.store.setGeometry({
      cols: w.cols,
      rows: w.rows,
      cellWidth: cell?.width ?? 0,
      cellHeight: cell?.height ?? 0,
      containerWidth: this.container.clientWidth,
      containerHeight: this.container.clientHeight,
    });
    return changed;
  }

  private send(size: TerminalSize): void {
    if (this.timer !== null) {
      this.pending = size;
      return;
    }
    if (this.lastSent && this.lastSent.cols === size.cols && this.lastSent.rows === size.rows) return;
    this.lastSent = size;
    this.pty.resize(size);
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      const next = this.pending;
      this.pending = null;
      if (next) this.send(next);
    }, RESIZE_INTERVAL_MS);
  }
}
