// Busy indicators: the registry every part of the window registers through (bus messages), the
// service that keeps the registrations per terminal and per tab, the terminal's own busy logic
// (busy while a command prints, calm after two seconds of silence), and the beat animator that
// drives the shared rhythms on the document root.
import { Observable, Subject, Subscription, distinctUntilChanged, map, merge, startWith } from 'rxjs';
import type { AppBus, BusMessage } from './app-bus.js';
import { BEATS, Beat, IndicatorLook, beatsOf } from './status-indicator.js';

export const BUSY_INDICATOR_REGISTER = 'BusyIndicatorRegister';
export const BUSY_INDICATOR_UNREGISTER = 'BusyIndicatorUnregister';
export const BUSY_INDICATOR_CLEAR_FOR_TERMINAL = 'BusyIndicatorClearForTerminal';

export interface BusyRegistration {
  registrationId: string;
  terminalId: string;
  indicator: IndicatorLook;
  /** Higher wins. */
  priority: number;
}

declare module './app-bus.js' {
  interface BusMessages {
    BusyIndicatorRegister: BusMessage<'BusyIndicatorRegister', BusyRegistration> & { payload: BusyRegistration };
    BusyIndicatorUnregister: BusMessage<'BusyIndicatorUnregister', { registrationId: string }> & {
      payload: { registrationId: string };
    };
    BusyIndicatorClearForTerminal: BusMessage<'BusyIndicatorClearForTerminal', { terminalId: string }> & {
      payload: { terminalId: string };
    };
  }
}

/** The one way to show or take away a busy indicator. */
export class BusyIndicatorRegistry {
  constructor(private readonly bus: Pick<AppBus, 'publish'>) {}

  static registrationId(key: string, terminalId: string): string {
    return `${key}-${terminalId}`;
  }

  register(terminalId: string, key: string, indicator: IndicatorLook, priority: number): void {
    this.bus.publish({
      type: BUSY_INDICATOR_REGISTER,
      payload: {
        registrationId: BusyIndicatorRegistry.registrationId(key, terminalId),
        terminalId,
        indicator,
        priority,
      },
    });
  }

  unregister(terminalId: string, key: string): void {
    this.bus.publish({
      type: BUSY_INDICATOR_UNREGISTER,
      payload: { registrationId: BusyIndicatorRegistry.registrationId(key, terminalId) },
    });
  }

  clearForTerminal(terminalId: string): void {
    this.bus.publish({ type: BUSY_INDICATOR_CLEAR_FOR_TERMINAL, payload: { terminalId } });
  }
}

/** The registration shown: the highest priority, the earliest among equals. */
export function topRegistration(list: readonly BusyRegistration[]): BusyRegistration | null {
  let top: BusyRegistration | null = null;
  for (const r of list) if (!top || r.priority > top.priority) top = r;
  return top;
}

function sameList(a: readonly BusyRegistration[], b: readonly BusyRegistration[]): boolean {
  return (
    a.length === b.length &&
    a.every((r, i) => {
      const o = b[i];
      return (
        r.registrationId === o.registrationId &&
        r.terminalId === o.terminalId &&
        r.priority === o.priority &&
        r.indicator.motif === o.indicator.motif &&
        r.indicator.mood === o.indicator.mood
      );
    })
  );
}

export interface BusyIndicatorServiceDeps {
  bus: Pick<AppBus, 'on'>;
  /** The terminals laid out in a tab. */
  terminalsOfTab: (tabId: string) => readonly string[];
  /** Emits when the pane trees change. */
  layoutChanged$: Observable<unknown>;
}

export class BusyIndicatorService {
  private readonly registrations = new Map<string, BusyRegistration>();
  private readonly changed = new Subject<void>();
  private readonly subscription: Subscription;

  constructor(private readonly deps: BusyIndicatorServiceDeps) {
    this.subscription = merge(
      deps.bus.on(BUSY_INDICATOR_REGISTER).pipe(
        map((m) => () => {
          const r = m.payload;
          if (r && typeof r.registrationId === 'string') this.registrations.set(r.registrationId, { ...r });
        }),
      ),
      deps.bus
        .on(BUSY_INDICATOR_UNREGISTER)
        .pipe(map((m) => () => this.registrations.delete(m.payload?.registrationId))),
      deps.bus.on(BUSY_INDICATOR_CLEAR_FOR_TERMINAL).pipe(
        map((m) => () => {
          for (const [id, r] of this.registrations)
            if (r.terminalId === m.payload?.terminalId) this.registrations.delete(id);
        }),
      ),
    ).subscribe((apply) => {
      apply();
      this.changed.next();
    });
  }

  all(): BusyRegistration[] {
    return [...this.registrations.values()];
  }

  /** Every change of any registration. */
  readonly all$: Observable<BusyRegistration[]> = this.changed.pipe(
    startWith(undefined),
    map(() => this.all()),
  );

  forTerminal$(terminalId: string): Observable<BusyRegistration[]> {
    return this.changed.pipe(
      startWith(undefined),
      map(() => this.all().filter((r) => r.terminalId === terminalId)),
      distinctUntilChanged<BusyRegistration[]>(sameList),
    );
  }

  forTab$(tabId: string): Observable<BusyRegistration[]> {
    return merge(this.changed, this.deps.layoutChanged$).pipe(
      startWith(undefined),
      map(() => {
        const terminals = new Set(this.deps.terminalsOfTab(tabId));
        return this.all().filter((r) => terminals.has(r.terminalId));
      }),
      distinctUntilChanged<BusyRegistration[]>(sameList),
    );
  }

  dispose(): void {
    this.subscription.unsubscribe();
  }
}

export const OUTPUT_SAMPLE_MS = 100;
export const CALM_AFTER_MS = 2000;
export const ACTIVE_KEY = 'terminal-busy-active';
export const IDLE_KEY = 'terminal-busy-idle';
const ACTIVE_LOOK: IndicatorLook = { motif: 'equalizer', mood: 'busy' };
const IDLE_LOOK: IndicatorLook = { motif: 'equalizer', mood: 'calm' };

interface Watch {
  lastSample: number;
  timer: ReturnType<typeof setTimeout> | null;
  idle: boolean;
}

/** A terminal running a command shows the busy equalizer while it prints and the calm one while it is silent. */
export class TerminalBusyIndicators {
  private readonly watched = new Map<string, Watch>();

  constructor(
    private readonly registry: BusyIndicatorRegistry,
    private readonly now: () => number = Date.now,
  ) {}

  busyChanged(terminalId: string, isBusy: boolean): void {
    if (!isBusy) return this.stop(terminalId);
    if (this.watched.has(terminalId)) return;
    this.registry.register(terminalId, ACTIVE_KEY, ACTIVE_LOOK, 2);
    const watch: Watch = { lastSample: -Infinity, timer: null, idle: false };
    this.watched.set(terminalId, watch);
    this.restartTimer(terminalId, watch);
  }

  outputReceived(terminalId: string): void {
    const watch = this.watched.get(terminalId);
    if (!watch) return;
    const now = this.now();
    if (now - watch.lastSample < OUTPUT_SAMPLE_MS) return;
    watch.lastSample = now;
    if (watch.idle) {
      watch.idle = false;
      this.registry.unregister(terminalId, IDLE_KEY);
      this.registry.register(terminalId, ACTIVE_KEY, ACTIVE_LOOK, 2);
    }
    this.restartTimer(terminalId, watch);
  }

  terminalRemoved(terminalId: string): void {
    this.stop(terminalId);
  }

  dispose(): void {
    for (const w of this.watched.values()) if (w.timer) clearTimeout(w.timer);
    this.watched.clear();
  }

  private restartTimer(terminalId: string, watch: Watch): void {
    if (watch.timer) clearTimeout(watch.timer);
    watch.timer = setTimeout(() => {
      watch.timer = null;
      watch.idle = true;
      this.registry.unregister(terminalId, ACTIVE_KEY);
      this.registry.register(terminalId, IDLE_KEY, IDLE_LOOK, 1);
    }, CALM_AFTER_MS);
  }

  private stop(terminalId: string): void {
    const watch = this.watched.get(terminalId);
    if (watch?.timer) clearTimeout(watch.timer);
    this.watched.delete(terminalId);
    this.registry.clearForTerminal(terminalId);
  }
}

export interface BeatRoot {
  classList: { add(name: string): void; remove(name: string): void };
}

/** The beats wanted by the window's indicators: per terminal, its top registration's. */
export function wantedBeats(registrations: readonly BusyRegistration[]): Set<string> {
  const byTerminal = new Map<string, BusyRegistration[]>();
  for (const r of registrations) byTerminal.set(r.terminalId, [...(byTerminal.get(r.terminalId) ?? []), r]);
  const wanted = new Set<string>();
  for (const list of byTerminal.values())
    for (const beat of beatsOf(topRegistration(list)?.indicator)) wanted.add(beat);
  return wanted;
}

/** Toggles "beat-<name>" on the root for every wanted beat; nothing while hidden or under reduced motion. */
export class BeatAnimator {
  private readonly running = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(
    private readonly root: BeatRoot,
    private readonly beats: readonly Beat[] = BEATS,
  ) {}

  update(registrations: readonly BusyRegistration[], hidden: boolean, reducedMotion: boolean): void {
    const wanted = hidden || reducedMotion ? new Set<string>() : wantedBeats(registrations);
    for (const name of [...this.running.keys()]) if (!wanted.has(name)) this.stopBeat(name);
    for (const beat of this.beats) if (wanted.has(beat.name) && !this.running.has(beat.name)) this.on(beat);
  }

  dispose(): void {
    for (const name of [...this.running.keys()]) this.stopBeat(name);
  }

  private on(beat: Beat): void {
    this.root.classList.add(`beat-${beat.name}`);
    this.running.set(
      beat.name,
      setTimeout(() => this.off(beat), beat.onMs),
    );
  }

  private off(beat: Beat): void {
    this.root.classList.remove(`beat-${beat.name}`);
    this.running.set(
      beat.name,
      setTimeout(() => this.on(beat), beat.offMs),
    );
  }

  private stopBeat(name: string): void {
    clearTimeout(this.running.get(name));
    this.running.delete(name);
    this.root.classList.remove(`beat-${name}`);
  }
}
