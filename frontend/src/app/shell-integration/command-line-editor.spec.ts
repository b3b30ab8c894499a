import { Subject } from 'rxjs';
import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/headless';
import { CellRange, EditorSession, EditorWidget, createCommandLineEditor } from './command-line-editor';
import { PromptMarkerRegistry } from './marker-registry';

// A real widget's buffer behind the editor; the shell's output is written into it by the test.
function setup(native: string[] = [], options: { cursorInCodePoints?: boolean; integrated?: boolean } = {}) {
  const t = new Terminal({ cols: 20, rows: 6, allowProposedApi: true });
  const registry = new PromptMarkerRegistry(t as never);
  t.onWriteParsed(() => registry.onWriteParsed());
  const facts = new Subject<{ type: string; isBusy?: boolean }>();
  const writes: string[] = [];
  const sent: { action: string; payload?: unknown }[] = [];
  const state = { running: false, input: '', selection: undefined as CellRange | undefined };
  const reported: unknown[] = [];
  const session: EditorSession = {
    hasIntegration: options.integrated ?? true,
    get isCommandRunning() {
      return state.running;
    },
    isRestoring: false,
    isReplaying: false,
    capabilities: () => ({ nativeActions: native }),
    lastMarkerLine: () => registry.lastMarkerLine(),
    facts$: facts,
    setInput: (text) => {
      state.input = text;
    },
    startCommand: () => undefined,
    report: (fact) => reported.push(fact),
    writeRaw: (d) => writes.push(d),
    executeLineEditorAction: (action, payload) => sent.push({ action, payload }),
    userInput: () => undefined,
  };
  const editor = createCommandLineEditor(session, {
    nativeActions: ['replaceCurrentInput'],
    joinsContinuedLines: true,
    cursorInCodePoints: options.cursorInCodePoints,
    later: (fn) => fn(),
  });
  const widget = Object.assign(Object.create(t) as EditorWidget, {
    onSelectionChange: () => ({ dispose: () => undefined }),
    attachCustomKeyEventHandler: () => undefined,
    getSelectionPosition: () => state.selection,
    hasSelection: () => state.selection !== undefined,
    getSelection: () => '',
    select: () => undefined,
    clearSelection: () => {
      state.selection = undefined;
    },
  });
  editor.registerTerminal(widget);
  const write = (data: string) => new Promise<void>((r) => t.write(data, () => r()));
  // a prompt as the integration prints it: its message, then the concealed marker line
  const prompt = async (id: number) => {
    facts.next({ type: 'promptReported' });
    registry.expectMarker();
    await write(`\r\n\x1b[8m^^#${id}\x1b[0m\r\n`);
  };
  return { editor, state, facts: reported, busy: facts, writes, sent, write, prompt };
}

describe('the input line over a real buffer', () => {
  it('reads what is typed after the marker, leaves a dim suggestion out and waits for the next marker', async () => {
    const s = setup();
    await s.prompt(1);
    await s.write('git st');
    expect(s.state.input).toBe('git st');
    // the shell's grey suggestion after the cursor
    await s.write('\x1b[2matus\x1b[0m\x1b[4D');
    expect(s.state.input).toBe('git st');
    await s.write('a');
    expect(s.state.input).toBe('git sta');

    // a new prompt: the old input start is not read again until the new marker is there
    s.busy.next({ type: 'busyChanged', isBusy: true });
    expect(s.state.input).toBe('');
    await s.write('\r\nOn branch main, a line of output');
    expect(s.state.input).toBe('');
    await s.prompt(2);
    await s.write('ls -l');
    expect(s.state.input).toBe('ls -l');
  });

  it('the line-editor actions act only at a known prompt, so their keys reach running programs', async () => {
    const s = setup();
    expect(s.editor.runEditorAction('goToStartOfLine')).toBe(false);
    await s.prompt(1);
    await s.write('abc');
    expect(s.editor.runEditorAction('goToStartOfLine')).toBe(true);
    expect(s.writes.join('')).toBe('\x1b[D'.repeat(3));
    s.state.running = true;
    expect(s.editor.runEditorAction('goToEndOfLine')).toBe(false);
    expect(s.writes.join('')).toBe('\x1b[D'.repeat(3));
  });

  it('replacing the input uses the shell native channel only when the session reported it', async () => {
    const native = setup(['replaceCurrentInput']);
    await native.prompt(1);
    native.editor.replaceInput('ls\x1b[201~', 2, false);
    expect(native.sent).toEqual([
      { action: 'replaceCurrentInput', payload: { text: 'ls', cursorIndex: 2, autoExecute: false } },
    ]);
    const emulated = setup([]);
    await emulated.prompt(1);
    await emulated.write('xy');
    emulated.editor.replaceInput('ls', 2, false);
    expect(emulated.sent).toEqual([]);
    expect(emulated.writes.join('')).toBe('\x08\x08ls');
  });

  it('on a line with wide characters, cells become the characters the shell steps over', async () => {
    const s = setup();
    const keys = () => s.writes.splice(0).join('');
    const L = (n: number) => '\x1b[D'.repeat(n);
    await s.prompt(1);
    // 日本語 takes six cells, three characters
    await s.write('echo 日本語 ab');
    expect(s.state.input).toBe('echo 日本語 ab');
    // each move as the shell echoes it: the cursor put on its column
    s.editor.runEditorAction('goToPreviousWord');
    expect(keys()).toBe(L(2));
    await s.write('\x1b[13G');
    s.editor.runEditorAction('goToPreviousWord');
    expect(keys()).toBe(L(4));
    await s.write('\x1b[6G');
    s.editor.runEditorAction('goToEndOfLine');
    expect(keys()).toBe('\x1b[C'.repeat(6));
    await s.write('\x1b[15G');
    s.editor.runEditorAction('clearLine');
    expect(keys()).toBe('\b'.repeat(11));

    // the selected word "日本語" (cells 5 to 11) is three characters of the text
    const t = setup(['replaceCurrentInput']);
    await t.prompt(1);
    await t.write('echo 日本語 ab');
    t.state.selection = { start: { x: 5, y: 2 }, end: { x: 11, y: 2 } };
    expect(t.editor.pasteText('x')).toBe(true);
    expect(t.sent).toEqual([
      { action: 'replaceCurrentInput', payload: { text: 'echo x ab', cursorIndex: 6, autoExecute: false } },
    ]);
    const u = setup();
    await u.prompt(1);
    await u.write('echo 日本語 ab');
    u.state.selection = { start: { x: 5, y: 2 }, end: { x: 11, y: 2 } };
    u.editor.editor.deleteSelection();
    // from the end (cell 14) back to the word's end (cell 11): three keys; then three backspaces
    expect(u.writes.join('')).toBe(L(3) + '\b'.repeat(3));
  });

  it('the suggestions get the cursor after the blanks typed at the end, as a place in the text', async () => {
    const s = setup();
    await s.prompt(1);
    await s.write('git checkout ');
    expect(s.editor.promptInput()).toMatchObject({ text: 'git checkout', cursorIndex: 13 });
    await s.write('\x1b[5G');
    expect(s.editor.promptInput()).toMatchObject({ text: 'git checkout', cursorIndex: 4 });
    const wide = setup();
    await wide.prompt(1);
    // 日本 takes four cells and two places
    await wide.write('echo 日本  ');
    expect(wide.editor.promptInput()).toMatchObject({ text: 'echo 日本', cursorIndex: 9 });
  });

  it('a cursor given to bash or zsh counts code points', async () => {
    const s = setup(['replaceCurrentInput'], { cursorInCodePoints: true });
    await s.prompt(1);
    s.editor.replaceInput('echo 😀 x', 8, false);
    expect(s.sent[0]!.payload).toEqual({ text: 'echo 😀 x', cursorIndex: 7, autoExecute: false });
  });

  it("without integration a pasted text with lines opens the composer, and keys are the shell's", async () => {
    const s = setup([], { integrated: false });
    await s.write('$ ');
    expect(s.editor.pasteText('echo one\necho two')).toBe(true);
    expect(s.facts).toEqual([{ type: 'composerRequested', seedText: 'echo one\necho two', cursorIndex: 17 }]);
    expect(s.editor.pasteText('plain')).toBe(false);
    expect(
      s.editor.editor.handleKey({
        type: 'keydown',
        key: 'Enter',
        shiftKey: true,
        ctrlKey: false,
        altKey: false,
        metaKey: false,
      }),
    ).toBe(true);
    s.editor.replaceInput('ls', 2, true);
    expect(s.writes.join('')).toBe('ls\r');
  });
});
