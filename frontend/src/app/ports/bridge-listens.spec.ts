import { afterEach, describe, expect, it, vi } from 'vitest';
import { Bridge, SocketLike } from './bridge/bridge';

class FakeSocket implements SocketLike {
  binaryType = '';
  readyState = 1;
  onopen: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  readonly sent: Record<string, unknown>[] = [];
  send(data: string): void {
    this.sent.push(JSON.parse(data) as Record<string, unknown>);
  }
  close(): void {}
}

describe('the listens the bridge announces', () => {
  afterEach(() => vi.useRealTimers());

  it('tells the first and last listen of each event and target, and again after a reconnect', async () => {
    vi.useFakeTimers();
    const sockets: FakeSocket[] = [];
    const bridge = new Bridge({ label: 'main', secret: '00', port: 1 }, () => {
      const s = new FakeSocket();
      sockets.push(s);
      return s;
    });
    sockets[0]!.onopen?.({});
    const close1 = await bridge.listen('zelto://close-requested', () => {});
    const close2 = await bridge.listen('zelto://close-requested', () => {});
    const appWide = await bridge.listen('zelto://close-requested', () => {}, { target: 'app' });
    await bridge.listen('zelto://drag-drop', () => {});
    close1();
    close1(); // twice is once
    expect(sockets[0]!.sent).toEqual([
      { t: 'listen', event: 'zelto://close-requested', on: true, target: 'window' },
      { t: 'listen', event: 'zelto://close-requested', on: true },
      { t: 'listen', event: 'zelto://drag-drop', on: true, target: 'window' },
    ]);

    // A new connection is a new page for the application: what is still listened to is told again.
    sockets[0]!.onclose?.({ code: 1006 });
    vi.advanceTimersByTime(1000);
    sockets[1]!.onopen?.({});
    expect(sockets[1]!.sent).toEqual([
      { t: 'listen', event: 'zelto://close-requested', on: true },
      { t: 'listen', event: 'zelto://close-requested', on: true, target: 'window' },
      { t: 'listen', event: 'zelto://drag-drop', on: true, target: 'window' },
    ]);
    close2();
    appWide();
    expect(sockets[1]!.sent.slice(3)).toEqual([
      { t: 'listen', event: 'zelto://close-requested', on: false, target: 'window' },
      { t: 'listen', event: 'zelto://close-requested', on: false },
    ]);
    bridge.close();
  });
});
