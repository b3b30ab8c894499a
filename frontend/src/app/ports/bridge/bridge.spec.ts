import { describe, expect, it } from 'vitest';
import { Bridge, Channel, SocketLike } from './bridge';

class FakeSocket implements SocketLike {
  binaryType = '';
  readyState = 1;
  onopen: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  readonly sent: Record<string, unknown>[] = [];
  send(data: string): void {
    this.sent.push(JSON.parse(data) as Record<string, unknown>);
  }
  close(): void {}
}

function open(): { bridge: Bridge; socket: FakeSocket } {
  let socket: FakeSocket | null = null;
  const bridge = new Bridge({ label: 'main', secret: '00', port: 1 }, () => (socket = new FakeSocket()));
  socket!.onopen?.({});
  return { bridge, socket: socket! };
}

const u32 = (v: number) => {
  const b = new Uint8Array(4);
  new DataView(b.buffer).setUint32(0, v, true);
  return [...b];
};
const u64 = (v: number) => {
  const b = new Uint8Array(8);
  new DataView(b.buffer).setBigUint64(0, BigInt(v), true);
  return [...b];
};
const reply = (id: number, bytes: number[]) => [...u32(0xfffffffe), ...u64(id), ...bytes];
const channelMessage = (channel: number, index: number, bytes: number[]) => [...u32(channel), ...u32(index), ...bytes];
const batch = (...messages: number[][]) => [...u32(0xffffffff), ...messages.flatMap((m) => [...u32(m.length), ...m])];
const frame = (bytes: number[]) => new Uint8Array(bytes).buffer;

describe('Bridge binary replies', () => {
  it('resolves the call with the bytes of its reply frame, alone or among channel messages', async () => {
    const { bridge, socket } = open();
    const got: Uint8Array[] = [];
    const channel = new Channel<unknown>((m) => got.push(m as Uint8Array), bridge);
    const first = bridge.invoke('plugin:image|rgba', { rid: 1 });
    const second = bridge.invoke('plugin:image|rgba', { rid: 2 });
    const [a, b] = socket.sent.map((m) => m['id'] as number);
    const whole = frame(reply(a!, [1, 2, 3, 4, 250]));
    socket.onmessage?.({ data: whole });
    socket.onmessage?.({ data: frame(batch(channelMessage(channel.id, 0, [9]), reply(b!, []))) });
    const bytes = await first;
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect([...(bytes as Uint8Array)]).toEqual([1, 2, 3, 4, 250]);
    // The answer is its own copy, not a view of the frame.
    new Uint8Array(whole).fill(0);
    expect([...(bytes as Uint8Array)]).toEqual([1, 2, 3, 4, 250]);
    expect([...((await second) as Uint8Array)]).toEqual([]);
    expect(got.map((m) => [...m])).toEqual([[9]]);
  });

  it('ignores a reply frame for no waiting call or cut short, and answers the call once', async () => {
    const { bridge, socket } = open();
    const call = bridge.invoke('plugin:image|rgba', { rid: 1 });
    const id = socket.sent[0]!['id'] as number;
    socket.onmessage?.({ data: frame(reply(id + 7, [1])) });
    socket.onmessage?.({ data: frame([...u32(0xfffffffe), ...u32(id)]) });
    socket.onmessage?.({ data: frame(reply(id, [5])) });
    socket.onmessage?.({ data: JSON.stringify({ t: 'reply', id, ok: true, value: 'late' }) });
    expect([...((await call) as Uint8Array)]).toEqual([5]);
  });
});
