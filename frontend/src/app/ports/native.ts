// The typed native boundary: every terminal command and event this front end uses, on top of the
// window bridge. Nothing else in the front end talks to the bridge.
import { Bridge, Channel, UnlistenFn } from './bridge/index.js';
import type { TerminalSize } from '../terminals/output-channel.js';

export const HOST_ERROR_CODES = [
  'sessionNotFound', 'attachedElsewhere', 'sessionClosing', 'windowClosed', 'spawnFailed', 'newShellsOff',
  'invalidRequest', 'unknownRequest', 'lineEditorUnavailable', 'processNotFound', 'notInTerminalTree',
  'noForegroundJob', 'processesSurvived', 'io', 'noAddressee', 'noAnswer', 'readAlongStopped', 'borrowed',
  'connectionLost', 'notConnected', 'internal',
] as const;
export type HostErrorCode = (typeof HOST_ERROR_CODES)[number] | 'unknown';

// The typed failure of a terminal or host command: an unknown code reads as "unknown", a failure
// that is no error object as "internal".
export class HostError extends Error {
  constructor(readonly code: HostErrorCode, message: string) {
    super(message);
  }

  static from(e: unknown): HostError {
    if (e instanceof HostError) return e;
    if (e && typeof e === 'object') {
      const o = e as { code?: unknown; message?: unknown };
      const code = typeof o.code === 'string' && (HOST_ERROR_CODES as readonly string[]).includes(o.code)
        ? (o.code as HostErrorCode) : 'unknown';
      return new HostError(code, typeof o.message === 'string' ? o.message : String(e));
    }
    return new HostError('internal', typeof e === 'string' ? e : String(e));
  }
}

export interface ShellProfile {
  shell_type: 'Bash' | 'Zsh' | 'PowerShell';
  path: string | null;
  args?: string[] | null;
  env?: Record<string, string> | null;
  working_dir?: string | null;
  enable_shell_integration?: boolean | null;
  inject_zelto_cli?: boolean | null;
  load_user_rc?: boolean | null;
}

export interface SpawnOptions {
  terminal_id: string;
  size: TerminalSize;
  profile: ShellProfile;
  integration_version: string;
}

export type OutputHandler = (bytes: Uint8Array | null) => void;

async function call<T>(bridge: Bridge, command: string, args: Record<string, unknown>): Promise<T> {
  try {
    return await bridge.invoke<T>(command, args);
  } catch (e) {
    throw HostError.from(e);
  }
}

// A channel whose deliveries (and its end, as null) go to `onData`.
export function outputChannel(onData: OutputHandler, bridge: Bridge = Bridge.current()): Channel<unknown> {
  const channel = new Channel<unknown>((m) => {
    if (m instanceof Uint8Array) onData(m);
  }, bridge);
  channel.onend = () => onData(null);
  return channel;
}

export function nativePty(bridge: Bridge = Bridge.current()) {
  return {
    spawn: (options: SpawnOptions, onData: Channel<unknown>) =>
      call<{ shellProcessId: number | null }>(bridge, 'pty_spawn', { options, onData }),
    attach: (terminalId: string, onData: Channel<unknown>, host: string | null = null) =>
      call<unknown>(bridge, 'pty_attach', { terminalId, host, onData }),
    watch: (terminalId: string, onData: Channel<unknown>, host: string | null = null) =>
      call<unknown>(bridge, 'pty_watch', { terminalId, host, onData }),
    unwatch: (terminalId: string, host: string | null = null) =>
      call<null>(bridge, 'pty_unwatch', { terminalId, host }),
    follow: (terminalId: string, host: string | null = null) =>
      call<unknown>(bridge, 'pty_follow', { terminalId, host }),
    stopReadAlong: (terminalId: string) => call<null>(bridge, 'pty_stop_read_along', { terminalId }),
    write: (terminalId: string, data: string) => call<null>(bridge, 'pty_write', { terminalId, data }),
    resize: (terminalId: string, size: TerminalSize) => call<null>(bridge, 'pty_resize', { terminalId, size }),
    ack: (terminalId: string, channel: number, seq: number) =>
      call<null>(bridge, 'pty_ack', { terminalId, channel, seq }),
    replayed: (terminalId: string, size: TerminalSize | null) =>
      call<null>(bridge, 'pty_replayed', { terminalId, size }),
    // Per-terminal events carry the terminal id after a colon.
    onSessionState: <T>(terminalId: string, fn: (state: T) => void): Promise<UnlistenFn> =>
      bridge.listen<T>(`pty-session-state:${terminalId}`, (e) => fn(e.payload)),
    onExit: <T>(terminalId: string, fn: (reason: T) => void): Promise<UnlistenFn> =>
      bridge.listen<T>(`pty-exit:${terminalId}`, (e) => fn(e.payload)),
    onWatchEnded: (terminalId: string, fn: () => void): Promise<UnlistenFn> =>
      bridge.listen(`pty-watch-ended:${terminalId}`, () => fn()),
    onHostSessionsChanged: (fn: (host: string | null) => void): Promise<UnlistenFn> =>
      bridge.listen<string | null>('host-sessions-changed', (e) => fn(e.payload), { target: 'app' }),
    onProgramStatus: <T>(fn: (status: T) => void): Promise<UnlistenFn> =>
      bridge.listen<T>('program-status', (e) => fn(e.payload)),
  };
}
export type NativePty = ReturnType<typeof nativePty>;
