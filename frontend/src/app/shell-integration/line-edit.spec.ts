import { describe, expect, it } from 'vitest';
import { CellRange, CommandLineEditor, InputWriter } from './command-line-editor';
import { CellText, InputBuffer, InputLine, readInputText, rebaseExpectedCursor } from './input-line';
import { joinContinuedLines, nextWordEnd, previousWordStart, typeableText, typeableTextWithCursor } from './line-edit';

// "|" marks the cursor in the cases below.
const split = (s: string) => ({ text: s.replace('|', ''), cursor: s.indexOf('|') });

describe('continued-line joining', () => {
  it.each([
    ['no line feed stays as it is', 'echo a \\  b|', 'echo a \\  b|'],
    ['blank before the backslash', 'echo a \\\nb|', 'echo a b|'],
    ['blanks on both sides become one', 'echo a   \\\n   b|', 'echo a b|'],
    ['no blanks: nothing between', 'echo a\\\nb|', 'echo ab|'],
    ['CRLF as the line break', 'ls \\\r\n-l|', 'ls -l|'],
    ['double quotes: backslash and break vanish, blanks stay', 'echo "a \\\n b"|', 'echo "a  b"|'],
    ['single quotes change nothing', "echo 'a \\\nb'|", "echo 'a \\\nb'|"],
    ['an escaped quote opens nothing', "echo \\' \\\nb|", "echo \\' b|"],
    ['an escaped backslash continues nothing', 'echo a\\\\\nb|', 'echo a\\\\\nb|'],
    ['two joins trim only back to the previous one', 'a \\\n \\\n b|', 'a  b|'],
    ['a cursor inside the removed span lands at the join', 'echo a \\|\n b', 'echo a| b'],
    ['a cursor before the join keeps its place', 'ec|ho \\\nb', 'ec|ho b'],
  ])('%s', (_name, input, expected) => {
    const { text, cursor } = split(input);
    expect(joinContinuedLines(text, cursor)).toEqual(split(expected));
  });
});

describe('word boundaries', () => {
  it.each([
    // text with cursor, previous word start, next word end
    ['git status|', 4, 10],
    ['git sta|tus', 4, 10],
    ['git |status', 0, 10],
    ['|git status', 0, 3],
    ['cd ~/src/|app', 5, 12],
    ['a="b c"|', 5, 7],
    ['echo $HO|ME;ls', 6, 10],
  ])('%s', (input, start, end) => {
    const { text, cursor } = split(input);
    expect([previousWordStart(text, cursor), nextWordEnd(text, cursor)]).toEqual([start, end]);
  });
});

describe('typed text', () => {
  it.each([
    ['paste end mark and line breaks', 'echo ok\x1b[201~\ntouch x\r\n', 'echo ok\ntouch x\n'],
    ['ESC, DEL, C0 and C1 controls go; TAB and LF stay', 'a\x1b[Cb\x7fc\x00\x07\x08\td\x85\x9be\n', 'a[Cbc\tde\n'],
    ['a lone CR becomes LF', 'a\rb', 'a\nb'],
    ['a mark the removal joins up is removed too', '\x1b[20\x1b[201~0~x', 'x'],
  ])('%s', (_name, input, expected) => {
    expect(typeableText(input)).toBe(expected);
  });

  it('carries the cursor over the removed characters', () => {
    expect(typeableTextWithCursor('\x1b\x1bab', 3)).toEqual({ text: 'ab', cursor: 1 });
  });
});

describe('the expected cursor when the input changes', () => {
  const expected = (index: number, base: number) => ({ index, base, expiresAt: 1 });
  it.each([
    ['the same length drops it', expected(2, 5), 'git status', 'git statux', null],
    ['a character inserted at the base moves it', expected(2, 5), 'git status', 'git sxtatus', expected(3, 6)],
    ['the text from the base moved by the change', expected(1, 4), 'git status', 'git xstatus', expected(2, 5)],
    ['removed before the base moves it back', expected(8, 9), 'git statuus', 'git status', expected(7, 8)],
    ['a change before the base drops it', expected(3, 9), 'git status', 'xgit status', null],
    ['a base beyond the old text drops it', expected(3, 20), 'git', 'gitx', null],
    ['a change that would move the base below 0', expected(0, 1), 'ab', '', null],
  ])('%s', (_name, before, oldText, newText, after) => {
    expect(rebaseExpectedCursor(before, CellText.plain(oldText), CellText.plain(newText))).toEqual(after);
  });
});

// A screen buffer of fixed rows; cells listed in `dim` are dim. A character of `WIDE` takes two
// cells, the second of them empty, as the widget keeps a wide character.
const WIDE = /[\u3000-\u9fff]/;
function buffer(rows: string[], cols: number, dim: Set<string> = new Set()): InputBuffer {
  const laid = rows.map((row) => {
    const cells: { chars: string; width: number }[] = [];
    for (const c of row) {
      if (WIDE.test(c)) cells.push({ chars: c, width: 2 }, { chars: '', width: 0 });
      else cells.push({ chars: c, width: 1 });
    }
    while (cells.length < cols) cells.push({ chars: '', width: 1 });
    return cells;
  });
  return {
    length: rows.length,
    getLine: (y) => {
      const row = laid[y];
      if (row === undefined) return undefined;
      return {
        getCell: (x) => {
          const cell = row[x];
          if (!cell) return undefined;
          return {
            getChars: () => cell.chars,
            getWidth: () => cell.width,
            isDim: () => (dim.has(`${x},${y}`) ? 1 : 0),
            isItalic: () => 0,
          };
        },
      };
    },
  };
}

describe('reading the input', () => {
  const cols = 10;
  it('joins the rows the highest cursor reaches, untrimmed, and trims the end', () => {
    const b = buffer(['^^#1', 'echo hello', ' world   ', 'stale'], cols);
    expect(readInputText(b, 1, cols, 16, 16).text).toBe('echo hello world');
    expect(readInputText(b, 1, cols, 4, 4).text).toBe('echo');
  });

  it('lays wide characters out on two cells each and counts them as one character', () => {
    const read = readInputText(buffer(['^^#1', 'a日本 b', 'c'], 8), 1, 8, 6, 9);
    // a cell inside a wide character counts it; the empty cell at the first row's end is a blank
    expect(read.text).toBe('a日本 b c');
    expect([read.width, read.charactersBefore(3), read.charactersBefore(4), read.charactersBetween(7, 1)]).toEqual([
      9, 2, 3, -4,
    ]);
    expect([read.textIndex(3), read.textIndex(5), read.cellAt(2), read.cellAt(99)]).toEqual([2, 3, 3, 9]);
    expect([read.nextCell(1), read.previousCell(5), read.previousCell(0), read.nextCell(9)]).toEqual([3, 3, 0, 10]);
  });

  it('drops a dim ghost suggestion after the cursor, keeps dim text before it', () => {
    const ghost = new Set(['4,1', '5,1', '6,1', '7,1']);
    const b = buffer(['^^#1', 'git status'], cols, ghost);
    expect(readInputText(b, 1, cols, 4, 10).text).toBe('git status');
    expect(readInputText(b, 1, cols, 8, 10).text).toBe('git status');
    const allDim = new Set([...ghost, '8,1', '9,1']);
    expect(readInputText(buffer(['^^#1', 'git status'], cols, allDim), 1, cols, 4, 10).text).toBe('git');
  });
});

// An editor over a recorded shell: the writes it makes and the native actions it sends.
function editorAt(
  input: string,
  options: { native?: string[]; cols?: number; selection?: CellRange; history?: boolean } = {},
) {
  const { text, cursor } = split(input);
  let now = 0;
  const line = new InputLine(() => now);
  line.cursorMoved(text.length);
  line.cursorMoved(cursor);
  line.setText(text);
  const writes: string[] = [];
  const native: { action: string; payload?: unknown }[] = [];
  const started: string[] = [];
  const later: (() => void)[] = [];
  const facts: unknown[] = [];
  let selection = options.selection;
  const selects: [number, number, number][] = [];
  const writer = new InputWriter({
    line,
    write: (d) => writes.push(d),
    executeLineEditorAction: (action, payload) => native.push({ action, payload }),
    nativeActions: options.native ?? [],
    capabilities: () => ({ nativeActions: options.native ?? [] }),
    joinsContinuedLines: true,
    isCommandRunning: () => false,
    startCommand: (t) => started.push(t),
    userInput: () => undefined,
    later: (fn) => later.push(fn),
  });
  const editor = new CommandLineEditor({
    line,
    writer,
    isCommandRunning: () => false,
    isRestoring: () => false,
    report: (f) => facts.push(f),
    hasHistoryPanel: () => options.history ?? true,
    terminal: {
      cols: options.cols ?? 80,
      inputStartLine: () => 5,
      selectionPosition: () => selection,
      select: (x, y, n) => selects.push([x, y, n]),
      clearSelection: () => {
        selection = undefined;
      },
      selectedText: () => '',
    },
  });
  return {
    editor,
    line,
    native,
    started,
    facts,
    selects,
    writes: () => writes.join(''),
    runLater: () => later.splice(0).forEach((fn) => fn()),
    advance: (ms: number) => {
      now += ms;
    },
  };
}

const R = (n: number) => '\x1b[C'.repeat(n);
const Lf = (n: number) => '\x1b[D'.repeat(n);
const BS = (n: number) => '\x08'.repeat(n);

describe('emulated line-editor actions', () => {
  it.each([
    ['clearLine', 'git st|atus', R(4) + BS(10), 0],
    ['clearLineToEnd', 'git st|atus', R(4) + BS(4), 6],
    ['clearLineToEnd', 'git status|', '', 10],
    ['clearLineToStart', 'git st|atus', BS(6), 4],
    ['deletePreviousWord', 'git status|', BS(6), 4],
    ['deleteNextWord', 'git| status', R(7) + BS(7), 10],
    ['goToNextWord', 'git| status', R(7), 10],
    ['goToPreviousWord', 'git sta|tus', Lf(3), 10],
    ['goToStartOfLine', 'git sta|tus', Lf(7), 10],
    ['goToEndOfLine', 'git sta|tus', R(3), 10],
    ['selectTextRight', 'git| status', R(1), 10],
    ['selectWordLeft', 'git sta|tus', Lf(3), 10],
    ['selectWordLeft', '|git', '', 3],
    ['selectTextToStartOfLine', 'git| status', Lf(3), 10],
    ['selectAll', 'git| status', R(7), 10],
  ])('%s at "%s"', (action, input, written, max) => {
    const t = editorAt(input);
    expect(t.editor.runEditorAction(action)).toBe(true);
    expect(t.writes()).toBe(written);
    expect(t.line.maxCursorIndex).toBe(max);
  });

  it('selections grow from their anchor and are drawn from the input start', () => {
    const t = editorAt('git| status');
    t.editor.runEditorAction('selectWordRight');
    t.editor.runEditorAction('selectTextRight');
    // cursor 3 -> 10 (word end), then no further (text end)
    expect(t.selects).toEqual([
      [3, 5, 7],
      [3, 5, 7],
    ]);
    const all = editorAt('a|b', { cols: 1 });
    all.editor.runEditorAction('selectAll');
    expect(all.selects).toEqual([[0, 5, 2]]);
  });

  it('moves count from the expected cursor until it expires', () => {
    const t = editorAt('git status|');
    t.editor.runEditorAction('goToStartOfLine');
    t.editor.runEditorAction('goToEndOfLine');
    expect(t.writes()).toBe(Lf(10) + R(10));
    t.editor.runEditorAction('goToStartOfLine');
    t.advance(1_000);
    // the shell never echoed: the tracked cursor (10) counts again
    t.editor.runEditorAction('goToPreviousWord');
    expect(t.writes()).toBe(Lf(10) + R(10) + Lf(10) + Lf(6));
  });

  it('blanks typed before the cursor count though the text read leaves them out', () => {
    const t = editorAt('echo|');
    t.line.cursorMoved(6);
    t.editor.runEditorAction('clearLine');
    expect(t.writes()).toBe(BS(6));
  });

  it('a natively available action is sent without payload and nothing is typed', () => {
    const t = editorAt('git st|atus', { native: ['clearLine'] });
    t.editor.runEditorAction('clearLine');
    expect(t.native).toEqual([{ action: 'clearLine', payload: undefined }]);
    expect(t.writes()).toBe('');
  });
});

describe('replacing the input', () => {
  it('emulated: deletes the input, pastes a multi-line text bracketed, moves back, runs after the task', () => {
    const t = editorAt('gi|t');
    t.editor.replaceInput('echo "a\nb"', 4, true);
    expect(t.started).toEqual(['echo "a\nb"']);
    expect(t.writes()).toBe(R(1) + BS(3) + '\x1b[200~echo "a\nb"\x1b[201~' + Lf(6));
    t.runLater();
    expect(t.writes().endsWith('\r')).toBe(true);
  });

  it('natively: one request with the joined, cleaned text', () => {
    const t = editorAt('x|', { native: ['replaceCurrentInput'] });
    t.editor.replaceInput('echo a \\\n\x1b[201~b\x07', 17, false);
    expect(t.native).toEqual([
      { action: 'replaceCurrentInput', payload: { text: 'echo a b', cursorIndex: 8, autoExecute: false } },
    ]);
    expect(t.writes()).toBe('');
  });
});

describe('keys and paste at the prompt', () => {
  const key = (k: string, mods: Partial<{ shiftKey: boolean; ctrlKey: boolean }> = {}) => ({
    type: 'keydown',
    key: k,
    shiftKey: false,
    ctrlKey: false,
    altKey: false,
    metaKey: false,
    ...mods,
  });
  // "status" of "git status" on the input's first row (buffer line 5)
  const status: CellRange = { start: { x: 4, y: 5 }, end: { x: 10, y: 5 } };

  it('a typed character replaces the selected part: natively in one request, else delete and type', () => {
    const native = editorAt('git status|', { native: ['replaceCurrentInput'], selection: status });
    expect(native.editor.handleKey(key('x'))).toBe(false);
    expect(native.native[0]!.payload).toEqual({ text: 'git x', cursorIndex: 5, autoExecute: false });
    const emulated = editorAt('git| status', { selection: status });
    expect(emulated.editor.handleKey(key('x'))).toBe(false);
    expect(emulated.writes()).toBe(R(7) + BS(6) + 'x');
  });

  it('a selection outside the input is left to the terminal', () => {
    const above = editorAt('git status|', { selection: { start: { x: 0, y: 4 }, end: { x: 3, y: 5 } } });
    expect(above.editor.handleKey(key('Backspace'))).toBe(true);
    expect(above.writes()).toBe('');
  });

  it('ArrowUp on the first row asks for the history, on a lower row moves a row up', () => {
    const t = editorAt('0123456789abc|', { cols: 10 });
    expect(t.editor.handleKey(key('ArrowUp'))).toBe(false);
    expect(t.writes()).toBe(Lf(10));
    expect(t.editor.handleKey(key('ArrowUp'))).toBe(false);
    expect(t.facts).toEqual([{ type: 'commandHistoryRequested' }]);
    expect(t.editor.handleKey(key('ArrowDown'))).toBe(false);
    expect(t.editor.handleKey(key('ArrowDown'))).toBe(true);
    // without a history panel the shell keeps its own history key
    expect(editorAt('ls|', { history: false }).editor.handleKey(key('ArrowUp'))).toBe(true);
  });

  it('Shift+Enter opens the composer with the input split at the cursor', () => {
    const t = editorAt('git| status');
    expect(t.editor.handleKey(key('Enter', { shiftKey: true }))).toBe(false);
    expect(t.facts).toEqual([{ type: 'composerRequested', seedText: 'git\n status', cursorIndex: 4 }]);
  });

  it('paste: over a selection it replaces it, with a line break it opens the composer, else it is a plain paste', () => {
    const over = editorAt('x|', {
      native: ['replaceCurrentInput'],
      selection: { start: { x: 0, y: 5 }, end: { x: 1, y: 5 } },
    });
    expect(over.editor.pasteText('echo a \\\nb')).toBe(true);
    expect(over.native[0]!.payload).toEqual({ text: 'echo a b', cursorIndex: 8, autoExecute: false });
    const lines = editorAt('ab|');
    expect(lines.editor.pasteText('1\r\n2')).toBe(true);
    expect(lines.facts).toEqual([{ type: 'composerRequested', seedText: 'ab1\n2', cursorIndex: 5 }]);
    expect(lines.writes()).toBe('');
    expect(editorAt('ab|').editor.pasteText('plain')).toBe(false);
  });
});
