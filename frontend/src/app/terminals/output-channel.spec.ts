import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/headless';
import {
  AckCoalescer,
  EAGER_ACK_BYTES,
  GAP_WAIT_MS,
  OutputChannel,
  OutputMessage,
  Timers,
  decodeMessage,
} from '../ports/output-channel';

function encode(seq: number, kind: number, text: string, cols = 80, rows = 24): Uint8Array {
  const body = new TextEncoder().encode(text);
  const head = kind === 0 ? 5 : 9;
  const out = new Uint8Array(head + body.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, seq >>> 0, true);
  out[4] = kind;
  if (kind !== 0) {
    view.setUint16(5, cols, true);
    view.setUint16(7, rows, true);
  }
  out.set(body, head);
  return out;
}

// Timers the test fires by hand.
class ManualTimers implements Timers {
  private readonly live = new Map<number, { fn: () => void; ms: number }>();
  private id = 0;
  started: number[] = [];
  set(fn: () => void, ms: number): unknown {
    this.live.set(++this.id, { fn, ms });
    this.started.push(ms);
    return this.id;
  }
  clear(handle: unknown): void {
    this.live.delete(handle as number);
  }
  get running(): number {
    return this.live.size;
  }
  fire(): void {
    const all = [...this.live.entries()];
    this.live.clear();
    for (const [, t] of all) t.fn();
  }
}

function channel(start = 0) {
  const got: OutputMessage[] = [];
  const lost: [number, number][] = [];
  const timers = new ManualTimers();
  let closes = 0;
  const ch = new OutputChannel(
    { onChunk: (m) => got.push(m), onChunksLost: (a, b) => lost.push([a, b]) },
    () => closes++,
    timers,
  );
  // Reach a starting number near the wrap by delivering in order up to it.
  const skip = ch as unknown as { next: number };
  skip.next = start;
  return { ch, got, lost, timers, closes: () => closes };
}

describe('decodeMessage', () => {
  it.each([
    ['too short', new Uint8Array([1, 0, 0]), null],
    ['live', encode(7, 0, 'hi'), { seq: 7, text: 'hi' }],
    [
      'replay piece',
      encode(1, 1, 'ab', 100, 30),
      { seq: 1, text: 'ab', replayed: { size: { cols: 100, rows: 30 }, last: false } },
    ],
    [
      'last replay piece',
      encode(2, 2, '', 90, 20),
      { seq: 2, text: '', replayed: { size: { cols: 90, rows: 20 }, last: true } },
    ],
    [
      'unknown kind reads as a replay piece',
      encode(3, 9, 'x', 1, 2),
      { seq: 3, text: 'x', replayed: { size: { cols: 1, rows: 2 }, last: false } },
    ],
    ['size change', encode(4, 3, 'ignored', 120, 40), { seq: 4, text: '', resized: { cols: 120, rows: 40 } }],
    ['replay without its size', encode(5, 1, '').subarray(0, 8), null],
    ['highest number', encode(0xffffffff, 0, 'z'), { seq: 0xffffffff, text: 'z' }],
  ])('%s', (_name, bytes, want) => {
    const m = decodeMessage(bytes);
    if (want === null) return expect(m).toBeNull();
    const { text, ...rest } = want as { text: string };
    expect(m).toMatchObject(rest);
    expect(new TextDecoder().decode(m!.data)).toBe(text);
  });
});

describe('OutputChannel ordering', () => {
  it.each([
    ['in order', 0, [0, 1, 2], [0, 1, 2]],
    ['reordered', 0, [2, 0, 1], [0, 1, 2]],
    ['duplicate and behind dropped', 0, [0, 1, 0, 1, 2], [0, 1, 2]],
    ['across the wrap', 0xfffffffe, [0, 0xffffffff, 0xfffffffe, 1], [0xfffffffe, 0xffffffff, 0, 1]],
    ['behind across the wrap dropped', 1, [0xffffffff, 1, 0, 2], [1, 2]],
  ])('%s', (_name, start, arrivals, delivered) => {
    const { ch, got, lost, timers } = channel(start);
    for (const n of arrivals) ch.deliver(encode(n, 0, String(n)));
    expect(got.map((m) => m.seq)).toEqual(delivered);
    expect(lost).toEqual([]);
    expect(timers.running).toBe(0);
  });

  it('skips a gap that does not fill after the wait, resuming at the nearest pending number', () => {
    const { ch, got, lost, timers } = channel(0xfffffffd);
    ch.deliver(encode(0xfffffffd, 0, 'a'));
    ch.deliver(encode(2, 0, 'c'));
    ch.deliver(encode(0, 0, 'b')); // across the wrap: nearer than 2
    expect(timers.started).toEqual([GAP_WAIT_MS]); // later arrivals do not restart it
    timers.fire();
    expect(lost).toEqual([[0xfffffffe, 0]]);
    expect(got.map((m) => m.seq)).toEqual([0xfffffffd, 0]);
    expect(timers.running).toBe(1); // 1 still missing before 2
    timers.fire();
    expect(lost).toEqual([
      [0xfffffffe, 0],
      [1, 2],
    ]);
    expect(got.map((m) => m.seq)).toEqual([0xfffffffd, 0, 2]);
    ch.deliver(encode(1, 0, 'late')); // behind now
    expect(got).toHaveLength(3);
  });

  it('a filled gap cancels the timer', () => {
    const { ch, timers, lost } = channel();
    ch.deliver(encode(1, 0, ''));
    expect(timers.running).toBe(1);
    ch.deliver(encode(0, 0, ''));
    expect(timers.running).toBe(0);
    expect(lost).toEqual([]);
  });

  it('the end marker closes it once and drops what is pending', () => {
    const { ch, got, timers, closes } = channel();
    ch.deliver(encode(1, 0, ''));
    ch.deliver(null);
    ch.close();
    ch.deliver(encode(0, 0, ''));
    expect(got).toEqual([]);
    expect(timers.running).toBe(0);
    expect(closes()).toBe(1);
  });
});

describe('AckCoalescer', () => {
  function coalescer() {
    const acks: number[] = [];
    const queue: (() => void)[] = [];
    const c = new AckCoalescer(
      (n) => acks.push(n),
      (fn) => queue.push(fn),
    );
    const task = () => queue.splice(0).forEach((f) => f());
    return { c, acks, task };
  }

  it.each([
    ['one task, one ack with the highest', [[0, 1, 2, 3]], [3]],
    ['lower numbers ignored', [[5, 3, 4]], [5]],
    ['nothing new, no ack', [[5], [5, 4]], [5]],
    ['per task', [[0, 1], [2], [3, 4]], [1, 2, 4]],
    ['goes on past the wrap', [[0xfffffffe, 0xffffffff], [0, 1], [2]], [0xffffffff, 1, 2]],
  ])('%s', (_name, tasks, want) => {
    const { c, acks, task } = coalescer();
    for (const t of tasks) {
      for (const n of t) c.parsed(n);
      task();
    }
    expect(acks).toEqual(want);
  });

  it('a long parse acknowledges each time EAGER_ACK_BYTES have been parsed, not only at the end of the task', () => {
    const { c, acks, task } = coalescer();
    const piece = EAGER_ACK_BYTES / 4;
    for (let n = 0; n < 10; n++) c.parsed(n, piece);
    expect(acks).toEqual([3, 7]);
    task();
    expect(acks).toEqual([3, 7, 9]);
  });

  it('restart accepts any number again; stop suppresses later flushes', () => {
    const { c, acks, task } = coalescer();
    c.parsed(100);
    task();
    c.restart();
    c.parsed(3);
    task();
    c.parsed(4);
    c.stop();
    task();
    expect(acks).toEqual([100, 3]);
  });
});

describe('channel into @xterm/headless', () => {
  it('reordered output reaches the widget in order and is acknowledged after parsing', async () => {
    const term = new Terminal({ cols: 20, rows: 5, allowProposedApi: true });
    const acks: number[] = [];
    const coalescer = new AckCoalescer((n) => acks.push(n));
    let parsing = 0;
    const parsed = new Promise<void>((done) => {
      const ch = new OutputChannel({
        onChunk: (m) => {
          parsing++;
          term.write(m.data, () => {
            coalescer.parsed(m.seq);
            if (--parsing === 0) done();
          });
        },
        onChunksLost: () => {},
      });
      for (const [n, s] of [
        [2, 'c\r\n'],
        [0, 'a\r\n'],
        [1, 'b\r\n'],
      ] as const)
        ch.deliver(encode(n, 0, s));
      expect(acks).toEqual([]); // nothing acknowledged before the widget parsed it
    });
    await parsed;
    await Promise.resolve();
    const lines = [0, 1, 2].map((i) => term.buffer.active.getLine(i)!.translateToString(true));
    expect(lines).toEqual(['a', 'b', 'c']);
    // One acknowledgement per parse slice of the widget: a slow machine may split the three.
    expect(acks.at(-1)).toBe(2);
    expect(acks).toEqual([...new Set(acks)].sort((x, y) => x - y));
    term.dispose();
  });
});
