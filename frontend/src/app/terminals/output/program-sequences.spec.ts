import { Terminal } from '@xterm/headless';
import { afterEach, describe, expect, it } from 'vitest';
import type { ProgressState } from '../terminal-state.js';
import type { NotificationRequest } from './osc-rules.js';
import {
  OutputSink,
  SequenceParserWidget,
  registerFullScreenDetector,
  registerNotificationAndProgressHandler,
  registerTitleHandler,
} from './program-sequences.js';

class Sink implements OutputSink {
  isCommandRunning = false;
  isReplaying = false;
  isInFullScreenMode = false;
  title = '';
  progress: { state: ProgressState; value: number } | null = null;
  fullScreen: boolean[] = [];
  notifications: NotificationRequest[] = [];
  setTitle(title: string): void {
    this.title = title;
  }
  setProgress(state: ProgressState, value: number): void {
    this.progress = { state, value };
  }
  setFullScreen(active: boolean): void {
    this.isInFullScreenMode = active;
    this.fullScreen.push(active);
  }
  requestNotification(request: NotificationRequest): void {
    this.notifications.push(request);
  }
}

const terminals: Terminal[] = [];
afterEach(() => terminals.splice(0).forEach((t) => t.dispose()));

function setUp(): { term: Terminal; sink: Sink; write(data: string): Promise<void> } {
  const term = new Terminal({
    cols: 40,
    rows: 5,
    allowProposedApi: true,
    windowOptions: { pushTitle: true, popTitle: true },
  });
  terminals.push(term);
  const sink = new Sink();
  const widget = term as unknown as SequenceParserWidget;
  registerTitleHandler(widget, sink);
  registerNotificationAndProgressHandler(widget, sink);
  registerFullScreenDetector(widget, sink);
  return { term, sink, write: (data) => new Promise((resolve) => term.write(data, resolve)) };
}

function screenText(term: Terminal): string {
  const b = term.buffer.active;
  return Array.from({ length: b.length }, (_, i) => b.getLine(i)?.translateToString(true) ?? '')
    .join('\n')
    .trim();
}

describe('program sequences in the output', () => {
  it('reports messages and progress from OSC 9 and OSC 777 and prints none of them', async () => {
    const { term, sink, write } = setUp();
    await write('a\x1b]9;Build done\x1b\\b\x1b]9;4;1;40\x07c\x1b]777;notify;Title;Body\x07d\x1b]9;5\x07');
    expect(sink.notifications).toEqual([{ message: 'Build done' }, { message: 'Body', title: 'Title' }]);
    expect(sink.progress).toEqual({ state: 'default', value: 40 });
    expect(screenText(term)).toBe('abcd');
  });

  it('re-applies progress but raises no notification while output is replayed', async () => {
    const { sink, write } = setUp();
    sink.isReplaying = true;
    await write('\x1b]9;4;2;70\x07\x1b]9;hello\x07\x1b]777;notify;T;B\x07');
    expect(sink.progress).toEqual({ state: 'error', value: 70 });
    expect(sink.notifications).toEqual([]);
  });

  it('takes titles only while a command runs', async () => {
    const { sink, write } = setUp();
    await write('\x1b]0;idle\x07');
    expect(sink.title).toBe('');
    sink.isCommandRunning = true;
    await write('\x1b]2; top \x07');
    expect(sink.title).toBe('top');
    await write('\x1b]0;C:\\Tools\\git.exe\x07');
    expect(sink.title).toBe('');
  });

  it('follows full-screen programs and leaves the sequences to the widget', async () => {
    const { term, sink, write } = setUp();
    await write('\x1b[?1049h');
    expect(term.buffer.active.type).toBe('alternate');
    await write('\x1b[?1049l\x1b[?1003;1006l\x1b[?1003;1006h\x1b[22;0;0t\x1b[22;0;0t\x1b[23;0;0t');
    expect(term.buffer.active.type).toBe('normal');
    // the second push of the title changes nothing: only changes are told (the widget passes
    // title pushes on only with the window options the renderer sets)
    expect(sink.fullScreen).toEqual([true, false, true, false, true, false]);
  });
});
