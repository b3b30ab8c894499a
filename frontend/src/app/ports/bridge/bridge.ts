// The one connection of this page to the application: commands (invoke), events (listen) and data
// channels travel over a WebSocket to the application's bridge on 127.0.0.1. The page learns its
// window label and secret from the webview (a script the application injects on its own origin) or,
// with the browser window backend, from the address's fragment.
import { installDragRegions } from './drag-region.js';

/** What the page needs to reach the bridge. */
export interface BridgeHandoff {
  label: string;
  secret: string;
  port: number;
  /** With the browser window backend: the key that opens the bridge's local-file route. */
  assetKey?: string;
}

/** The part of a WebSocket the bridge uses (the browser's, or the `ws` package's in Node). */
export interface SocketLike {
  binaryType: string;
  readyState: number;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  send(data: string): void;
  close(): void;
}

export type SocketFactory = (url: string, protocols: string[]) => SocketLike;

export type UnlistenFn = () => void;

/** An event as the application sent it: `to` is the window label it was addressed to, or null for every window. */
export interface BridgeEvent<T> {
  event: string;
  payload: T;
  to: string | null;
}

/**
 * `window`: events sent to this window or to every window (the default).
 * `app`: the event whatever window it was sent to.
 */
export type ListenTarget = 'window' | 'app';

export const BRIDGE_PROTOCOL = 'zelto-bridge';
export const SECRET_PROTOCOL_PREFIX = 'zelto-secret.';
const HANDOFF_KEY = 'zelto-bridge';
// A binary frame that starts with this (never a channel id) carries several channel messages.
const BATCH_MARK = 0xffffffff;
// A binary message [mark][u64 call id][bytes]: the answer of a call that resolves with raw bytes.
const REPLY_MARK = 0xfffffffe;
const OPEN = 1;

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

interface Listener {
  event: string;
  target: ListenTarget;
  handler: (e: BridgeEvent<unknown>) => void;
}

export const CONNECTION_LOST = 'The connection to the application was lost.';

export class Bridge {
  readonly label: string;
  private socket: SocketLike | null = null;
  private outbox: string[] = [];
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new Set<Listener>();
  private readonly appWide = new Map<string, number>();
  private readonly windowWide = new Map<string, number>();
  private readonly channels = new Map<number, Channel<unknown>>();
  private nextChannelId = 1;
  private closed = false;
  private retryMs = 200;

  constructor(
    private readonly handoff: BridgeHandoff,
    private readonly factory: SocketFactory = defaultFactory,
    private readonly host = '127.0.0.1',
  ) {
    this.label = handoff.label;
    this.connect();
  }

  /** Calls a command of the application; resolves with its answer or rejects with its error value. */
  invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    if (this.closed) return Promise.reject(CONNECTION_LOST);
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      this.send({ t: 'invoke', id, cmd: command, args });
    });
  }

  /** Subscribes to an event; resolves to the function that ends the subscription. */
  listen<T = unknown>(
    event: string,
    handler: (e: BridgeEvent<T>) => void,
    options: { target?: ListenTarget } = {},
  ): Promise<UnlistenFn> {
    const listener: Listener = {
      event,
      target: options.target ?? 'window',
      handler: handler as (e: BridgeEvent<unknown>) => void,
    };
    this.listeners.add(listener);
    // The application learns the first and the last listen of each event and target: it copies
    // events of other windows to app-wide listeners, and lets a listening page handle its
    // window's requests (a close request).
    const counts = listener.target === 'app' ? this.appWide : this.windowWide;
    const n = counts.get(event) ?? 0;
    counts.set(event, n + 1);
    if (n === 0) this.send(listenMessage(event, listener.target, true));
    let done = false;
    return Promise.resolve(() => {
      if (done) return;
      done = true;
      this.listeners.delete(listener);
      const left = (counts.get(event) ?? 1) - 1;
      if (left === 0) {
        counts.delete(event);
        this.send(listenMessage(event, listener.target, false));
      } else {
        counts.set(event, left);
      }
    });
  }

  /** Ends the connection; calls waiting for an answer are rejected. */
  close(): void {
    this.closed = true;
    this.socket?.close();
    this.failAll();
  }

  /** @internal */
  registerChannel(channel: Channel<unknown>): number {
    const id = this.nextChannelId++;
    this.channels.set(id, channel);
    return id;
  }

  /** @internal */
  unregisterChannel(id: number): void {
    this.channels.delete(id);
  }

  /** @internal: a page that reports its own focus (the browser window backend). */
  reportFocus(focused: boolean): void {
    this.send({ t: 'focus', focused });
  }

  private connect(): void {
    const url = `ws://${this.host}:${this.handoff.port}/bridge`;
    const socket = this.factory(url, [BRIDGE_PROTOCOL, SECRET_PROTOCOL_PREFIX + this.handoff.secret]);
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    socket.onopen = () => {
      this.retryMs = 200;
      for (const event of this.appWide.keys()) socket.send(JSON.stringify(listenMessage(event, 'app', true)));
      for (const event of this.windowWide.keys()) socket.send(JSON.stringify(listenMessage(event, 'window', true)));
      const queued = this.outbox;
      this.outbox = [];
      for (const text of queued) socket.send(text);
    };
    socket.onmessage = (ev) => this.receive(ev.data);
    socket.onerror = () => {};
    socket.onclose = (ev) => {
      if (this.socket !== socket) return;
      this.socket = null;
      // Another page of this window took over: it is the window's page now, so this one stays off.
      const reason = (ev as { code?: number; reason?: unknown }) ?? {};
      if (reason.code === 1001 && String(reason.reason ?? '') === 'replaced') this.closed = true;
      // Answers and channels of the lost connection can no longer arrive.
      this.failAll();
      if (this.closed) return;
      setTimeout(() => this.connect(), this.retryMs);
      this.retryMs = Math.min(this.retryMs * 2, 5000);
    };
  }

  private failAll(): void {
    const pending = [...this.pending.values()];
    this.pending.clear();
    for (const p of pending) p.reject(CONNECTION_LOST);
    const channels = [...this.channels.values()];
    this.channels.clear();
    for (const c of channels) c.lost();
  }

  private send(message: unknown): void {
    const text = JSON.stringify(message);
    if (this.socket && this.socket.readyState === OPEN) {
      this.socket.send(text);
    } else {
      this.outbox.push(text);
    }
  }

  private receive(data: unknown): void {
    if (typeof data !== 'string') {
      const bytes = toBytes(data);
      if (!bytes || bytes.length < 8) return;
      const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
      if (view.getUint32(0, true) !== BATCH_MARK) {
        this.receiveBinaryMessage(bytes, view);
        return;
      }
      // Several channel messages in one frame, each [u32 length][message].
      let at = 4;
      while (at + 4 <= bytes.length) {
        const length = view.getUint32(at, true);
        at += 4;
        if (length > bytes.length - at) return;
        const message = bytes.subarray(at, at + length);
        at += length;
        if (message.length >= 8) {
          this.receiveBinaryMessage(message, new DataView(message.buffer, message.byteOffset, message.byteLength));
        }
      }
      return;
    }
    let msg: Record<string, unknown>;
    try {
      msg = JSON.parse(data) as Record<string, unknown>;
    } catch {
      return;
    }
    switch (msg['t']) {
      case 'reply': {
        const p = this.pending.get(msg['id'] as number);
        if (!p) return;
        this.pending.delete(msg['id'] as number);
        if (msg['ok']) p.resolve(msg['value'] ?? null);
        else p.reject(msg['error']);
        return;
      }
      case 'event': {
        const e: BridgeEvent<unknown> = {
          event: msg['event'] as string,
          payload: msg['payload'] ?? null,
          to: (msg['to'] as string | null) ?? null,
        };
        const forMe = e.to === null || e.to === this.label;
        for (const l of [...this.listeners]) {
          if (l.event === e.event && (l.target === 'app' || forMe)) l.handler(e);
        }
        return;
      }
      case 'channel':
        this.channels.get(msg['channel'] as number)?.deliver(msg['index'] as number, { json: msg['value'] });
        return;
      case 'end':
        this.channels.get(msg['channel'] as number)?.deliver(msg['index'] as number, { end: true });
        return;
    }
  }

  private receiveBinaryMessage(bytes: Uint8Array, view: DataView): void {
    if (view.getUint32(0, true) === REPLY_MARK) {
      if (bytes.length < 12) return;
      const id = Number(view.getBigUint64(4, true));
      const p = this.pending.get(id);
      if (!p) return;
      this.pending.delete(id);
      // A copy of its own, so that the answer does not hold the whole frame.
      p.resolve(bytes.slice(12));
      return;
    }
    this.channels.get(view.getUint32(0, true))?.deliver(view.getUint32(4, true), { bytes: bytes.subarray(8) });
  }

  private static instance: Bridge | null = null;

  /** The bridge of this page, made on first use. */
  static current(): Bridge {
    if (!Bridge.instance) {
      const handoff = pageHandoff();
      if (!handoff) throw new Error('This page was not opened by the application.');
      Bridge.instance = new Bridge(handoff, defaultFactory, '127.0.0.1');
      if (typeof document !== 'undefined') {
        const b = Bridge.instance;
        installDragRegions(document as never, (command, args) => b.invoke(command, args), b.label);
      }
      if (typeof window !== 'undefined' && fromAddress) {
        const b = Bridge.instance;
        window.addEventListener('focus', () => b.reportFocus(true));
        window.addEventListener('blur', () => b.reportFocus(false));
        if (document.hasFocus()) b.reportFocus(true);
      }
    }
    return Bridge.instance;
  }

  /** For tests and for pages that make their own connection. */
  static setCurrent(bridge: Bridge | null): void {
    Bridge.instance = bridge;
  }
}

type Delivery = { bytes: Uint8Array } | { json: unknown } | { end: true };

/** A message of a data channel: raw bytes, or a JSON value. */
export type ChannelMessage<T> = Uint8Array | T;

/**
 * A data channel that the application sends messages on. It is passed to a command as an argument
 * (it turns into "__CHANNEL__:<id>"); its handler gets the messages in index order, early ones held
 * back, and the channel unregisters itself after the end mark.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: ChannelMessage<T>) => void;
  onend: () => void = () => {};
  private next = 0;
  private endIndex: number | null = null;
  private readonly early = new Map<number, Delivery>();
  private done = false;

  constructor(
    onmessage: (message: ChannelMessage<T>) => void = () => {},
    private readonly bridge: Bridge = Bridge.current(),
  ) {
    this.onmessage = onmessage;
    this.id = bridge.registerChannel(this as Channel<unknown>);
  }

  get ended(): boolean {
    return this.done;
  }

  /** Stops taking messages. */
  close(): void {
    this.finish();
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }

  /** @internal */
  deliver(index: number, d: Delivery): void {
    if (this.done || index < this.next) return;
    this.early.set(index, d);
    while (this.early.has(this.next)) {
      const m = this.early.get(this.next)!;
      this.early.delete(this.next);
      if ('end' in m) {
        this.endIndex = this.next;
        this.finish();
        return;
      }
      this.next++;
      this.onmessage('bytes' in m ? m.bytes : (m.json as T));
    }
  }

  /** @internal: the connection went away. */
  lost(): void {
    this.finish();
  }

  private finish(): void {
    if (this.done) return;
    this.done = true;
    this.early.clear();
    this.bridge.unregisterChannel(this.id);
    this.onend();
  }
}

function listenMessage(event: string, target: ListenTarget, on: boolean): Record<string, unknown> {
  return target === 'app' ? { t: 'listen', event, on } : { t: 'listen', event, on, target };
}

let fromAddress = false;

/** What the application handed this page, or null for a page it did not open. */
export function pageHandoff(): BridgeHandoff | null {
  const g = globalThis as { __ZELTO_BRIDGE__?: BridgeHandoff; location?: Location; sessionStorage?: Storage };
  if (g.__ZELTO_BRIDGE__) return g.__ZELTO_BRIDGE__;
  const loc = g.location;
  if (!loc) return null;
  const match = /(?:^#|&)zelto-bridge=([^&]*)/.exec(loc.hash);
  if (match) {
    const parsed = JSON.parse(decodeURIComponent(match[1])) as { label: string; secret: string; assetKey?: string };
    const handoff: BridgeHandoff = {
      label: parsed.label,
      secret: parsed.secret,
      port: Number(loc.port),
      assetKey: parsed.assetKey,
    };
    // Kept for reloads of this tab, and taken out of the address so it is not shared by copying it.
    g.sessionStorage?.setItem(HANDOFF_KEY, JSON.stringify(handoff));
    history.replaceState(history.state, '', loc.pathname + loc.search);
    fromAddress = true;
    return handoff;
  }
  const kept = g.sessionStorage?.getItem(HANDOFF_KEY);
  if (kept) {
    fromAddress = true;
    return JSON.parse(kept) as BridgeHandoff;
  }
  return null;
}

function defaultFactory(url: string, protocols: string[]): SocketLike {
  return new WebSocket(url, protocols) as unknown as SocketLike;
}

function toBytes(data: unknown): Uint8Array | null {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return null;
}

/** Calls a command of the application through this page's bridge. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return Bridge.current().invoke<T>(command, args);
}

/** Subscribes to an event through this page's bridge. */
export function listen<T = unknown>(
  event: string,
  handler: (e: BridgeEvent<T>) => void,
  options: { target?: ListenTarget } = {},
): Promise<UnlistenFn> {
  return Bridge.current().listen<T>(event, handler, options);
}
