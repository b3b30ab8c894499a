// A scripted application for unit tests of the ports and everything above them: it records every
// command, answers from per-command handlers, and lets the test send events and channel messages.
import type { ChannelMessage } from '../bridge/index.js';
import type { ListenTarget, Native, NativeChannel, UnlistenFn } from '../native.js';

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown;

interface FakeListener {
  event: string;
  target: ListenTarget;
  handler: (payload: unknown) => void;
}

class FakeChannel implements NativeChannel {
  closed = false;
  constructor(
    readonly id: number,
    readonly onMessage: (m: ChannelMessage<unknown>) => void,
    readonly onEnd: () => void,
    private readonly owner: FakeNative,
  ) {}
  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.owner.channels.delete(this.id);
    this.onEnd();
  }
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

export class FakeNative implements Native {
  readonly calls: Call[] = [];
  readonly channels = new Map<number, FakeChannel>();
  private readonly answers = new Map<string, Answer>();
  private readonly listeners = new Set<FakeListener>();
  private nextChannel = 1;
  /** Holds every listen until `releaseListens` when set. */
  holdListens = false;
  private heldListens: (() => void)[] = [];
  unlistens = 0;

  constructor(readonly label = 'main') {}

  /** Answers `command` with `fn(args)`; a thrown value (or a rejected promise) fails the call. */
  on(command: string, fn: Answer): this {
    this.answers.set(command, fn);
    return this;
  }

  invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ command, args });
    const answer = this.answers.get(command);
    try {
      return Promise.resolve((answer ? answer(args) : null) as T);
    } catch (e) {
      return Promise.reject(e);
    }
  }

  listen<T>(event: string, handler: (payload: T) => void, target: ListenTarget = 'window'): Promise<UnlistenFn> {
    const listener: FakeListener = { event, target, handler: handler as (p: unknown) => void };
    const unlisten = () => {
      if (this.listeners.delete(listener)) this.unlistens++;
    };
    if (!this.holdListens) {
      this.listeners.add(listener);
      return Promise.resolve(unlisten);
    }
    return new Promise((resolve) =>
      this.heldListens.push(() => {
        this.listeners.add(listener);
        resolve(unlisten);
      }),
    );
  }

  releaseListens(): void {
    const held = this.heldListens;
    this.heldListens = [];
    for (const release of held) release();
  }

  channel<T>(onMessage: (m: ChannelMessage<T>) => void, onEnd: () => void = () => {}): NativeChannel {
    const c = new FakeChannel(this.nextChannel++, onMessage as (m: ChannelMessage<unknown>) => void, onEnd, this);
    this.channels.set(c.id, c);
    return c;
  }

  /** Sends an event as the application would: to one window label, or to every window (null). */
  emit(event: string, payload: unknown, to: string | null = null): void {
    for (const l of [...this.listeners]) {
      if (l.event === event && (l.target === 'app' || to === null || to === this.label)) l.handler(payload);
    }
  }

  listening(event: string): number {
    return [...this.listeners].filter((l) => l.event === event).length;
  }

  /** A message on channel `id` (bytes for terminal output, JSON otherwise). */
  send(id: number, message: unknown): void {
    this.channels.get(id)?.onMessage(message);
  }

  end(id: number): void {
    this.channels.get(id)?.close();
  }

  /** The calls of `command`, in order. */
  called(command: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }

  /** The id of the channel passed as `key` in the last call of `command`. */
  channelOf(command: string, key = 'onData'): number {
    const args = this.called(command).at(-1);
    const c = args?.[key] as NativeChannel | undefined;
    if (!c) throw new Error(`no ${command} call with a channel`);
    return c.id;
  }
}
