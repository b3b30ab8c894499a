import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Terminal } from '@xterm/headless';
import { Renderer, RendererDeps, RendererFitAddon, RendererWidget, WebglGiveUp } from './renderer';
import { WebglPool } from './webgl-pool';

// A fake WebGL facility: it counts as holding a context from activation until disposal, and its
// context can be lost on demand.
class FakeWebgl {
  static live = new Set<FakeWebgl>();
  private lossListeners: (() => void)[] = [];
  activate(): void {
    FakeWebgl.live.add(this);
  }
  dispose(): void {
    FakeWebgl.live.delete(this);
  }
  onContextLoss(fn: () => void) {
    this.lossListeners.push(fn);
    return { dispose: () => (this.lossListeners = this.lossListeners.filter((l) => l !== fn)) };
  }
  lose(): void {
    for (const l of [...this.lossListeners]) l();
  }
}

function setUp(pool = new WebglPool()) {
  const facilities = new Map<Renderer, FakeWebgl[]>();
  const make = (failing = false) => {
    let self: Renderer | null = null;
    const deps: RendererDeps = {
      createWidget: (o) => new Terminal(o) as unknown as RendererWidget,
      createFit: (): RendererFitAddon => ({
        activate: () => {},
        dispose: () => {},
        fit: () => {},
        proposeDimensions: () => undefined,
      }),
      createWebgl: () => {
        if (failing) throw new Error('no WebGL2');
        const f = new FakeWebgl();
        facilities.get(self!)!.push(f);
        return f;
      },
      webglPool: pool,
    };
    const r = new Renderer({ webgl: true }, 'linux', deps);
    self = r;
    facilities.set(r, []);
    return r;
  };
  const holds = (r: Renderer) => r.usesWebgl && FakeWebgl.live.has(facilities.get(r)!.at(-1)!);
  const current = (r: Renderer) => facilities.get(r)!.at(-1)!;
  return { make, holds, current, facilities, pool };
}

beforeEach(() => FakeWebgl.live.clear());
afterEach(() => vi.useRealTimers());

describe('the WebGL pool', () => {
  it('the seventh terminal shown takes the context of the least recent hidden one; showing that again takes one from the least recent hidden', () => {
    const { make, holds, pool } = setUp();
    const rs = Array.from({ length: 7 }, () => make());
    for (const r of rs) {
      for (const other of rs) if (other !== r) other.setVisible(false);
      r.setVisible(true);
    }
    expect(rs.map(holds)).toEqual([false, true, true, true, true, true, true]);
    expect(FakeWebgl.live.size).toBe(6);
    rs[6]!.setVisible(false);
    rs[0]!.setVisible(true);
    expect(rs.map(holds)).toEqual([true, false, true, true, true, true, true]);
    expect(pool.size).toBe(6);
  });

  it('with every terminal visible the least recent other one gives its context up, and a touched one is spared', () => {
    const { make, holds } = setUp();
    const rs = Array.from({ length: 6 }, () => make());
    for (const r of rs) r.setVisible(true);
    rs[0]!.setVisible(true); // shown again: most recent now
    const seventh = make();
    seventh.setVisible(true);
    expect([...rs, seventh].map(holds)).toEqual([true, false, true, true, true, true, true]);
  });

  it('a terminal without WebGL never counts against the budget', () => {
    const pool = new WebglPool(1);
    const { make } = setUp(pool);
    const dom = new Renderer({ webgl: false }, 'linux', {
      createWidget: (o) => new Terminal(o) as unknown as RendererWidget,
      createFit: () => ({ activate: () => {}, dispose: () => {}, fit: () => {}, proposeDimensions: () => undefined }),
      webglPool: pool,
    });
    dom.setVisible(true);
    const gl = make();
    gl.setVisible(true);
    expect(pool.size).toBe(1);
    expect(gl.usesWebgl).toBe(true);
  });
});

describe('WebGL context loss', () => {
  it('restores after 0, 250, 1000 and 3000 ms; the fifth loss gives up once with lost', () => {
    vi.useFakeTimers();
    const { make, current } = setUp();
    const r = make();
    const lost: boolean[] = [];
    const given: WebglGiveUp[] = [];
    r.isWebglContextLost$.subscribe((l) => lost.push(l));
    r.webglGivenUp$.subscribe((g) => given.push(g));
    r.setVisible(true);
    for (const delay of [0, 250, 1000, 3000]) {
      current(r).lose();
      expect(r.usesWebgl).toBe(false);
      expect(lost.at(-1)).toBe(true);
      if (delay > 0) {
        vi.advanceTimersByTime(delay - 1);
        expect(r.usesWebgl).toBe(false);
      }
      vi.advanceTimersByTime(1);
      expect(r.usesWebgl).toBe(true);
      expect(lost.at(-1)).toBe(false);
    }
    current(r).lose();
    vi.advanceTimersByTime(10_000);
    expect(given).toHaveLength(1);
    expect(given[0]!.reason).toBe('lost');
    expect((given[0]!.error as Error).message).toBe('WebGL context was lost repeatedly');
    expect(r.usesWebgl).toBe(false);
    expect(lost.at(-1)).toBe(false);
    expect(FakeWebgl.live.size).toBe(0);
    r.setVisible(true); // given up for good
    expect(r.usesWebgl).toBe(false);
  });

  it('showing the terminal again resets the attempts; hiding it cancels a pending restore', () => {
    vi.useFakeTimers();
    const { make, current } = setUp();
    const r = make();
    r.setVisible(true);
    current(r).lose();
    vi.advanceTimersByTime(0);
    current(r).lose();
    r.setVisible(false);
    vi.advanceTimersByTime(5000);
    expect(r.usesWebgl).toBe(false);
    r.setVisible(true);
    expect(r.usesWebgl).toBe(true);
    const given: WebglGiveUp[] = [];
    r.webglGivenUp$.subscribe((g) => given.push(g));
    for (let i = 0; i < 4; i++) {
      current(r).lose();
      vi.advanceTimersByTime(3000);
    }
    expect(given).toEqual([]);
    expect(r.usesWebgl).toBe(true);
  });

  it('a facility that cannot be loaded gives up with unavailable and leaves the budget alone', () => {
    const { make, pool } = setUp();
    const r = make(true);
    const given: WebglGiveUp[] = [];
    r.webglGivenUp$.subscribe((g) => given.push(g));
    r.setVisible(true);
    r.setVisible(true);
    expect(given.map((g) => g.reason)).toEqual(['unavailable']);
    expect(pool.size).toBe(0);
  });
});
