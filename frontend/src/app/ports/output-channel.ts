// The terminal's data channel between the native side and the widget: decoding one message, putting
// messages back in order by their 32-bit wrapping number, skipping a gap that does not fill, and
// coalescing acknowledgements. Nothing here imports Angular, so it runs under vitest in Node.
import type { Native, NativeChannel } from './native.js';

export const GAP_WAIT_MS = 3000;
export const HIDDEN_UNPARSED_ALLOWANCE = 16 * 1024 * 1024;
const BEHIND = 2 ** 31;
const WRAP = 2 ** 32;

export interface TerminalSize {
  cols: number;
  rows: number;
}

/** Both whole numbers above 0: the only sizes a shell is told. */
export function validSize(size: { cols: number; rows: number } | null | undefined): size is TerminalSize {
  return !!size && Number.isInteger(size.cols) && Number.isInteger(size.rows) && size.cols > 0 && size.rows > 0;
}

export interface OutputMessage {
  seq: number;
  data: Uint8Array;
  replayed?: { size: TerminalSize; last: boolean };
  resized?: TerminalSize;
}

// Null for what is too short to be a message.
export function decodeMessage(bytes: Uint8Array): OutputMessage | null {
  if (bytes.length < 5) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const seq = view.getUint32(0, true);
  const kind = bytes[4];
  if (kind === 0) return { seq, data: bytes.subarray(5) };
  if (bytes.length < 9) return null;
  const size = { cols: view.getUint16(5, true), rows: view.getUint16(7, true) };
  if (kind === 3) return { seq, data: new Uint8Array(0), resized: size };
  return { seq, data: bytes.subarray(9), replayed: { size, last: kind === 2 } };
}

// How far `b` lies ahead of `a` in the wrapping number space, 0 .. 2^32-1.
export function distance(a: number, b: number): number {
  return (((b - a) % WRAP) + WRAP) % WRAP;
}

// True when `b` comes after `a`: their signed 32-bit difference is positive.
export function after(a: number, b: number): boolean {
  const d = distance(a, b);
  return d !== 0 && d < BEHIND;
}

export interface OutputListener {
  onChunk(message: OutputMessage): void;
  // First lost number (inclusive) and where delivery resumes (exclusive).
  onChunksLost(from: number, resume: number): void;
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class OutputChannel {
  private next = 0;
  private readonly pending = new Map<number, OutputMessage>();
  private gapTimer: unknown = null;
  private closed = false;

  constructor(
    private readonly listener: OutputListener,
    private readonly onClose: () => void = () => {},
    private readonly timers: Timers = realTimers,
  ) {}

  get isClosed(): boolean {
    return this.closed;
  }

  // One delivery from the native side: a message's bytes, or null for the end of the channel.
  deliver(bytes: Uint8Array | null): void {
    if (this.closed) return;
    if (bytes === null) {
      this.close();
      return;
    }
    const message = decodeMessage(bytes);
    if (!message) return;
    if (distance(this.next, message.seq) >= BEHIND) return; // already delivered or skipped
    this.pending.set(message.seq, message);
    this.drain();
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.cancelGapTimer();
    this.pending.clear();
    this.onClose();
  }

  private drain(): void {
    while (!this.closed) {
      const message = this.pending.get(this.next);
      if (!message) break;
      this.pending.delete(this.next);
      this.next = (this.next + 1) % WRAP;
      this.listener.onChunk(message);
    }
    if (this.closed) return;
    if (this.pending.size === 0) this.cancelGapTimer();
    else if (this.gapTimer === null) this.gapTimer = this.timers.set(() => this.gapExpired(), GAP_WAIT_MS);
  }

  private gapExpired(): void {
    this.gapTimer = null;
    if (this.closed || this.pending.size === 0) return;
    let picked = -1;
    let best = WRAP;
    for (const seq of this.pending.keys()) {
      const d = distance(this.next, seq);
      if (d < best) {
        best = d;
        picked = seq;
      }
    }
    const from = this.next;
    this.next = picked;
    this.listener.onChunksLost(from, picked);
    this.drain();
  }

  private cancelGapTimer(): void {
    if (this.gapTimer !== null) this.timers.clear(this.gapTimer);
    this.gapTimer = null;
  }
}

// Bytes parsed but not yet acknowledged past which the acknowledgement goes out at once rather than
// at the end of the task: the widget parses for a while in one task, and the shell's output waits
// for the acknowledgement once the window of output in flight is full. Every acknowledgement costs
// the page a call and its answer on the thread that parses, and the host resumes only once its
// 1 MiB in flight falls below 256 KiB, so a quarter of that is often enough.
export const EAGER_ACK_BYTES = 128 * 1024;

// Any number of messages parsed in one task cost one acknowledgement carrying the highest number,
// or one per `EAGER_ACK_BYTES` parsed when the task is long. Numbers are compared with wrap-around,
// so acknowledging goes on past 2^32 messages.
export class AckCoalescer {
  private parsedSeq: number | null = null;
  private ackedSeq: number | null = null;
  private unacked = 0;
  private scheduled = false;
  private stopped = false;

  constructor(
    private readonly ack: (seq: number) => void,
    private readonly schedule: (fn: () => void) => void = (fn) => queueMicrotask(fn),
  ) {}

  parsed(seq: number, bytes = 0): void {
    if (this.parsedSeq !== null && !after(this.parsedSeq, seq)) return;
    this.parsedSeq = seq;
    this.unacked += bytes;
    if (this.unacked >= EAGER_ACK_BYTES) {
      this.flush();
      return;
    }
    if (this.scheduled) return;
    this.scheduled = true;
    this.schedule(() => this.flush());
  }

  restart(): void {
    this.parsedSeq = null;
    this.ackedSeq = null;
    this.unacked = 0;
  }

  stop(): void {
    this.stopped = true;
  }

  private flush(): void {
    this.scheduled = false;
    this.unacked = 0;
    if (this.stopped || this.parsedSeq === null || this.parsedSeq === this.ackedSeq) return;
    this.ackedSeq = this.parsedSeq;
    this.ack(this.parsedSeq);
  }
}

/** What opening a stream gives back. */
export interface OutputHandle<R> {
  /** The opening command's answer or failure. */
  readonly ready: Promise<R>;
  /** The channel's id, sent back with every acknowledgement. */
  readonly channel: number;
  closeOutput(): void;
}

/**
 * Opens a terminal stream: a new channel whose messages are put in order for `listener`, handed to
 * `open` (which calls `pty_spawn`, `pty_attach` or `pty_watch` with it as `onData`).
 */
export function openStream<R>(
  native: Native,
  listener: OutputListener,
  open: (onData: NativeChannel) => Promise<R>,
  timers: Timers = realTimers,
): OutputHandle<R> {
  let nativeChannel: NativeChannel | null = null;
  const output = new OutputChannel(listener, () => nativeChannel?.close(), timers);
  nativeChannel = native.channel<unknown>(
    (m) => {
      if (m instanceof Uint8Array) output.deliver(m);
    },
    () => output.deliver(null),
  );
  const channel = nativeChannel;
  const ready = open(channel);
  return { ready, channel: channel.id, closeOutput: () => output.close() };
}
