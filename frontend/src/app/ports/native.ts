// The one way the front end reaches the application: commands, events and data channels. The ports
// are built on this facade, so tests hand them a scripted one instead of a live bridge.
import { Bridge, Channel, ChannelMessage, ListenTarget, UnlistenFn } from './bridge/index.js';

export type { ListenTarget, UnlistenFn };

/** A data channel as it travels in a command's arguments ("__CHANNEL__:<id>"). */
export interface NativeChannel {
  readonly id: number;
  close(): void;
  toJSON(): string;
}

export interface Native {
  /** This window's label. */
  readonly label: string;
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** `window`: events sent to this window or to every window; `app`: whatever window it was sent to. */
  listen<T = unknown>(event: string, handler: (payload: T) => void, target?: ListenTarget): Promise<UnlistenFn>;
  /** A channel whose messages come in index order; `onEnd` runs after the end mark or when it closes. */
  channel<T = unknown>(onMessage: (message: ChannelMessage<T>) => void, onEnd?: () => void): NativeChannel;
}

/** The facade over this page's bridge, made on first use so that building a port never fails. */
export function bridgeNative(bridge: () => Bridge = () => Bridge.current()): Native {
  return {
    get label() {
      return bridge().label;
    },
    invoke: (command, args = {}) => bridge().invoke(command, args),
    listen: (event, handler, target = 'window') =>
      bridge().listen(event, (e) => handler(e.payload as never), { target }),
    channel: <T>(onMessage: (m: ChannelMessage<T>) => void, onEnd?: () => void) => {
      const channel = new Channel<T>(onMessage, bridge());
      if (onEnd) channel.onend = onEnd;
      return channel;
    },
  };
}

/** Per-terminal events carry the terminal id after a colon: "pty-exit:TE...". */
export function terminalEvent(base: 'pty-exit' | 'pty-session-state' | 'pty-watch-ended', terminalId: string): string {
  return `${base}:${terminalId}`;
}

/** The environment variable that hands a shell its integration token. */
export const SESSION_TOKEN_VARIABLE = 'ZELTO_SESSION_TOKEN';
