// Editing the input line of a terminal at its shell prompt: the input writer that types edits into
// the shell (or hands them to the shell's own line editor where its integration can), and the
// editor that runs the line-editor actions, the key handling at the prompt and the paste rules.
// Positions on the screen (cursor, selection, moves) count cells, as a wide character takes two;
// the keys typed into the shell count the characters its line editor steps over.
// No Angular here: the terminal, the session and the PTY come in as small interfaces.
import type { ShellCapabilities } from './shell-context.js';
import { InputBufferLine, InputLine, cursorIndexOf, readInputText, shellCharacters } from './input-line.js';
import { withoutMarkerLines } from './marker-registry.js';
import { joinContinuedLines, nextWordEnd, previousWordStart, typeableTextWithCursor } from './line-edit.js';

export const RIGHT = '\x1b[C';
export const LEFT = '\x1b[D';
export const BACKSPACE = '\x08';
export const PASTE_START = '\x1b[200~';
export const PASTE_END = '\x1b[201~';

export interface InputWriterDeps {
  line: InputLine;
  /** Writes to the shell as typed input. */
  write(data: string): void;
  /** Hands an action to the shell's own line editor (the PTY's native channel). */
  executeLineEditorAction(action: string, payload?: unknown): void;
  /** The actions the shell's scripts can carry out (its integration entry). */
  nativeActions: readonly string[];
  /** What the session's integration reported. */
  capabilities(): Pick<ShellCapabilities, 'nativeActions'> | null;
  /** Whether continued lines are joined before a text replaces the input (bash and zsh). */
  joinsContinuedLines: boolean;
  /** Whether the shell's own line editor counts its cursor in code points (bash and zsh), not UTF-16 units. */
  cursorInCodePoints?: boolean;
  isCommandRunning(): boolean;
  /** A command the window runs itself, with its text. */
  startCommand(text: string): void;
  /** Every write counts as user input (the terminal may scroll to the bottom). */
  userInput(): void;
  /** Runs after the current task. */
  later(fn: () => void): void;
}

export interface ReplaceCurrentInputPayload {
  text: string;
  cursorIndex: number;
  autoExecute: boolean;
}

export class InputWriter {
  constructor(private readonly deps: InputWriterDeps) {}

  /** Moves the shell's cursor by a signed count of cells, a key for each character passed. */
  moveCursor(delta: number): void {
    if (delta === 0) return;
    const { line } = this.deps;
    const from = line.editingCursor;
    const keys = line.cells.charactersBetween(from, from + delta);
    line.expectMove(delta);
    this.typed((keys > 0 ? RIGHT : LEFT).repeat(Math.abs(keys)));
  }

  /** Moves right (left when negative) by `right` cells, then deletes the `count` cells before the cursor. */
  deleteChars(right: number, count: number): void {
    if (count <= 0) return;
    const { line } = this.deps;
    const from = line.editingCursor;
    const to = from + right;
    const moves = line.cells.charactersBetween(from, to);
    const deletes = line.cells.charactersBetween(to - count, to);
    line.discardExpected();
    this.typed((moves >= 0 ? RIGHT : LEFT).repeat(Math.abs(moves)) + BACKSPACE.repeat(deletes));
  }

  writeRaw(text: string): void {
    this.typed(text);
  }

  isNativeActionAvailable(action: string): boolean {
    return (
      this.deps.nativeActions.includes(action) && (this.deps.capabilities()?.nativeActions.includes(action) ?? false)
    );
  }

  executeNativeAction(action: string, payload?: unknown): void {
    this.deps.userInput();
    this.deps.executeLineEditorAction(action, payload);
  }

  /**
   * Replaces the whole input with a text (typeable characters only, continued lines joined where
   * the shell reads them so), the cursor at `cursorIndex`; `autoExecute` runs it.
   */
  replaceInput(text: string, cursorIndex: number, autoExecute: boolean): void {
    if (this.deps.isCommandRunning()) return;
    let next = typeableTextWithCursor(text, cursorIndex);
    if (this.deps.joinsContinuedLines) next = joinContinuedLines(next.text, next.cursor);
    const cursor = Math.min(Math.max(next.cursor, 0), next.text.length);
    const { line } = this.deps;
    line.discardExpected();
    if (autoExecute) this.deps.startCommand(next.text);
    if (this.isNativeActionAvailable('replaceCurrentInput')) {
      const cursorIndex = this.deps.cursorInCodePoints ? [...next.text.slice(0, cursor)].length : cursor;
      const payload: ReplaceCurrentInputPayload = { text: next.text, cursorIndex, autoExecute };
      this.executeNativeAction('replaceCurrentInput', payload);
      return;
    }
    const editing = line.editingCursor;
    const width = Math.max(line.cells.width, editing);
    this.deleteChars(width - editing, width);
    const typed = next.text.includes('\n') ? PASTE_START + next.text + PASTE_END : next.text;
    this.typed(typed + LEFT.repeat(shellCharacters(next.text.slice(cursor))));
    if (autoExecute) this.deps.later(() => this.typed('\r'));
  }

  private typed(data: string): void {
    if (!data) return;
    this.deps.userInput();
    this.deps.write(data);
  }
}

/** A selection in buffer cells: the start cell and the cell after the end (0-based). */
export interface CellRange {
  start: { x: number; y: number };
  end: { x: number; y: number };
}

/** What the editor needs of the terminal widget. */
export interface EditorTerminal {
  readonly cols: number;
  /** The buffer line the input starts on; below 0 while unknown. */
  inputStartLine(): number;
  selectionPosition(): CellRange | undefined;
  select(column: number, row: number, length: number): void;
  clearSelection(): void;
  selectedText(): string;
}

export interface EditorDeps {
  line: InputLine;
  writer: InputWriter;
  terminal: EditorTerminal;
  /** Whether the shell reports its prompts; without, no command is ever known to run. */
  hasIntegration?(): boolean;
  isCommandRunning(): boolean;
  isRestoring(): boolean;
  report(fact: { type: string; [field: string]: unknown }): void;
  /** Whether a history panel answers "commandHistoryRequested"; without one ArrowUp stays the shell's. */
  hasHistoryPanel?(): boolean;
}

/** What a key press looks like to the editor (a DOM KeyboardEvent). */
export interface EditorKey {
  type: string;
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export class CommandLineEditor {
  private anchor: number | null = null;

  constructor(private readonly deps: EditorDeps) {}

  /** Whether the input is known and editable: a prompt is up and no saved output is being drawn. */
  get isAtPrompt(): boolean {
    return !this.deps.isCommandRunning() && !this.deps.isRestoring() && this.deps.terminal.inputStartLine() >= 0;
  }

  /** Runs a line-editor action; false when there is no prompt to act on (the key then goes on). */
  runEditorAction(action: string): boolean {
    if (!this.isAtPrompt) return false;
    if (!action.startsWith('select')) this.anchor = null;
    const { writer } = this.deps;
    if (writer.isNativeActionAvailable(action)) {
      writer.executeNativeAction(action);
      return true;
    }
    this.emulate(action);
    return true;
  }

  /** Replaces the input line with the text, the cursor at `cursorIndex`; `autoExecute` runs it. */
  replaceInput(text: string, cursorIndex: number, autoExecute: boolean): void {
    if (this.deps.isCommandRunning()) return;
    this.anchor = null;
    this.deps.writer.replaceInput(text, cursorIndex, autoExecute);
  }

  /** The selected text without marker lines; the part of it in the input is deleted. */
  cut(): string {
    const text = withoutMarkerLines(this.deps.terminal.selectedText());
    if (this.isAtPrompt) this.deleteSelection();
    return text;
  }

  /**
   * Pasted text at the prompt, or anywhere in a terminal without integration (whose prompt is never
   * reported): over a selected part of the input it replaces that part; with a line break it opens
   * the composer. False when it is to be pasted as it is.
   */
  pasteText(text: string): boolean {
    const integrated = this.deps.hasIntegration?.() ?? true;
    if (integrated ? !this.isAtPrompt : this.deps.isRestoring()) return false;
    const { line } = this.deps;
    const range = this.selectedRange();
    if (range && range.end > range.start) {
      const [start, end] = this.textRange(range);
      const next = line.text.slice(0, start) + text + line.text.slice(end);
      this.replaceInput(next, start + text.length, false);
      this.deps.terminal.clearSelection();
      return true;
    }
    if (!/[\r\n]/.test(text)) return false;
    const inserted = text.replace(/\r\n/g, '\n');
    const at = line.cells.textIndex(line.editingCursor);
    this.deps.report({
      type: 'composerRequested',
      seedText: line.text.slice(0, at) + inserted + line.text.slice(at),
      cursorIndex: at + inserted.length,
    });
    return true;
  }

  /** The widget's key handler: false consumes the key, true lets the widget send it to the shell. */
  handleKey(event: EditorKey): boolean {
    if (event.type !== 'keydown' || !(this.deps.hasIntegration?.() ?? true)) return true;
    const plain = !event.ctrlKey && !event.altKey && !event.metaKey;
    const { line, writer } = this.deps;
    if (event.key === 'Enter' && event.shiftKey && plain) {
      if (this.deps.isCommandRunning()) {
        writer.writeRaw('\n');
        return false;
      }
      const text = line.text;
      const at = line.cells.textIndex(line.editingCursor);
      if (text.length === 0) this.deps.report({ type: 'composerRequested', seedText: '', cursorIndex: 0 });
      else
        this.deps.report({
          type: 'composerRequested',
          seedText: `${text.slice(0, at)}\n${text.slice(at)}`,
          cursorIndex: at + 1,
        });
      return false;
    }
    if (!this.isAtPrompt) return true;
    const range = this.selectedRange();
    const selected = range !== null && range.end > range.start;
    if ((event.key === 'Backspace' || event.key === 'Delete') && selected) {
      this.deleteSelection();
      return false;
    }
    if (selected && plain && [...event.key].length === 1) {
      this.replaceSelection(range, event.key);
      return false;
    }
    if ((event.key === 'ArrowUp' || event.key === 'ArrowDown') && plain && !event.shiftKey) {
      const cols = this.deps.terminal.cols;
      const c = line.editingCursor;
      const row = Math.floor(c / cols);
      if (event.key === 'ArrowUp' && row === 0) {
        if (!(this.deps.hasHistoryPanel?.() ?? true)) return true;
        this.deps.report({ type: 'commandHistoryRequested' });
        return false;
      }
      const lastRow = Math.floor(Math.max(line.maxCursorIndex, line.cells.width) / cols);
      if (event.key === 'ArrowDown' && row >= lastRow) return true;
      const target = Math.min(Math.max(c + (event.key === 'ArrowUp' ? -cols : cols), 0), line.maxCursorIndex);
      this.deps.terminal.clearSelection();
      writer.moveCursor(target - c);
      return false;
    }
    return true;
  }

  /** Forgets where a selection by keys started (the terminal selection ended). */
  forgetAnchor(): void {
    this.anchor = null;
  }

  /** The selected cells of the input: none when they start before the input or end past what was typed. */
  selectedRange(): { start: number; end: number } | null {
    const position = this.deps.terminal.selectionPosition();
    const startLine = this.deps.terminal.inputStartLine();
    if (!position || startLine < 0) return null;
    const cols = this.deps.terminal.cols;
    const offset = (p: { x: number; y: number }) => (p.y - startLine) * cols + p.x;
    let start = offset(position.start);
    let end = offset(position.end);
    if (end < start) [start, end] = [end, start];
    if (start < 0 || end > this.deps.line.maxCursorIndex) return null;
    return { start, end };
  }

  /** Deletes the selected part of the input (natively where the shell can), and clears the selection. */
  deleteSelection(): void {
    const range = this.selectedRange();
    const { writer, line, terminal } = this.deps;
    if (!range) return;
    const length = range.end - range.start;
    if (length > 0) {
      const [start, end] = this.textRange(range);
      if (writer.isNativeActionAvailable('replaceCurrentInput')) {
        writer.replaceInput(line.text.slice(0, start) + line.text.slice(end), start, false);
      } else if (writer.isNativeActionAvailable('deleteSelection')) {
        writer.executeNativeAction('deleteSelection', { start, length: end - start });
      } else {
        writer.deleteChars(range.end - line.editingCursor, length);
      }
    }
    terminal.clearSelection();
    this.anchor = null;
  }

  // The part of the text that a range of cells covers.
  private textRange(range: { start: number; end: number }): [number, number] {
    const { cells } = this.deps.line;
    return [cells.textIndex(range.start), cells.textIndex(range.end)];
  }

  private replaceSelection(range: { start: number; end: number }, character: string): void {
    const { writer, line, terminal } = this.deps;
    if (writer.isNativeActionAvailable('replaceCurrentInput')) {
      const [start, end] = this.textRange(range);
      writer.replaceInput(
        line.text.slice(0, start) + character + line.text.slice(end),
        start + character.length,
        false,
      );
      terminal.clearSelection();
      this.anchor = null;
      return;
    }
    this.deleteSelection();
    writer.writeRaw(character);
  }

  private emulate(action: string): void {
    const { line, writer } = this.deps;
    const { cells } = line;
    // The text leaves out the blanks at its end; those before the cursor were typed all the same.
    const L = Math.max(cells.width, line.editingCursor);
    const c = line.editingCursor;
    const tracked = line.cursorIndex;
    // word boundaries are found in the text and given back as cells
    const wordStart = () => cells.cellAt(previousWordStart(cells.text, cells.textIndex(c)));
    const wordEnd = () => cells.cellAt(nextWordEnd(cells.text, cells.textIndex(c)));
    switch (action) {
      case 'clearLine':
        writer.deleteChars(L - c, L);
        line.lowerMax(0);
        break;
      case 'clearLineToEnd':
        if (L - c > 0) {
          writer.deleteChars(L - c, L - c);
          line.lowerMax(Math.max(tracked, c));
        }
        break;
      case 'clearLineToStart':
        if (c > 0) {
          writer.deleteChars(0, c);
          line.lowerMax(line.maxCursorIndex - Math.min(c, tracked));
        }
        break;
      case 'deletePreviousWord': {
        const n = c - wordStart();
        writer.deleteChars(0, n);
        line.lowerMax(line.maxCursorIndex - Math.min(n, tracked));
        break;
      }
      case 'deleteNextWord': {
        const n = wordEnd() - c;
        writer.deleteChars(n, n);
        break;
      }
      case 'goToNextWord':
        writer.moveCursor(wordEnd() - c);
        break;
      case 'goToPreviousWord':
        writer.moveCursor(wordStart() - c);
        break;
      case 'goToStartOfLine':
        writer.moveCursor(-c);
        break;
      case 'goToEndOfLine':
        writer.moveCursor(L - c);
        break;
      case 'selectTextRight':
        this.selectBy(cells.nextCell(c) - c);
        break;
      case 'selectTextLeft':
        this.selectBy(cells.previousCell(c) - c);
        break;
      case 'selectWordRight': {
        const d = wordEnd() - c;
        if (d !== 0) this.selectBy(d);
        break;
      }
      case 'selectWordLeft': {
        const d = wordStart() - c;
        if (d !== 0) this.selectBy(d);
        break;
      }
      case 'selectTextToEndOfLine':
        if (L - c > 0) this.selectBy(L - c);
        break;
      case 'selectTextToStartOfLine':
        if (c > 0) this.selectBy(-c);
        break;
      case 'selectAll':
        this.deps.terminal.clearSelection();
        this.anchor = 0;
        writer.moveCursor(L - c);
        this.selectCells(0, L);
        break;
      default:
        break;
    }
  }

  // Moves the cursor by `delta` cells within the text and selects from the anchor to where it lands.
  private selectBy(delta: number): void {
    const { line, writer } = this.deps;
    const L = line.cells.width;
    const c = Math.min(line.editingCursor, L);
    if (this.anchor === null) {
      const range = this.selectedRange();
      if (range && range.end > range.start) {
        this.anchor = Math.abs(range.start - c) >= Math.abs(range.end - c) ? range.start : range.end;
      } else {
        this.anchor = c;
      }
    }
    const position = Math.min(Math.max(c + delta, 0), L);
    writer.moveCursor(position - c);
    this.selectCells(Math.min(this.anchor, position), Math.abs(position - this.anchor));
  }

  private selectCells(from: number, length: number): void {
    const { terminal } = this.deps;
    if (length <= 0) {
      terminal.clearSelection();
      return;
    }
    const start = terminal.inputStartLine();
    terminal.select(from % terminal.cols, start + Math.floor(from / terminal.cols), length);
  }
}

/** The widget as the editor reads and drives it (xterm's Terminal). */
export interface EditorWidget {
  readonly cols: number;
  readonly buffer: {
    readonly active: {
      readonly cursorX: number;
      readonly cursorY: number;
      readonly baseY: number;
      readonly length: number;
      getLine(y: number): InputBufferLine | undefined;
    };
  };
  onCursorMove(fn: () => void): { dispose(): void };
  onWriteParsed(fn: () => void): { dispose(): void };
  onData(fn: (data: string) => void): { dispose(): void };
  onSelectionChange(fn: () => void): { dispose(): void };
  attachCustomKeyEventHandler(fn: (event: KeyboardEvent) => boolean): void;
  getSelectionPosition(): CellRange | undefined;
  hasSelection(): boolean;
  getSelection(): string;
  select(column: number, row: number, length: number): void;
  clearSelection(): void;
}

/** What the editor needs of the terminal's session. */
export interface EditorSession {
  /** Whether the shell runs with its integration; absent counts as with. */
  readonly hasIntegration?: boolean;
  readonly isCommandRunning: boolean;
  readonly isRestoring: boolean;
  readonly isReplaying: boolean;
  capabilities(): Pick<ShellCapabilities, 'nativeActions'> | null;
  /** The line of the newest prompt marker, or -1. */
  lastMarkerLine(): number;
  facts$: { subscribe(fn: (fact: { type: string }) => void): { unsubscribe(): void } };
  setInput(text: string): void;
  startCommand(text: string): void;
  report(fact: { type: string; [field: string]: unknown }): void;
  writeRaw(data: string): void;
  executeLineEditorAction(action: string, payload?: unknown): void;
  /** Counts a write as the user's input (scrolls to the bottom when configured). */
  userInput(): void;
  hasHistoryPanel?(): boolean;
}

export interface EditorOptions {
  nativeActions: readonly string[];
  joinsContinuedLines: boolean;
  cursorInCodePoints?: boolean;
  now?: () => number;
  later?: (fn: () => void) => void;
}

/**
 * The command-line editor of one terminal: tracks the input once its widget is registered, and
 * offers the operations the session host hands on.
 */
export function createCommandLineEditor(session: EditorSession, options: EditorOptions) {
  const line = new InputLine(options.now ?? Date.now, (text) => session.setInput(text));
  let widget: EditorWidget | null = null;
  // The input start of the prompt before, ignored until the new prompt's marker is found.
  let staleStart: number | null = null;
  const markerStart = () => {
    const last = session.lastMarkerLine();
    return last < 0 ? -1 : last + 1;
  };
  const inputStartLine = () => {
    const start = markerStart();
    return start === staleStart ? -1 : start;
  };
  const tracking = () => !session.isCommandRunning && !session.isRestoring && !session.isReplaying;
  const writer = new InputWriter({
    line,
    write: (d) => session.writeRaw(d),
    executeLineEditorAction: (a, p) => session.executeLineEditorAction(a, p),
    nativeActions: options.nativeActions,
    capabilities: () => session.capabilities(),
    joinsContinuedLines: options.joinsContinuedLines,
    cursorInCodePoints: options.cursorInCodePoints ?? false,
    isCommandRunning: () => session.isCommandRunning,
    startCommand: (text) => session.startCommand(text),
    userInput: () => session.userInput(),
    later: options.later ?? ((fn) => setTimeout(fn, 0)),
  });
  const editor = new CommandLineEditor({
    line,
    writer,
    hasIntegration: () => session.hasIntegration ?? true,
    isCommandRunning: () => session.isCommandRunning,
    isRestoring: () => session.isRestoring || session.isReplaying,
    report: (fact) => session.report(fact),
    hasHistoryPanel: () => session.hasHistoryPanel?.() ?? true,
    terminal: {
      get cols() {
        return widget?.cols ?? 80;
      },
      inputStartLine: () => (widget ? inputStartLine() : -1),
      selectionPosition: () => widget?.getSelectionPosition(),
      select: (x, y, n) => widget?.select(x, y, n),
      clearSelection: () => widget?.clearSelection(),
      selectedText: () => widget?.getSelection() ?? '',
    },
  });

  const registerTerminal = (t: EditorWidget) => {
    widget = t;
    const follow = (readText: boolean) => {
      if (!tracking()) return;
      const start = inputStartLine();
      if (start < 0) return;
      const b = t.buffer.active;
      const index = cursorIndexOf(b.cursorX, b.baseY + b.cursorY, start, t.cols);
      if (index >= 0) line.cursorMoved(index);
      if (readText) line.setText(readInputText(b, start, t.cols, line.cursorIndex, line.maxCursorIndex));
    };
    const newLine = () => {
      staleStart = markerStart();
      line.reset();
    };
    const facts = session.facts$.subscribe((fact) => {
      if (fact.type === 'promptReported' || (fact.type === 'busyChanged' && (fact as { isBusy?: boolean }).isBusy))
        newLine();
    });
    const subs = [
      t.onCursorMove(() => follow(false)),
      t.onWriteParsed(() => follow(true)),
      t.onData((data) => {
        if (!tracking()) return;
        if (data === '\x7f' || data === '\b') line.backspace();
        else if (data === '\x1b[3~') line.deleteForward();
        line.discardExpected();
      }),
      t.onSelectionChange(() => {
        if (!t.hasSelection()) editor.forgetAnchor();
      }),
    ];
    t.attachCustomKeyEventHandler((event) => {
      const pass = editor.handleKey(event);
      if (!pass) event.preventDefault();
      return pass;
    });
    return {
      dispose: () => {
        facts.unsubscribe();
        subs.forEach((s) => s.dispose());
        if (widget === t) widget = null;
      },
    };
  };

  return {
    line,
    editor,
    registerTerminal,
    runEditorAction: (action: string) => editor.runEditorAction(action),
    replaceInput: (text: string, cursorIndex: number, autoExecute: boolean) =>
      editor.replaceInput(text, cursorIndex, autoExecute),
    pasteText: (text: string) => editor.pasteText(text),
    cut: () => editor.cut(),
    // the cursor as a place in the text, where the suggestions cut it; the text leaves out the
    // blanks at its end, and those typed before the cursor ("git checkout ") are part of the query
    promptInput: () =>
      editor.isAtPrompt
        ? {
            text: line.text,
            cursorIndex: line.cells.paddedIndex(line.cursorIndex),
            maxCursorIndex: line.maxCursorIndex,
          }
        : null,
  };
}
