// The terminal state store: what the small trackers read off the widget (cursor, mouse, size,
// focus, selection, scrolling, full screen, progress), published whole on every change.
import { BehaviorSubject, Observable, distinctUntilChanged, map } from 'rxjs';

export interface CellPosition {
  /** The 1-based column and row in the viewport. */
  viewport: { col: number; row: number };
  col: number;
  /** The 1-based row in the whole buffer. */
  row: number;
  char: string;
}

export interface TerminalDimensions {
  rows: number;
  cols: number;
  cellHeight: number;
  cellWidth: number;
  viewportWidth: number;
  viewportHeight: number;
}

export type ProgressState = 'hidden' | 'default' | 'error' | 'indeterminate' | 'warning';

export interface TerminalProgress {
  state: ProgressState;
  value: number;
}

export interface TerminalState {
  cursorPosition: CellPosition;
  mousePosition: CellPosition;
  dimensions: TerminalDimensions;
  isFocused: boolean;
  hasSelection: boolean;
  isInFullScreenMode: boolean;
  scrolledLinesFromBottom: number;
  progress: TerminalProgress;
}

export const HOME_POSITION: CellPosition = { viewport: { col: 1, row: 1 }, col: 1, row: 1, char: '' };

export function initialTerminalState(): TerminalState {
  return {
    cursorPosition: HOME_POSITION,
    mousePosition: HOME_POSITION,
    dimensions: { rows: 0, cols: 0, cellHeight: 0, cellWidth: 0, viewportWidth: 0, viewportHeight: 0 },
    isFocused: false,
    hasSelection: false,
    isInFullScreenMode: false,
    scrolledLinesFromBottom: 0,
    progress: { state: 'hidden', value: 0 },
  };
}

export class TerminalStateStore {
  private readonly subject = new BehaviorSubject<TerminalState>(initialTerminalState());

  readonly state$: Observable<TerminalState> = this.subject.asObservable();
  readonly isFocused$ = this.field((s) => s.isFocused);
  readonly isInFullScreenMode$ = this.field((s) => s.isInFullScreenMode);
  readonly scrolledLinesFromBottom$ = this.field((s) => s.scrolledLinesFromBottom);

  get state(): TerminalState {
    return this.subject.value;
  }

  setCursorPosition(position: CellPosition): void {
    this.patch({ cursorPosition: position });
  }

  setMousePosition(position: CellPosition): void {
    this.patch({ mousePosition: position });
  }

  setDimensions(dimensions: TerminalDimensions): void {
    this.patch({ dimensions });
  }

  setFocused(isFocused: boolean): void {
    this.patch({ isFocused });
  }

  setHasSelection(hasSelection: boolean): void {
    this.patch({ hasSelection });
  }

  setFullScreenMode(isInFullScreenMode: boolean): void {
    this.patch({ isInFullScreenMode });
  }

  setScrolledLinesFromBottom(lines: number): void {
    if (lines === this.state.scrolledLinesFromBottom) return;
    this.patch({ scrolledLinesFromBottom: lines });
  }

  /** The value is rounded and kept within 0..100; `hidden` always holds 0. */
  setProgress(state: ProgressState, value: number): void {
    const v = state === 'hidden' || !Number.isFinite(value) ? 0 : Math.min(100, Math.max(0, Math.round(value)));
    this.patch({ progress: { state, value: v } });
  }

  complete(): void {
    this.subject.complete();
  }

  private patch(change: Partial<TerminalState>): void {
    if (this.subject.closed) return;
    this.subject.next({ ...this.subject.value, ...change });
  }

  private field<T>(pick: (s: TerminalState) => T): Observable<T> {
    return this.subject.pipe(map(pick), distinctUntilChanged());
  }
}
