import { describe, expect, it, vi } from 'vitest';
import { HostError } from '../ports/host-error';
import type { PairingView } from '../ports/hosts.port';
import { PairingService, type PairingPorts } from './pairing.service';

const view = (name: string, closesInMs: number | null = null): PairingView => ({
  invitation: 'inv',
  machines: [{ name, endpointId: `id-${name}` }],
  closesInMs,
  nearby: [],
});

function service(over: Partial<PairingPorts> = {}) {
  const handlers: Record<string, (x?: unknown) => void> = {};
  const listen = (name: string) => async (h: (x: never) => void) => {
    handlers[name] = h as (x?: unknown) => void;
    return () => undefined;
  };
  const ports: PairingPorts = {
    state: async () => view('a'),
    enable: async () => undefined,
    disable: vi.fn(async () => undefined),
    setOpen: async () => undefined,
    pair: async () => ({ name: 'b', endpointId: 'id-b' }),
    answer: async () => undefined,
    onChanged: listen('changed') as never,
    onAsked: listen('asked') as never,
    onRequest: listen('request') as never,
    onRequestEnded: listen('ended') as never,
    now: () => 1000,
    ...over,
  };
  return { s: new PairingService(ports), handlers, ports };
}

describe('PairingService', () => {
  it('drops a read overtaken by a newer one', async () => {
    const answers: ((v: PairingView) => void)[] = [];
    const { s, handlers } = service({ state: () => new Promise((r) => answers.push(r)) });
    const started = s.start();
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    handlers['changed']!();
    answers[1]!(view('new', 5000));
    answers[0]!(view('old'));
    await started;
    expect(s.machines.map((m) => m.name)).toEqual(['new']);
    expect(s.state$.value).toEqual({ available: true, openUntil: 6000, nearby: [], invitation: 'inv' });
  });

  it('a failed enable makes pairing unavailable with its reason until the next enable works', async () => {
    let fail = true;
    const { s } = service({
      enable: async () => {
        if (fail) throw new HostError('pairingOff', 'no host');
      },
    });
    await s.start();
    await expect(s.enable('http://relay/')).rejects.toThrow('no host');
    expect(s.state$.value).toEqual({ available: false, reason: 'no host' });
    expect(s.enabled$.value).toBe(false);
    fail = false;
    await s.enable(null);
    expect(s.state$.value).toMatchObject({ available: true });
    expect(s.enabled$.value).toBe(true);
  });

  it("an ask comes without a check, a request with one; answering the dialer's check goes to its request", async () => {
    const answer = vi.fn(async () => undefined);
    const { s, handlers } = service({
      answer,
      pair: async (_id, onRequest) => {
        onRequest({ id: '7', name: 'b', check: '123456' });
        return { name: 'b', endpointId: 'id-b' };
      },
    });
    await s.start();
    const seen: unknown[] = [];
    s.requests$.subscribe((r) => seen.push(r));
    (handlers['asked'] as (x: unknown) => void)({ id: '1', name: 'x' });
    (handlers['request'] as (x: unknown) => void)({ id: '1', name: 'x', check: '654321' });
    expect(seen).toEqual([
      { id: '1', name: 'x' },
      { id: '1', name: 'x', check: '654321' },
    ]);
    const name = await s.pair('inv', (c) => void c.answer(true));
    expect(name).toBe('b');
    expect(answer).toHaveBeenCalledWith('7', true);
  });
});
