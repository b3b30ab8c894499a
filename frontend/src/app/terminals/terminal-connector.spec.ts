import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/headless';
import { TerminalConnector, PtyCalls } from './terminal-connector';

function message(seq: number, kind: number, text: string, cols = 80, rows = 24): Uint8Array {
  const body = new TextEncoder().encode(text);
  const head = kind === 0 ? 5 : 9;
  const out = new Uint8Array(head + body.length);
  const v = new DataView(out.buffer);
  v.setUint32(0, seq, true);
  out[4] = kind;
  if (kind) { v.setUint16(5, cols, true); v.setUint16(7, rows, true); }
  out.set(body, head);
  return out;
}

// A headless widget and recorded native calls; `deliver` feeds the currently open stream.
function setup(hidden = false) {
  const term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
  let inputFn: (d: string) => void = () => {};
  const calls: string[] = [];
  let deliver: (b: Uint8Array | null) => void = () => {};
  let channel = 0;
  let fail: unknown = null;
  const pty: PtyCalls = {
    open: async (mode, _size, onData) => {
      calls.push(`open ${mode}`);
      if (fail) throw fail;
      deliver = onData;
      return ++channel;
    },
    write: async (d) => calls.push(`write ${d}`),
    ack: async (c, s) => calls.push(`ack ${c}:${s}`),
    replayed: async (size) => calls.push(`replayed ${size?.cols}x${size?.rows}`),
    closeChannel: (c) => calls.push(`close ${c}`),
  };
  const events: string[] = [];
  const connector = new TerminalConnector(
    {
      get cols() { return term.cols; },
      get rows() { return term.rows; },
      write: (d, cb) => term.write(d, cb),
      resize: (c, r) => term.resize(c, r),
      onInput: (fn) => { inputFn = fn; return () => { inputFn = () => {}; }; },
    },
    pty,
    { onReplayed: () => events.push('replayed'), onFailed: (_e, m) => events.push(`failed ${m}`) },
    () => hidden,
  );
  const parsed = () => new Promise<void>((r) => term.write('', () => setTimeout(r, 0)));
  return {
    term, calls, events, connector, parsed,
    type: (d: string) => inputFn(d),
    deliver: (b: Uint8Array | null) => deliver(b),
    stream: () => deliver,
    failNext: (e: unknown) => { fail = e; },
  };
}

describe('TerminalConnector', () => {
  it('drops keys during a replay, resizes to the replay size, acknowledges once after the last piece', async () => {
    const s = setup();
    await s.connector.register('attach');
    s.type('lost');
    s.deliver(message(0, 1, 'one\r\n', 100, 30));
    s.deliver(message(1, 2, 'two', 100, 30));
    s.type('also lost');
    await s.parsed();
    s.type('x');
    expect(s.term.cols).toBe(100);
    expect(s.term.rows).toBe(30);
    expect(s.events).toEqual(['replayed']);
    expect(s.calls).toEqual(['open attach', 'replayed 100x30', 'ack 1:1', 'write x']);
  });

  it('a visible window acknowledges only after parsing; a hidden one at once', async () => {
    for (const hidden of [false, true]) {
      const s = setup(hidden);
      await s.connector.register('spawn');
      s.deliver(message(0, 0, 'a'));
      await Promise.resolve();
      expect(s.calls.includes('ack 1:0')).toBe(hidden);
      await s.parsed();
      expect(s.calls.filter((c) => c.startsWith('ack'))).toEqual(['ack 1:0']);
    }
  });

  it('output of an earlier start neither acknowledges nor ends the new replay', async () => {
    const s = setup();
    await s.connector.register('spawn');
    const old = s.stream();
    s.deliver(message(0, 0, 'old'));
    await s.connector.restart('attach');
    old(message(1, 0, 'stale'));
    await s.parsed();
    expect(s.connector.isReplaying()).toBe(true);
    expect(s.calls).toEqual(['open spawn', 'close 1', 'open attach']);
  });

  it('a failed open ends the replay and reports the mode', async () => {
    const s = setup();
    s.failNext({ code: 'sessionNotFound', message: 'gone' });
    await s.connector.register('attach');
    expect(s.connector.isReplaying()).toBe(false);
    expect(s.events).toEqual(['replayed', 'failed attach']);
  });
});
