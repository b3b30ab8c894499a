// Tells the terminal hosts where each of this window's terminals is shown: a while after the last
// change, every running or taken-over terminal's title and directory and, on this machine, its
// workspace, tab and splits; a placement goes out only when it changed, and one whose sending
// failed is sent again at the next change.
import { Observable, Subscription, merge } from 'rxjs';
import type { SessionPlacement } from '../ports/hosts.port.js';
import type { SessionTimers } from './session-host.js';
import type { SessionRegistry } from './session-registry.js';

export const PLACEMENT_DELAY_MS = 250;

/** Where the layout puts a terminal of this machine (the placement resolver and the pane trees). */
export interface PlacementLayout {
  readonly changes$: Observable<unknown>;
  resolve(terminalId: string): Pick<SessionPlacement, 'workspace' | 'tab' | 'splits'> | null;
}

export interface PlacementPublisherDeps {
  registry: Pick<SessionRegistry, 'entries' | 'runtimes$' | 'facts$' | 'changes$'>;
  place(host: string | null, terminalId: string, placement: SessionPlacement): Promise<void>;
  layout?: PlacementLayout | null;
  /** Whether this window opened the terminal on the paired machine. */
  openedHere?(host: string, terminalId: string): boolean;
  /** Other changes that move terminals: remote sessions, paired machines. */
  changes?: Observable<unknown>[];
  timers?: SessionTimers;
}

const realTimers: SessionTimers = {
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class PlacementPublisher {
  private readonly published = new Map<string, string>();
  private readonly subscription = new Subscription();
  private readonly timers: SessionTimers;
  private timer: unknown = null;

  constructor(private readonly deps: PlacementPublisherDeps) {
    this.timers = deps.timers ?? realTimers;
    const facts = new Observable<unknown>((sub) =>
      deps.registry.facts$.subscribe(({ fact }) => {
        if (fact.type === 'titleChanged' || fact.type === 'cwdReported') sub.next(fact);
      }),
    );
    this.subscription.add(
      merge(
        deps.registry.runtimes$,
        deps.registry.changes$,
        facts,
        ...(deps.layout ? [deps.layout.changes$] : []),
        ...(deps.changes ?? []),
      ).subscribe(() => this.soon()),
    );
  }

  dispose(): void {
    this.subscription.unsubscribe();
    if (this.timer !== null) this.timers.clearTimer(this.timer);
    this.timer = null;
  }

  private soon(): void {
    if (this.timer !== null) this.timers.clearTimer(this.timer);
    this.timer = this.timers.setTimer(() => {
      this.timer = null;
      this.publish();
    }, PLACEMENT_DELAY_MS);
  }

  private publish(): void {
    const live = new Set<string>();
    for (const { terminalId, host: session } of this.deps.registry.entries()) {
      const status = session.runtime.status;
      if (status !== 'running' && status !== 'takenOver') continue;
      const host = session.backend.host ?? null;
      if (host !== null && !this.deps.openedHere?.(host, terminalId)) continue;
      live.add(terminalId);
      const state = session.model.state;
      const placement: SessionPlacement = { title: state.title };
      if (state.directory) placement.directory = state.directory;
      if (host !== null) placement.splits = [];
      else {
        const where = this.deps.layout?.resolve(terminalId);
        if (where?.workspace) placement.workspace = where.workspace;
        if (where?.tab) placement.tab = where.tab;
        if (where?.splits) placement.splits = where.splits;
      }
      const text = JSON.stringify(placement);
      if (this.published.get(terminalId) === text) continue;
      this.published.set(terminalId, text);
      this.deps.place(host, terminalId, placement).catch(() => {
        if (this.published.get(terminalId) === text) this.published.delete(terminalId);
      });
    }
    for (const id of [...this.published.keys()]) if (!live.has(id)) this.published.delete(id);
  }
}
