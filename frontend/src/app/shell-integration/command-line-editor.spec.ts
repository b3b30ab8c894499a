import { Subject } from 'rxjs';
import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/headless';
import { EditorSession, EditorWidget, createCommandLineEditor } from './command-line-editor';
import { PromptMarkerRegistry } from './marker-registry';

// A real widget's buffer behind the editor; the shell's output is written into it by the test.
function setup(native: string[] = []) {
  const t = new Terminal({ cols: 20, rows: 6, allowProposedApi: true });
  const registry = new PromptMarkerRegistry(t as never);
  t.onWriteParsed(() => registry.onWriteParsed());
  const facts = new Subject<{ type: string; isBusy?: boolean }>();
  const writes: string[] = [];
  const sent: { action: string; payload?: unknown }[] = [];
  const state = { running: false, input: '' };
  const session: EditorSession = {
    get isCommandRunning() { return state.running; },
    isRestoring: false,
    isReplaying: false,
    capabilities: () => ({ nativeActions: native }),
    lastMarkerLine: () => registry.lastMarkerLine(),
    facts$: facts,
    setInput: (text) => { state.input = text; },
    startCommand: () => undefined,
    report: () => undefined,
    writeRaw: (d) => writes.push(d),
    executeLineEditorAction: (action, payload) => sent.push({ action, payload }),
    userInput: () => undefined,
  };
  const editor = createCommandLineEditor(session, { nativeActions: ['replaceCurrentInput'], joinsContinuedLines: true });
  const widget = Object.assign(Object.create(t) as EditorWidget, {
    onSelectionChange: () => ({ dispose: () => undefined }),
    attachCustomKeyEventHandler: () => undefined,
    getSelectionPosition: () => undefined,
    hasSelection: () => false,
    getSelection: () => '',
    select: () => undefined,
    clearSelection: () => undefined,
  });
  editor.registerTerminal(widget);
  const write = (data: string) => new Promise<void>((r) => t.write(data, () => r()));
  // a prompt as the integration prints it: its message, then the concealed marker line
  const prompt = async (id: number) => {
    facts.next({ type: 'promptReported' });
    registry.expectMarker();
    await write(`\r\n\x1b[8m^^#${id}\x1b[0m\r\n`);
  };
  return { editor, state, facts, writes, sent, write, prompt };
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
    s.facts.next({ type: 'busyChanged', isBusy: true });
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
    expect(native.sent).toEqual([{ action: 'replaceCurrentInput', payload: { text: 'ls', cursorIndex: 2, autoExecute: false } }]);
    const emulated = setup([]);
    await emulated.prompt(1);
    await emulated.write('xy');
    emulated.editor.replaceInput('ls', 2, false);
    expect(emulated.sent).toEqual([]);
    expect(emulated.writes.join('')).toBe('\x08\x08ls');
  });
});
