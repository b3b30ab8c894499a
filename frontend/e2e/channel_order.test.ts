// A channel's handler gets messages in index order whatever order they arrive in, and the end mark
// takes effect only once every message before it has been handed on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Bridge, Channel, SocketLike } from '../src/app/ports/bridge/bridge';

// A socket that never opens: these cases feed the channel directly.
const idle: SocketLike = {
  binaryType: '', readyState: 0, onopen: null, onclose: null, onerror: null, onmessage: null,
  send() {}, close() {},
};

function channel() {
  const bridge = new Bridge({ label: 'main', secret: '00', port: 1 }, () => ({ ...idle }));
  const got: unknown[] = [];
  const events: string[] = [];
  const c = new Channel<unknown>((m) => { got.push(m); events.push(`m${String(m)}`); }, bridge);
  c.onend = () => events.push('end');
  return { c, got, events, bridge };
}

const cases: [string, [number, unknown][], string[]][] = [
  ['in order', [[0, 'a'], [1, 'b'], [2, 'end']], ['ma', 'mb', 'end']],
  ['reversed', [[2, 'end'], [1, 'b'], [0, 'a']], ['ma', 'mb', 'end']],
  ['a late first message', [[1, 'b'], [3, 'end'], [2, 'c'], [0, 'a']], ['ma', 'mb', 'mc', 'end']],
  ['repeats and messages after the end', [[0, 'a'], [0, 'x'], [1, 'end'], [2, 'z']], ['ma', 'end']],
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
