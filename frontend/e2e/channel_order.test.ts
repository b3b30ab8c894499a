// A channel's handler gets messages in index order whatever order they arrive in, and the end mark
// takes effect only once every message before it has been handed on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Bridge, Channel, SocketLike } from '../src/app/ports/bridge/bridge';

// A socket that never opens: these cases feed the channel directly.
const idle: SocketLike = {
  binaryType: '',
  readyState: 0,
  onopen: null,
  onclose: null,
  onerror: null,
  onmessage: null,
  send() {},
  close() {},
};

function channel() {
  const bridge = new Bridge({ label: 'main', secret: '00', port: 1 }, () => ({ ...idle }));
  const got: unknown[] = [];
  const events: string[] = [];
  const c = new Channel<unknown>((m) => {
    got.push(m);
    events.push(`m${String(m)}`);
  }, bridge);
  c.onend = () => events.push('end');
  return { c, got, events, bridge };
}

const cases: [string, [number, unknown][], string[]][] = [
  [
    'in order',
    [
      [0, 'a'],
      [1, 'b'],
      [2, 'end'],
    ],
    ['ma', 'mb', 'end'],
  ],
  [
    'reversed',
    [
      [2, 'end'],
      [1, 'b'],
      [0, 'a'],
    ],
    ['ma', 'mb', 'end'],
  ],
  [
    'a late first message',
    [
      [1, 'b'],
      [3, 'end'],
      [2, 'c'],
      [0, 'a'],
    ],
    ['ma', 'mb', 'mc', 'end'],
  ],
  [
    'repeats and messages after the end',
    [
      [0, 'a'],
      [0, 'x'],
      [1, 'end'],
      [2, 'z'],
    ],
    ['ma', 'end'],
  ],
];

for (const [name, deliveries, expected] of cases) {
  test(`channel order: ${name}`, () => {
    const { c, events, bridge } = channel();
    for (const [index, value] of deliveries) {
      c.deliver(index, value === 'end' ? { end: true } : { json: value });
    }
    assert.deepEqual(events, expected);
    assert.equal(c.ended, true);
    bridge.close();
  });
}

test('a channel turns into its reference in a call', () => {
  const { c, bridge } = channel();
  assert.equal(JSON.stringify({ onData: c }), `{"onData":"__CHANNEL__:${c.id}"}`);
  bridge.close();
});

// Frames as the application's bridge writes them: one message, or several behind the batch mark.
function frame(channel: number, index: number, payload: number[]): Uint8Array {
  const out = new Uint8Array(8 + payload.length);
  const v = new DataView(out.buffer);
  v.setUint32(0, channel, true);
  v.setUint32(4, index, true);
  out.set(payload, 8);
  return out;
}

function batch(messages: Uint8Array[], cut = 0): ArrayBuffer {
  const size = 4 + messages.reduce((n, m) => n + 4 + m.length, 0);
  const out = new Uint8Array(size);
  const v = new DataView(out.buffer);
  v.setUint32(0, 0xffffffff, true);
  let at = 4;
  for (const m of messages) {
    v.setUint32(at, m.length, true);
    out.set(m, at + 4);
    at += 4 + m.length;
  }
  return out.buffer.slice(0, size - cut);
}

test('a batched frame hands each message to its channel in order; a cut-off last one is dropped', () => {
  let socket: SocketLike | null = null;
  const bridge = new Bridge({ label: 'main', secret: '00', port: 1 }, () => (socket = { ...idle }));
  const a: number[][] = [];
  const b: number[][] = [];
  const ca = new Channel<unknown>((m) => a.push([...(m as Uint8Array)]), bridge);
  const cb = new Channel<unknown>((m) => b.push([...(m as Uint8Array)]), bridge);
  const deliver = (data: ArrayBuffer) => socket!.onmessage!({ data });
  deliver(batch([frame(ca.id, 0, [1]), frame(cb.id, 0, [7, 7]), frame(ca.id, 1, []), frame(ca.id, 2, [3])]));
  deliver(batch([frame(ca.id, 3, [4]), frame(cb.id, 1, [8])], 1));
  deliver(frame(cb.id, 1, [9]).slice().buffer);
  assert.deepEqual(a, [[1], [], [3], [4]]);
  assert.deepEqual(b, [[7, 7], [9]]);
  bridge.close();
});
