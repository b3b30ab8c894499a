// Reads a connected machine's session list: reads at least `spacingMs` apart, one more read when
// asked while a read runs, a failed read again after `retryMs`, nothing once stopped.
import { SessionInfo } from '../ports/hosts.port.js';
import { toHostError } from '../ports/host-error.js';

export type RemoteSessions =
  { state: 'loading' } | { state: 'loaded'; sessions: SessionInfo[] } | { state: 'failed'; reason: string };

export const READ_SPACING_MS = 500;
export const RETRY_AFTER_MS = 5000;

export class RemoteSessionReader {
  private reading = false;
  private again = false;
  private stopped = false;
  private lastStart = -Infinity;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private retrying = false;

  constructor(
    private readonly read: () => Promise<SessionInfo[]>,
    private readonly publish: (sessions: RemoteSessions) => void,
    private readonly spacingMs = READ_SPACING_MS,
    private readonly retryMs = RETRY_AFTER_MS,
  ) {}

  /** Asks for a read: now, when the last one started long enough ago, else as soon as allowed. */
  ask(): void {
    if (this.stopped) return;
    if (this.reading) {
      this.again = true;
      return;
    }
    if (this.timer !== null && !this.retrying) return;
    // A change announced while waiting to retry is read without waiting out the retry.
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.retrying = false;
    const wait = this.lastStart + this.spacingMs - Date.now();
    if (wait > 0) this.timer = setTimeout(() => this.fire(), wait);
    else void this.run();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private fire(): void {
    this.timer = null;
    this.retrying = false;
    if (!this.stopped) void this.run();
  }

  private async run(): Promise<void> {
    this.reading = true;
    this.again = false;
    this.lastStart = Date.now();
    let failed = false;
    try {
      const sessions = await this.read();
      if (!this.stopped) this.publish({ state: 'loaded', sessions });
    } catch (e) {
      failed = true;
      if (!this.stopped) this.publish({ state: 'failed', reason: toHostError(e).message });
    }
    this.reading = false;
    if (this.stopped) return;
    if (this.again) {
      this.ask();
    } else if (failed) {
      this.retrying = true;
      this.timer = setTimeout(() => this.fire(), this.retryMs);
    }
  }
}
