// The front end's logger: records go to the native log, and the native log comes back to this
// page's console, so one place shows what both halves wrote.
import { Native, UnlistenFn } from './native.js';
import { LogLevel, shellCommand } from './bridge/services.js';

export type { LogLevel };

export const LOG_STREAM_EVENT = 'log://log';

export interface LogRecord {
  level: LogLevel;
  message: string;
}

export type LogFields = Record<string, unknown>;

/** What the ports need of a logger. */
export interface Logger {
  warn(message: string, fields?: LogFields): void;
  error(message: string, fields?: LogFields): void;
}

type ConsoleLike = Pick<Console, 'debug' | 'info' | 'warn' | 'error'>;

// CSI sequences: colours, cursor moves, erasing.
// eslint-disable-next-line no-control-regex
const CSI = /\x1b\[[0-?]*[ -/]*[@-~]/g;

export function stripTerminalEscapes(text: string): string {
  return text.replace(CSI, '');
}

/** The text of any failure for a log line. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

function fieldText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/** The message with its fields as "key=value" after it. */
export function formatLogMessage(message: string, fields?: LogFields): string {
  if (!fields) return message;
  const parts = Object.entries(fields).map(([k, v]) => `${k}=${fieldText(v)}`);
  return parts.length ? `${message} ${parts.join(' ')}` : message;
}

// The frame of whoever called the public method: frame 0 is this function, 1 the method.
function callerLocation(): string | null {
  const stack = new Error().stack;
  if (!stack) return null;
  const frames = stack
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l && !/^Error\b/.test(l));
  const frame = frames[2];
  return frame ? frame.replace(/^at /, '') : null;
}

export class NativeLog implements Logger {
  private following: Promise<UnlistenFn> | null = null;

  constructor(
    private readonly native: Native,
    private readonly console: ConsoleLike = globalThis.console,
  ) {}

  /** Starts mirroring the native log to the console; also done by the first message. */
  initialize(): void {
    this.follow();
  }

  trace(message: string, fields?: LogFields): void {
    this.write(1, message, fields, callerLocation());
  }
  debug(message: string, fields?: LogFields): void {
    this.write(2, message, fields, callerLocation());
  }
  info(message: string, fields?: LogFields): void {
    this.write(3, message, fields, callerLocation());
  }
  warn(message: string, fields?: LogFields): void {
    this.write(4, message, fields, callerLocation());
  }
  error(message: string, fields?: LogFields): void {
    this.write(5, message, fields, callerLocation());
  }

  private write(level: LogLevel, message: string, fields: LogFields | undefined, location: string | null): void {
    this.follow();
    try {
      this.native
        .invoke(shellCommand('log', 'log'), { level, message: formatLogMessage(message, fields), location })
        .catch(() => {});
    } catch {
      // logging never fails its caller
    }
  }

  private follow(): void {
    if (this.following) return;
    try {
      const following = this.native.listen<LogRecord>(LOG_STREAM_EVENT, (r) => this.mirror(r), 'app');
      this.following = following;
      following.catch(() => {
        if (this.following === following) this.following = null;
      });
    } catch {
      this.following = null;
    }
  }

  private mirror(record: LogRecord | null): void {
    if (!record || typeof record.message !== 'string') return;
    const text = stripTerminalEscapes(record.message);
    try {
      if (record.level <= 2) this.console.debug(text);
      else if (record.level === 3) this.console.info(text);
      else if (record.level === 4) this.console.warn(text);
      else this.console.error(text);
    } catch {
      // a console that fails is no reason to fail the stream
    }
  }
}
