import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RemoteSessionReader, RemoteSessions } from './remote-session-reader';
import { SessionInfo } from '../ports/hosts.port';

describe('RemoteSessionReader', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setUp() {
    const answers: { resolve: (s: SessionInfo[]) => void; reject: (e: unknown) => void }[] = [];
    const read = vi.fn(() => new Promise<SessionInfo[]>((resolve, reject) => answers.push({ resolve, reject })));
    const published: RemoteSessions[] = [];
    const reader = new RemoteSessionReader(read, (s) => published.push(s));
    return { read, answers, published, reader };
  }

  it('reads once more after a read when asked meanwhile, at least 500 ms after the last start', async () => {
    const { read, answers, published, reader } = setUp();
    reader.ask();
    reader.ask();
    reader.ask();
    expect(read).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(100);
    answers[0]!.resolve([]);
    await vi.advanceTimersByTimeAsync(0);
    expect(published).toEqual([{ state: 'loaded', sessions: [] }]);
    expect(read).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(399);
    expect(read).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(read).toHaveBeenCalledTimes(2);
  });

  it('retries a failed read after 5000 ms and stops reading once stopped', async () => {
    const { read, answers, published, reader } = setUp();
    reader.ask();
    answers[0]!.reject({ code: 'connectionLost', message: 'the connection was lost' });
    await vi.advanceTimersByTimeAsync(0);
    expect(published).toEqual([{ state: 'failed', reason: 'the connection was lost' }]);
    await vi.advanceTimersByTimeAsync(4999);
    expect(read).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(read).toHaveBeenCalledTimes(2);
    answers[1]!.reject(new Error('again'));
    await vi.advanceTimersByTimeAsync(0);
    reader.stop();
    await vi.advanceTimersByTimeAsync(10_000);
    reader.ask();
    expect(read).toHaveBeenCalledTimes(2);
  });
});
