import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/headless';
import type { TerminalSize } from '../ports/output-channel';
import { RESIZE_INTERVAL_MS, ResizeThrottle, ResizeThrottleDeps, TerminalGeometry } from './resize-throttle';

// Frames, timers and the observer, run by hand.
function setup() {
  const frames = new Map<number, () => void>();
  const timers = new Map<number, { fn: () => void; ms: number }>();
  let id = 0;
  let onChange: () => void = () => {};
  let observing = false;
  const deps: ResizeThrottleDeps = {
    observe: (_c, fn) => {
      onChange = fn;
      observing = true;
      return {
        disconnect: () => {
          observing = false;
        },
      };
    },
    requestFrame: (fn) => {
      frames.set(++id, fn);
      return id;
    },
    cancelFrame: (h) => frames.delete(h as number),
    setTimer: (fn, ms) => {
      timers.set(++id, { fn, ms });
      return id;
    },
    clearTimer: (h) => timers.delete(h as number),
  };
  const sent: TerminalSize[] = [];
  const geometry: TerminalGeometry[] = [];
  let proposal: TerminalSize | undefined = { cols: 80, rows: 24 };
  let held = false;
  const term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
  const throttle = new ResizeThrottle(
    { resize: (s) => sent.push(s) },
    { clientWidth: 800, clientHeight: 480 },
    { setGeometry: (g) => geometry.push(g) },
    () => held,
    deps,
  );
  throttle.registerFitAddon({ proposeDimensions: () => proposal });
  throttle.registerTerminal(term);
  const runFrames = () => {
    const all = [...frames.values()];
    frames.clear();
    for (const fn of all) fn();
  };
  const runTimers = () => {
    const all = [...timers.values()];
    timers.clear();
    for (const t of all) t.fn();
  };
  return {
    throttle,
    term,
    sent,
    geometry,
    frames,
    timers,
    runFrames,
    runTimers,
    observing: () => observing,
    // The pane changes size: the observer fires and the next frame fits.
    paneIs: (cols: number, rows: number) => {
      proposal = { cols, rows };
      onChange();
    },
    propose: (p: TerminalSize | undefined) => {
      proposal = p;
    },
    hold: (h: boolean) => {
      held = h;
    },
  };
}

describe('ResizeThrottle', () => {
  it('five changes within 80 ms: the first is sent at once, only the last after 80 ms', () => {
    const s = setup();
    for (const cols of [90, 91, 92, 93, 94]) {
      s.paneIs(cols, 30);
      s.runFrames();
    }
    expect(s.sent).toEqual([{ cols: 90, rows: 30 }]);
    expect([...s.timers.values()].map((t) => t.ms)).toEqual([RESIZE_INTERVAL_MS]);
    s.runTimers();
    expect(s.sent).toEqual([
      { cols: 90, rows: 30 },
      { cols: 94, rows: 30 },
    ]);
    s.runTimers();
    expect(s.sent).toHaveLength(2);
    expect([s.term.cols, s.term.rows]).toEqual([94, 30]);
    expect(s.geometry.at(-1)).toEqual({
      cols: 94,
      rows: 30,
      cellWidth: 0,
      cellHeight: 0,
      containerWidth: 800,
      containerHeight: 480,
    });
  });

  it('fits once per frame however often the pane changes within it', () => {
    const s = setup();
    s.paneIs(100, 30);
    s.paneIs(101, 30);
    s.paneIs(102, 30);
    expect(s.frames.size).toBe(1);
    s.runFrames();
    expect(s.geometry).toHaveLength(1);
    expect(s.sent).toEqual([{ cols: 102, rows: 30 }]);
  });

  it('is held while replaying; the size after the hold counts as sent and drops what was pending', () => {
    const s = setup();
    s.paneIs(90, 30);
    s.runFrames();
    s.paneIs(95, 30);
    s.runFrames(); // pending behind the timer
    s.hold(true);
    s.paneIs(120, 40);
    s.runFrames();
    expect([s.term.cols, s.term.rows]).toEqual([95, 30]);
    s.hold(false);
    expect(s.throttle.sizeAfterHold()).toEqual({ cols: 120, rows: 40 });
    s.runTimers();
    s.throttle.resize();
    expect(s.sent).toEqual([{ cols: 90, rows: 30 }]);
  });

  it.each([
    ['nothing proposed', undefined],
    ['zero columns', { cols: 0, rows: 10 }],
    ['fractional rows', { cols: 10, rows: 2.5 }],
  ])('ignores an invalid proposal: %s', (_name, proposal) => {
    const s = setup();
    s.propose(proposal);
    s.throttle.resize();
    s.throttle.fitTerminalWithoutPty();
    expect([s.term.cols, s.term.rows]).toEqual([80, 24]);
    expect(s.sent).toEqual([]);
  });

  it('fits without telling the shell, and dispose stops everything', () => {
    const s = setup();
    s.propose({ cols: 132, rows: 50 });
    s.throttle.fitTerminalWithoutPty();
    expect([s.term.cols, s.term.rows]).toEqual([132, 50]);
    expect(s.sent).toEqual([]);
    s.paneIs(140, 50);
    s.throttle.dispose();
    expect(s.frames.size).toBe(0);
    expect(s.observing()).toBe(false);
  });
});
