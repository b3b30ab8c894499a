// The input line at a shell prompt as the window sees it: the text read out of the screen buffer
// from the line after the last prompt marker, the cursor within it, and the cursor the window
// expects after moves it wrote but the shell has not echoed yet.

export const EXPECTED_CURSOR_MS = 1_000;

/** What reading needs of a buffer line and cell (xterm's IBufferLine and IBufferCell). */
export interface InputBufferCell {
  getChars(): string;
  /** 2 for a wide character, 0 for the cell its right half covers. */
  getWidth(): number;
  isDim(): number;
  isItalic(): number;
}

export interface InputBufferLine {
  getCell(x: number): InputBufferCell | undefined;
}

export interface InputBuffer {
  readonly length: number;
  getLine(y: number): InputBufferLine | undefined;
}

// Marks that a line editor steps over together with the character before them.
// eslint-disable-next-line no-misleading-character-class -- one mark at a time, the joiner alone too
const JOINS_PREVIOUS = /^[\p{M}\u200d\ufe00-\ufe0f]$/u;

/** How many characters a shell's line editor steps over in a text (cursor keys, backspaces). */
export function shellCharacters(text: string): number {
  let n = 0;
  for (const c of text) if (!JOINS_PREVIOUS.test(c)) n++;
  return n;
}

/**
 * A text as the screen lays it out: each character with the cell it starts on, so that positions
 * counted in cells (as the cursor and the selection are) can be turned into places in the text and
 * into the number of characters a line editor moves over. Past the text's end each cell is a blank.
 */
export class CellText {
  private constructor(
    readonly text: string,
    // per character its start in the text, then the text's length
    private readonly starts: readonly number[],
    // per character its first cell, then the text's width
    private readonly cells: readonly number[],
  ) {}

  static readonly EMPTY = new CellText('', [0], [0]);

  /** A text of one cell per character, for a text no screen has drawn. */
  static plain(text: string): CellText {
    const starts: number[] = [];
    let at = 0;
    for (const c of text) {
      if (!JOINS_PREVIOUS.test(c) || starts.length === 0) starts.push(at);
      at += c.length;
    }
    starts.push(text.length);
    return new CellText(
      text,
      starts,
      starts.map((_, i) => i),
    );
  }

  /** Characters read off the screen: each its text and its first cell, in order, then the width. */
  static fromCells(characters: readonly { chars: string; cell: number }[], width: number): CellText {
    let text = '';
    const starts: number[] = [];
    const cells: number[] = [];
    for (const c of characters) {
      starts.push(text.length);
      cells.push(c.cell);
      text += c.chars;
    }
    starts.push(text.length);
    cells.push(width);
    return new CellText(text, starts, cells);
  }

  /** Cells from the first character's to the end of the last. */
  get width(): number {
    return this.cells[this.cells.length - 1]!;
  }

  /** Characters before a cell; a cell inside a wide character counts that character. */
  charactersBefore(cell: number): number {
    const count = this.cells.length - 1;
    if (cell >= this.width) return count + Math.max(0, cell - this.width);
    let n = 0;
    while (n < count && this.cells[n]! < cell) n++;
    return n;
  }

  /** Characters a line editor moves over from one cell to another, negative to the left. */
  charactersBetween(from: number, to: number): number {
    return this.charactersBefore(to) - this.charactersBefore(from);
  }

  /** The place in the text of the character at a cell (the text's length past it). */
  textIndex(cell: number): number {
    const n = Math.min(this.charactersBefore(Math.max(0, cell)), this.cells.length - 1);
    return this.starts[n]!;
  }

  /** The place of a cell in the text followed by the blanks past its end, so a cursor after typed blanks stays after them. */
  paddedIndex(cell: number): number {
    return this.textIndex(cell) + Math.max(0, cell - this.width);
  }

  /** The cell the character at a place in the text starts on (the width past it). */
  cellAt(index: number): number {
    let n = 0;
    while (n < this.starts.length - 1 && this.starts[n + 1]! <= index) n++;
    return index >= this.text.length ? this.width : this.cells[n]!;
  }

  /** The cell of the character after the one at `cell`; the cell after it past the end. */
  nextCell(cell: number): number {
    const n = this.charactersBefore(cell + 1);
    return n < this.cells.length ? this.cells[n]! : cell + 1;
  }

  /** The cell of the character before `cell`; 0 at the start. */
  previousCell(cell: number): number {
    if (cell > this.width) return cell - 1;
    const n = this.charactersBefore(cell);
    return n > 0 ? this.cells[n - 1]! : 0;
  }
}

/** The cursor's index in the input: its column plus a row's columns for each row below the start. */
export function cursorIndexOf(column: number, bufferRow: number, startLine: number, cols: number): number {
  return column + cols * (bufferRow - startLine);
}

const blank = (chars: string) => /^\s*$/.test(chars);

/**
 * The input: the cells from the start line up to `maxCursorIndex`, the end's blanks left out. When
 * every cell from the cursor to the text's end is dim or italic (a shell's grey suggestion after
 * the cursor) the text ends at the cursor.
 */
export function readInputText(
  buffer: InputBuffer,
  startLine: number,
  cols: number,
  cursorIndex: number,
  maxCursorIndex: number,
): CellText {
  if (cols <= 0 || maxCursorIndex <= 0 || startLine < 0) return CellText.EMPTY;
  const read: { chars: string; cell: number; width: number; faint: boolean }[] = [];
  for (let i = 0; i < maxCursorIndex; i++) {
    const line = buffer.getLine(startLine + Math.floor(i / cols));
    if (!line) break;
    const cell = line.getCell(i % cols);
    if (!cell) continue;
    const width = cell.getWidth();
    if (width === 0) continue;
    read.push({ chars: cell.getChars() || ' ', cell: i, width, faint: !!(cell.isDim() || cell.isItalic()) });
  }
  const trim = () => {
    while (read.length > 0 && blank(read[read.length - 1]!.chars)) read.pop();
  };
  trim();
  const after = read.filter((c) => c.cell >= cursorIndex);
  if (cursorIndex >= 0 && after.length > 0 && after.every((c) => c.faint)) {
    read.length = read.length - after.length;
    trim();
  }
  const last = read[read.length - 1];
  return CellText.fromCells(read, last ? last.cell + last.width : 0);
}

export interface ExpectedCursor {
  index: number;
  base: number;
  expiresAt: number;
}

/**
 * The expected cursor after the input changed from `before` to `after` while it lives: moved with
 * the text when only the part at its base grew or shrank by the change, else dropped (null). Its
 * index and base count cells.
 */
export function rebaseExpectedCursor(
  expected: ExpectedCursor,
  before: CellText,
  after: CellText,
): ExpectedCursor | null {
  const d = after.width - before.width;
  const { base } = expected;
  if (d === 0 || base + d < 0 || base > before.width) return null;
  const same = Math.min(base, base + d);
  if (before.text.slice(0, before.textIndex(same)) !== after.text.slice(0, after.textIndex(same))) return null;
  if (after.text.slice(after.textIndex(base + d)) !== before.text.slice(before.textIndex(base))) return null;
  return { ...expected, index: expected.index + d, base: base + d };
}

/** The tracked input of one terminal: text, cursor, the highest cursor seen, the expected cursor. */
export class InputLine {
  private cellText = CellText.EMPTY;
  private cursor = 0;
  private max = 0;
  private expected: ExpectedCursor | null = null;

  constructor(
    private readonly now: () => number = Date.now,
    private readonly changed: (text: string) => void = () => undefined,
  ) {}

  get text(): string {
    return this.cellText.text;
  }

  /** The text with the cells its characters stand on. */
  get cells(): CellText {
    return this.cellText;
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

  /** A text read from the buffer (a plain text takes a cell a character); a change re-bases the expected cursor. */
  setText(read: CellText | string): void {
    const next = typeof read === 'string' ? CellText.plain(read) : read;
    if (next.text === this.cellText.text && next.width === this.cellText.width) return;
    const e = this.liveExpected();
    if (e) this.expected = rebaseExpectedCursor(e, this.cellText, next);
    const changed = next.text !== this.cellText.text;
    this.cellText = next;
    if (changed) this.changed(next.text);
  }

  /** The window moved the cursor by `delta` cells; past the text's end nothing is expected. */
  expectMove(delta: number): void {
    const base = this.editingCursor;
    const index = base + delta;
    if (index < 0 || index > this.cellText.width) {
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
    if (larger < this.cellText.width) this.lowerMax(Math.max(larger, this.max - 1));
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
