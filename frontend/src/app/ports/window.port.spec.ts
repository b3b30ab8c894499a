import { describe, expect, it } from 'vitest';
import { Subscription } from 'rxjs';
import { PageWindow, QuitAnswer, WindowPort, droppedPaths } from './window.port';
import { FakeNative } from './testing/fake-native';
import type { Logger } from './log';

const flush = () => new Promise((r) => setTimeout(r, 0));

class FakePage implements PageWindow {
  size = { width: 800, height: 600 };
  focused = false;
  private handlers = new Map<string, Set<(e: Event) => void>>();
  innerSize() {
    return { ...this.size };
  }
  hasFocus() {
    return this.focused;
  }
  devicePixelRatio() {
    return 2;
  }
  shellDrops?: () => boolean;
  on(event: string, handler: (e: Event) => void) {
    const set = this.handlers.get(event) ?? new Set();
    set.add(handler);
    this.handlers.set(event, set);
    return () => set.delete(handler);
  }
  fire(event: string, e: Partial<DragEvent> = {}) {
    const full = { preventDefault() {}, ...e } as unknown as Event;
    for (const h of this.handlers.get(event) ?? []) h(full);
  }
  count(event: string) {
    return this.handlers.get(event)?.size ?? 0;
  }
}

class Recorder implements Logger {
  warnings: string[] = [];
  errors: string[] = [];
  warn(m: string) {
    this.warnings.push(m);
  }
  error(m: string) {
    this.errors.push(m);
  }
}

function setup(label = 'main') {
  const native = new FakeNative(label);
  const page = new FakePage();
  const log = new Recorder();
  return { native, page, log, port: new WindowPort(native, log, () => page) };
}

describe('window streams from the page', () => {
  it('windowSize$ gives the size now and each change, dropping repeats, and stops listening', () => {
    const { page, port } = setup();
    const sizes: unknown[] = [];
    const sub = port.windowSize$.subscribe((s) => sizes.push(s));
    page.fire('resize');
    page.size = { width: 1024, height: 600 };
    page.fire('resize');
    page.fire('resize');
    page.size = { width: 1024, height: 700 };
    page.fire('resize');
    sub.unsubscribe();
    expect(sizes).toEqual([
      { width: 800, height: 600 },
      { width: 1024, height: 600 },
      { width: 1024, height: 700 },
    ]);
    expect(page.count('resize')).toBe(0);
  });

  it('onFocusChanged$ starts from the page focus and drops repeats', () => {
    const { page, port } = setup();
    page.focused = true;
    const seen: boolean[] = [];
    const sub = port.onFocusChanged$.subscribe((f) => seen.push(f));
    page.fire('focus');
    page.fire('blur');
    page.fire('blur');
    page.fire('focus');
    sub.unsubscribe();
    expect(seen).toEqual([true, false, true]);
  });

  it.each([
    [
      'enter',
      { type: 'enter', paths: ['/tmp/a b.txt'], position: { x: 4, y: 6 } },
      { type: 'enter', paths: ['/tmp/a b.txt'], position: { x: 4, y: 6 } },
    ],
    ['over', { type: 'over', position: { x: 8, y: 2 } }, { type: 'over', position: { x: 8, y: 2 } }],
    [
      'drop',
      { type: 'drop', paths: ['/x', '/y'], position: { x: 0, y: 0 } },
      { type: 'drop', paths: ['/x', '/y'], position: { x: 0, y: 0 } },
    ],
    ['leave', { type: 'leave' }, { type: 'leave' }],
    ['a drop without paths', { type: 'drop', position: { x: 0, y: 0 } }, null],
    ['paths that are not texts', { type: 'enter', paths: [1], position: { x: 0, y: 0 } }, null],
    ['an over without a position', { type: 'over' }, null],
    ['an unknown type', { type: 'hover', position: { x: 0, y: 0 } }, null],
    ['no object', 'drop', null],
  ])('the shell event %s', async (_, payload, expected) => {
    for (const shellDrops of [true, false]) {
      const { native, page, port } = setup();
      page.shellDrops = () => shellDrops;
      const seen: unknown[] = [];
      const sub = port.onDragDrop$.subscribe((e) => seen.push(e));
      await flush();
      native.emit('zelto://drag-drop', payload, 'main');
      native.emit('zelto://drag-drop', payload, 'win-2');
      sub.unsubscribe();
      expect(seen).toEqual(expected ? [expected] : []);
      expect(native.listening('zelto://drag-drop')).toBe(0);
    }
  });

  it('in the shell the DOM drops are left alone; in a browser tab they count', () => {
    for (const shellDrops of [true, false]) {
      const { page, port } = setup();
      page.shellDrops = () => shellDrops;
      const seen: unknown[] = [];
      const sub = port.onDragDrop$.subscribe((e) => seen.push(e));
      page.fire('dragleave');
      expect(seen).toEqual(shellDrops ? [] : [{ type: 'leave' }]);
      expect(page.count('drop')).toBe(shellDrops ? 0 : 1);
      sub.unsubscribe();
      expect(page.count('drop')).toBe(0);
    }
  });

  it('onDragDrop$ gives dropped file paths at physical positions', () => {
    const { page, port } = setup();
    const seen: unknown[] = [];
    const sub = port.onDragDrop$.subscribe((e) => seen.push(e));
    const dataTransfer = {
      getData: (t: string) => (t === 'text/uri-list' ? 'file:///tmp/a%20b.txt\r\n# note\r\nhttps://x.org/\r\n' : ''),
    };
    page.fire('drop', { clientX: 10, clientY: 5, dataTransfer } as unknown as Partial<DragEvent>);
    sub.unsubscribe();
    expect(seen).toEqual([{ type: 'drop', paths: ['/tmp/a b.txt'], position: { x: 20, y: 10 } }]);
    expect(droppedPaths('')).toEqual([]);
  });
});

describe('answering quit requests', () => {
  function answering(native: FakeNative, port: WindowPort, step: Parameters<WindowPort['answerQuitRequests']>[0]) {
    const answers: QuitAnswer[] = [];
    const sub: Subscription = port.answerQuitRequests(step).subscribe((a) => answers.push(a));
    return { answers, sub };
  }

  it('receipt first, then the step result as the answer', async () => {
    const { native, port } = setup();
    const { answers, sub } = answering(native, port, (phase) => phase === 'persist');
    await flush();
    native.emit('zelto-prepare-quit', { requestId: 'q1', phase: 'confirm' }, 'main');
    native.emit('zelto-prepare-quit', { requestId: 'q2', phase: 'persist' }, 'main');
    await flush();
    sub.unsubscribe();
    expect(native.calls.map((c) => [c.command, c.args])).toEqual([
      ['window_receive_quit', { requestId: 'q1' }],
      ['window_receive_quit', { requestId: 'q2' }],
      ['window_answer_quit', { requestId: 'q1', accepted: false }],
      ['window_answer_quit', { requestId: 'q2', accepted: true }],
    ]);
    expect(answers.map((a) => a.accepted)).toEqual([false, true]);
  });

  it('a throwing step logs and still accepts; a failed receipt is ignored', async () => {
    const { native, port, log } = setup();
    native.on('window_receive_quit', () => {
      throw 'not pending';
    });
    const { sub } = answering(native, port, async () => {
      throw new Error('disk full');
    });
    await flush();
    native.emit('zelto-prepare-quit', { requestId: 'q1', phase: 'persist' }, 'main');
    await flush();
    sub.unsubscribe();
    expect(native.called('window_answer_quit')).toEqual([{ requestId: 'q1', accepted: true }]);
    expect(log.warnings).toEqual(['Quit step "persist" failed, quitting anyway: disk full']);
  });

  it('a failed answer is logged and the stream goes on', async () => {
    const { native, port, log } = setup();
    native.on('window_answer_quit', () => {
      throw 'window gone';
    });
    const { answers, sub } = answering(native, port, () => true);
    await flush();
    native.emit('zelto-prepare-quit', { requestId: 'q1', phase: 'confirm' }, 'main');
    native.emit('zelto-prepare-quit', { requestId: 'q2', phase: 'confirm' }, 'main');
    await flush();
    sub.unsubscribe();
    expect(log.warnings).toEqual([
      'Could not answer the quit request: window gone',
      'Could not answer the quit request: window gone',
    ]);
    expect(answers).toHaveLength(2);
  });
});

describe('window claims and identity', () => {
  it.each([
    [null, true],
    ['win-1700000000000', false],
  ])('claim answered %o gives %s', async (answer, expected) => {
    const { native, port } = setup();
    native.on('window_claim_workspace', () => answer);
    expect(await port.claimWorkspace('WS-1')).toBe(expected);
    expect(native.called('window_claim_workspace')).toEqual([{ workspaceId: 'WS-1' }]);
  });

  it('isMain by label, and window operations name this window', async () => {
    expect(await setup('main').port.isMain()).toBe(true);
    const { native, port } = setup('win-5');
    expect(await port.isMain()).toBe(false);
    await port.minimize();
    expect(native.calls).toEqual([{ command: 'plugin:window|minimize', args: { label: 'win-5' } }]);
  });
});

describe('close requests', () => {
  it.each([
    [true, []],
    [false, [{ label: 'main' }]],
  ])('prevented %s: destroys the window only when no handler prevented it', async (prevent, destroyed) => {
    const { native, port } = setup();
    const sub = port.onCloseRequested$.subscribe((r) => {
      if (prevent) r.preventDefault();
    });
    await flush();
    native.emit('zelto://close-requested', null, 'main');
    native.emit('zelto://close-requested', null, 'win-2');
    sub.unsubscribe();
    expect(native.called('plugin:window|destroy')).toEqual(destroyed);
    expect(native.listening('zelto://close-requested')).toBe(0);
  });
});
