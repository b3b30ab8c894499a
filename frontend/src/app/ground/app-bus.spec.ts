import { describe, expect, it } from 'vitest';
import { config } from 'rxjs';
import { AppBus } from './app-bus';

describe('application bus', () => {
  it('delivers to the subscribers of the type before publish returns, and answers their marks', () => {
    const bus = new AppBus();
    const seen: string[] = [];
    bus.on('Ping').subscribe((m) => {
      seen.push(`a:${String(m.payload)}`);
      m.performed = true;
    });
    bus.on('Ping').subscribe((m) => {
      seen.push(`b:${String(m.payload)}`);
      m.defaultPrevented = true;
    });
    bus.on('Other').subscribe(() => seen.push('other'));
    expect(bus.publish({ type: 'Ping', payload: 1 })).toEqual({ defaultPrevented: true, performed: true });
    expect(seen).toEqual(['a:1', 'b:1']);
    expect(bus.publish({ type: 'Unheard' })).toEqual({ defaultPrevented: false, performed: undefined });
  });

  it('a subscriber that fails does not keep the message from the others', async () => {
    const bus = new AppBus();
    const seen: number[] = [];
    bus.on('Ping').subscribe(() => {
      throw new Error('broken subscriber');
    });
    bus.on('Ping').subscribe(() => seen.push(1));
    const thrown = new Promise<unknown>((resolve) => (config.onUnhandledError = resolve));
    try {
      bus.publish({ type: 'Ping' });
      expect(seen).toEqual([1]);
      expect(await thrown).toMatchObject({ message: 'broken subscriber' });
    } finally {
      config.onUnhandledError = null;
    }
  });
});
