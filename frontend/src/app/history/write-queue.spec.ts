import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MAX_PENDING_WRITES, WriteQueue, backoffMs } from './write-queue';

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

function queue() {
  const failures: [number, boolean][] = [];
  const q = new WriteQueue({ failed: (_e, dropped, notify) => void failures.push([dropped, notify]) });
  return { q, failures };
}

describe('the write queue', () => {
  it.each([
    [0, 0],
    [2, 0],
    [3, 1000],
    [4, 2000],
    [7, 16000],
    [8, 30000],
    [20, 30000],
  ])('after %i failures it waits %i ms', (f, ms) => expect(backoffMs(f)).toBe(ms));

  it('waits while closed, keeps the newest 256, then drains once, in order', async () => {
    const { q } = queue();
    const ran: number[] = [];
    for (let i = 0; i < MAX_PENDING_WRITES + 3; i++) q.push(async () => void ran.push(i));
    expect([q.size, q.dropped, ran]).toEqual([MAX_PENDING_WRITES, 3, []]);
    q.setOpen(true);
    q.setOpen(true);
    await vi.runAllTimersAsync();
    expect(ran).toEqual(Array.from({ length: MAX_PENDING_WRITES }, (_, i) => i + 3));
  });

  it('tries a failing write twice, backs off from the third failure, notifies only the first after a success', async () => {
    const { q, failures } = queue();
    q.setOpen(true);
    let attempts = 0;
    const failing = async () => {
      attempts++;
      throw new Error('disk full');
    };
    for (let i = 0; i < 4; i++) q.push(failing);
    let okRan = false;
    q.push(async () => void (okRan = true));
    q.push(failing);
    await vi.advanceTimersByTimeAsync(0);
    // three failures without a wait; the fourth waits 1 s
    expect([attempts, failures.length]).toEqual([6, 3]);
    await vi.advanceTimersByTimeAsync(999);
    expect(attempts).toBe(6);
    await vi.advanceTimersByTimeAsync(1);
    expect(attempts).toBe(8);
    // the success after four failures waits 2 s and resets the count: the next failure goes on at once
    await vi.advanceTimersByTimeAsync(2000);
    expect(okRan).toBe(true);
    expect(attempts).toBe(10);
    expect(failures).toEqual([
      [1, true],
      [2, false],
      [3, false],
      [4, false],
      [5, true],
    ]);
  });

  it('pushAndAwait resolves after the write, also when it fails or is dropped', async () => {
    const { q } = queue();
    const dropped = q.pushAndAwait(async () => undefined);
    for (let i = 0; i < MAX_PENDING_WRITES; i++) q.push(async () => undefined);
    await expect(dropped).resolves.toBeUndefined();
    q.setOpen(true);
    const failed = q.pushAndAwait(async () => {
      throw new Error('x');
    });
    await vi.runAllTimersAsync();
    await expect(failed).resolves.toBeUndefined();
  });
});
