import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Subject } from 'rxjs';
import { AppBus } from './app-bus';
import {
  BeatAnimator,
  BusyIndicatorRegistry,
  BusyIndicatorService,
  BusyRegistration,
  TerminalBusyIndicators,
  topRegistration,
} from './busy-indicators';

function setup(tabs: Record<string, string[]> = { tab1: ['T1', 'T2'] }) {
  const bus = new AppBus();
  const layout = new Subject<void>();
  const service = new BusyIndicatorService({ bus, terminalsOfTab: (id) => tabs[id] ?? [], layoutChanged$: layout });
  const registry = new BusyIndicatorRegistry(bus);
  return { bus, layout, service, registry, tabs };
}

const look = (mood: 'busy' | 'calm') => ({ motif: 'equalizer' as const, mood });
const ids = (list: BusyRegistration[]) => list.map((r) => r.registrationId);

describe('busy indicators', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("emits a terminal's and a tab's registrations only when they really change", () => {
    const t = setup();
    const terminal: string[][] = [];
    const tab: string[][] = [];
    t.service.forTerminal$('T1').subscribe((l) => terminal.push(ids(l)));
    t.service.forTab$('tab1').subscribe((l) => tab.push(ids(l)));
    t.registry.register('T1', 'agent', { motif: 'face', mood: 'busy' }, 3);
    t.registry.register('T1', 'agent', { motif: 'face', mood: 'busy' }, 3);
    t.registry.register('T2', 'x', look('busy'), 1);
    t.registry.register('T9', 'x', look('busy'), 1);
    t.layout.next();
    t.tabs['tab1'] = ['T1'];
    t.layout.next();
    t.registry.clearForTerminal('T1');
    expect(terminal).toEqual([[], ['agent-T1'], []]);
    expect(tab).toEqual([[], ['agent-T1'], ['agent-T1', 'x-T2'], ['agent-T1'], []]);
  });

  it('shows the highest priority, the earliest among equals', () => {
    const r = (id: string, priority: number): BusyRegistration => ({
      registrationId: id,
      terminalId: 'T',
      indicator: look('busy'),
      priority,
    });
    expect(topRegistration([r('a', 1), r('b', 2), r('c', 2)])?.registrationId).toBe('b');
    expect(topRegistration([])).toBeNull();
  });

  it('a silent command turns calm after 2 s and busy again on output; its end clears the terminal', () => {
    const t = setup();
    let now = 0;
    const busy = new TerminalBusyIndicators(t.registry, () => now);
    const seen: string[][] = [];
    t.service
      .forTerminal$('T1')
      .subscribe((l) => seen.push(l.map((r) => `${r.registrationId}:${r.indicator.mood}:${r.priority}`)));
    busy.busyChanged('T1', true);
    vi.advanceTimersByTime(1500);
    now = 1500;
    busy.outputReceived('T1');
    vi.advanceTimersByTime(1999);
    expect(seen.at(-1)).toEqual(['terminal-busy-active-T1:busy:2']);
    vi.advanceTimersByTime(1);
    expect(seen.at(-1)).toEqual(['terminal-busy-idle-T1:calm:1']);
    now = 4000;
    busy.outputReceived('T1');
    expect(seen.at(-1)).toEqual(['terminal-busy-active-T1:busy:2']);
    busy.busyChanged('T1', false);
    expect(seen.at(-1)).toEqual([]);
    vi.advanceTimersByTime(10_000);
    expect(seen.at(-1)).toEqual([]);
  });

  it('samples output at most once per 100 ms', () => {
    const t = setup();
    let now = 0;
    const busy = new TerminalBusyIndicators(t.registry, () => now);
    busy.busyChanged('T1', true);
    busy.outputReceived('T1');
    // a later event within 100 ms of the sample does not restart the timer
    now = 50;
    vi.advanceTimersByTime(50);
    busy.outputReceived('T1');
    vi.advanceTimersByTime(1950);
    expect(ids(t.service.all())).toEqual(['terminal-busy-idle-T1']);
  });

  it("the beat animator runs the beats of each terminal's top indicator on the root", () => {
    const classes = new Set<string>();
    const root = { classList: { add: (c: string) => classes.add(c), remove: (c: string) => classes.delete(c) } };
    const animator = new BeatAnimator(root);
    const reg = (terminalId: string, mood: 'busy' | 'calm', priority: number): BusyRegistration => ({
      registrationId: `${mood}-${terminalId}`,
      terminalId,
      indicator: look(mood),
      priority,
    });
    // T1's calm indicator is outranked by its busy one: no drift
    animator.update([reg('T1', 'calm', 1), reg('T1', 'busy', 2)], false, false);
    expect([...classes].sort()).toEqual(['beat-amble', 'beat-steady']);
    vi.advanceTimersByTime(1000);
    expect([...classes].sort()).toEqual(['beat-amble']);
    vi.advanceTimersByTime(1000);
    // steady is on again at 2,000 ms, amble (1,200 on, 1,200 off) only at 2,400 ms
    expect([...classes]).toEqual(['beat-steady']);
    vi.advanceTimersByTime(400);
    expect([...classes].sort()).toEqual(['beat-amble', 'beat-steady']);
    animator.update([reg('T1', 'calm', 1)], false, false);
    expect([...classes]).toEqual(['beat-drift']);
    animator.update([reg('T1', 'calm', 1)], true, false);
    expect([...classes]).toEqual([]);
    vi.advanceTimersByTime(10_000);
    expect([...classes]).toEqual([]);
  });
});
