// One terminal's history writes, strictly in order: at most 256 wait, the oldest is dropped when
// more come; a failed write is tried once more, and after three failures in a row each write
// waits longer first (up to 30 s). Nothing drains while the log is closed.

export type Write = () => Promise<void>;

export const MAX_PENDING_WRITES = 256;
export const MAX_BACKOFF_MS = 30_000;

/** The wait before a write after `failures` consecutive failed ones. */
export function backoffMs(failures: number): number {
  return failures < 3 ? 0 : Math.min(1000 * 2 ** (failures - 3), MAX_BACKOFF_MS);
}

export interface WriteQueueDeps {
  /** A write failed twice and was dropped; `notify` for the first failure after a success. */
  failed(error: unknown, dropped: number, notify: boolean): void;
  sleep?(ms: number): Promise<void>;
}

export class WriteQueue {
  private readonly pending: { write: Write; done?: () => void }[] = [];
  private draining = false;
  private open = false;
  private failures = 0;
  private droppedCount = 0;
  private failedSinceSuccess = false;

  constructor(private readonly deps: WriteQueueDeps) {}

  get size(): number {
    return this.pending.length;
  }

  get dropped(): number {
    return this.droppedCount;
  }

  get consecutiveFailures(): number {
    return this.failures;
  }

  push(write: Write): void {
    this.add({ write });
  }

  private add(item: { write: Write; done?: () => void }): void {
    if (this.pending.length >= MAX_PENDING_WRITES) {
      this.pending.shift()!.done?.();
      this.droppedCount++;
    }
    this.pending.push(item);
    void this.drain();
  }

  /** Queues the write and resolves when it ran, failed twice or was dropped. */
  pushAndAwait(write: Write): Promise<void> {
    return new Promise<void>((resolve) => this.add({ write, done: resolve }));
  }

  /** The log opened: queued writes run. */
  setOpen(open: boolean): void {
    this.open = open;
    if (open) void this.drain();
  }

  private async drain(): Promise<void> {
    if (this.draining || !this.open) return;
    this.draining = true;
    try {
      while (this.open && this.pending.length > 0) {
        const { write, done } = this.pending.shift()!;
        const wait = backoffMs(this.failures);
        if (wait > 0) await (this.deps.sleep ?? sleep)(wait);
        try {
          await write();
          this.succeeded();
        } catch {
          try {
            await write();
            this.succeeded();
          } catch (e) {
            this.failures++;
            this.droppedCount++;
            const notify = !this.failedSinceSuccess;
            this.failedSinceSuccess = true;
            this.deps.failed(e, this.droppedCount, notify);
          }
        }
        done?.();
      }
    } finally {
      this.draining = false;
    }
  }

  private succeeded(): void {
    this.failures = 0;
    this.failedSinceSuccess = false;
  }
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
