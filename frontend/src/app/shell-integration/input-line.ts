// The input line at a shell prompt as the window sees it: the text read out of the screen buffer
// from the line after the last prompt marker, the cursor within it, and the cursor the window
// expects after moves it wrote but the shell has not echoed yet.

export const EXPECTED_CURSOR_MS = 1_000;

/** What reading needs of a buffer line and cell (xterm's IBufferLine and IBufferCell). */
export interface InputBufferCell {
  isDim(): number;
  isItalic(): number;
}

export interface InputBufferLine {
  translateToString(trimRight?: boolean, startColumn?: number, endColumn?: number): string;
  getCell(x: number): InputBufferCell | undefined;
}

export interface InputBuffer {
  readonly length: number;
  getLine(y: number): InputBufferLine | undefined;
}

/** The cursor's index in the input: its column plus a row's columns for each row below the start. */
export function cursorIndexOf(column: number, bufferRow: number, startLine: number, cols: number): number {
  return column + cols * (bufferRow - startLine);
}

/**
 * The input text: the rows from the start line that `maxCursorIndex` reaches, joined untrimmed, cut
 * to that many characters and trimmed at the end. When every cell from the cursor to the text's end
 * is dim or italic (a shell's grey suggestion after the cursor) the text ends at the cursor.
 */
export function readInputText(
  buffer: InputBuffer, startLine: number, cols: number, cursorIndex: number, maxCursorIndex: number,
): string {
  if (cols <= 0 || maxCursorIndex <= 0 || startLine < 0) return '';
  const rows = Math.ceil(maxCursorIndex / cols);
  let joined = '';
  for (let r = 0; r < rows; r++) {
    const line = buffer.getLine(startLine + r);
    if (!line) break;
    joined += line.translateToString(false).padEnd(cols, ' ').slice(0, cols);
  }
  const text = joined.slice(0, maxCursorIndex).trimEnd();
  if (cursorIndex < 0 || cursorIndex >= text.length) return text;
  for (let i = cursorIndex; i < text.length; i++) {
    const cell = buffer.getLine(startLine + Math.floor(i / cols))?.getCell(i % cols);
    if (!cell || !(cell.isDim() || cell.isItalic())) return text;
  }
  return text.slice(0, cursorIndex).trimEnd();
}

export interface ExpectedCursor {
  index: number;
  base: number;
  expiresAt: number;
}

/**
 * The expected cursor after the input changed from `before` to `after` while it lives: moved with
 * the text when only the part at its base grew or shrank by the change, else dropped (null).
 */
export function rebaseExpectedCursor(expected: ExpectedCursor, before: string, after: string): ExpectedCursor | null {
  const d = after.length - before.length;
  const { base } = expected;
  if (d === 0 || base + d < 0 || base > before.length) return null;
  const same = Math.min(base, base + d);
  if (before.slice(0, same) !== after.slice(0, same)) return null;
  if (after.slice(base + d) !== before.slice(base)) return null;
  return { ...expected, index: expected.index + d, base: base + d };
}

/** The tracked input of one terminal: text, cursor, the highest cursor seen, the expected cursor. */
export class InputLine {
  private textValue = '';
  private cursor = 0;
  private max = 0;
  private expected: ExpectedCursor | null = null;

  constructor(private readonly now: () => number = Date.now, private readonly changed: (text: string) => void = () => undefined) {}

  get text(): string {
    return this.textValue;
  }

  /** The cursor as the buffer shows it. */
  get cursorIndex(): number {
    return this.cursor;
  }

  get maxCursorIndex(): number {
    return this.max;
  }

  /** The cursor edits count from: the expected one while it lives, else the tracked one. */
  get editingCursor(): number {
    const e = this.liveExpected();
    return e ? e.index : this.cursor;
  }

  get expectedCursor(): ExpectedCursor | null {
    return this.liveExpected();
  }

  cursorMoved(index: number): void {
    this.cursor = index;
    if (index > this.max) this.max = index;
  }

  /** A text read from the buffer; a change re-bases the expected cursor. */
  setText(text: string): void {
    if (text === this.textValue) return;
    const e = this.liveExpected();
    if (e) this.expected = rebaseExpectedCursor(e, this.textValue, text);
    this.textValue = text;
    this.changed(text);
  }

  /** The window moved the cursor by `delta`; past the text's end nothing is expected. */
  expectMove(delta: number): void {
    const base = this.editingCursor;
    const index = base + delta;
    if (index < 0 || index > this.textValue.length) {
      this.expected = null;
      return;
    }
    this.expected = { index, base, expiresAt: this.now() + EXPECTED_CURSOR_MS };
  }

  discardExpected(): void {
    this.expected = null;
  }

  /** Lowers the highest cursor; it is never raised but by the cursor itself. */
  lowerMax(to: number): void {
    this.max = Math.max(0, Math.min(this.max, to));
  }

  /** Backspace at the prompt: the text can have lost a character before the cursor. */
  backspace(): void {
    const tracked = this.cursor;
    const editing = this.editingCursor;
    if (Math.min(tracked, editing) > 0) this.lowerMax(Math.max(Math.max(tracked, editing) - 1, this.max - 1));
  }

  /** Delete at the prompt: the text can have lost a character after the cursor. */
  deleteForward(): void {
    const larger = Math.max(this.cursor, this.editingCursor);
    if (larger < this.textValue.length) this.lowerMax(Math.max(larger, this.max - 1));
  }

  /** A new command line: everything starts from empty. */
  reset(): void {
    this.cursor = 0;
    this.max = 0;
    this.expected = null;
    this.setText('');
  }

  private liveExpected(): ExpectedCursor | null {
    if (this.expected && this.expected.expiresAt <= this.now()) this.expected = null;
    return this.expected;
  }
}
