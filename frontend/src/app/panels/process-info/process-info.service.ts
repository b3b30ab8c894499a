// What the process panel shows: the tree of the bound terminal's shell, read at once when the
// binding changes and every two seconds after, the last tree kept through a failed read, and the
// processes being ended with the last failure to end one.
import { Injectable, inject, signal } from '@angular/core';
import type { Observable, Subscription } from 'rxjs';
import type { SideMenuLifecycle } from '../../actions/feature-definitions.js';
import type { ProcessTreeSnapshot } from '../../ports/hosts.port.js';
import { BoundSessionService } from '../../terminals/bound-session.js';
import type { Binding } from '../../terminals/side-panel-session.js';

export const PROCESS_POLL_MS = 2000;

export interface ProcessInfoDeps {
  binding: {
    readonly boundSession$: Observable<Binding>;
    readonly current: Binding;
    hold(): void;
    release(): void;
  };
  setInterval?: (run: () => void, ms: number) => unknown;
  clearInterval?: (id: unknown) => void;
}

export class ProcessInfoCore {
  readonly snapshot = signal<ProcessTreeSnapshot | null>(null);
  readonly loading = signal(false);
  readonly hasError = signal(false);
  readonly binding = signal<Binding>({ status: 'unbound' });
  readonly terminating = signal<ReadonlySet<number>>(new Set());
  private readonly failure = signal<{ terminalId: string; processId: number } | null>(null);

  private following: Subscription | null = null;
  private timer: unknown = null;
  /** Counts the bindings, so that a late answer for an earlier one is dropped. */
  private generation = 0;
  private readonly every: (run: () => void, ms: number) => unknown;
  private readonly stopEvery: (id: unknown) => void;

  constructor(private readonly deps: ProcessInfoDeps) {
    this.every = deps.setInterval ?? ((run, ms) => setInterval(run, ms));
    this.stopEvery = deps.clearInterval ?? ((id) => clearInterval(id as ReturnType<typeof setInterval>));
  }

  /** Whether the panel holds its session. */
  held(): boolean {
    const b = this.binding();
    return b.status === 'active' && b.mode === 'held';
  }

  /** The process that could not be ended, while the panel is bound to the terminal it ran in. */
  terminateFailed(): number | null {
    const f = this.failure();
    const b = this.binding();
    return f && b.status === 'active' && b.identity.terminalId === f.terminalId ? f.processId : null;
  }

  start(): void {
    if (this.following) return;
    this.following = this.deps.binding.boundSession$.subscribe((b) => this.bound(b));
  }

  stop(): void {
    this.following?.unsubscribe();
    this.following = null;
    this.stopTimer();
    this.generation++;
    if (this.held()) this.deps.binding.release();
  }

  toggleHold(): void {
    if (this.held()) this.deps.binding.release();
    else this.deps.binding.hold();
  }

  async terminate(processId: number): Promise<void> {
    const b = this.binding();
    if (b.status !== 'active' || this.terminating().has(processId)) return;
    this.failure.set(null);
    this.terminating.update((s) => new Set([...s, processId]));
    try {
      await b.handle.terminateProcess(processId);
    } catch {
      this.failure.set({ terminalId: b.identity.terminalId, processId });
    } finally {
      this.terminating.update((s) => new Set([...s].filter((p) => p !== processId)));
    }
  }

  private bound(b: Binding): void {
    this.binding.set(b);
    this.stopTimer();
    const generation = ++this.generation;
    if (b.status !== 'active') {
      this.snapshot.set(null);
      this.hasError.set(false);
      this.loading.set(false);
      return;
    }
    this.snapshot.set(null);
    this.hasError.set(false);
    void this.load(b, generation, true);
    this.timer = this.every(() => void this.load(b, generation, false), PROCESS_POLL_MS);
  }

  private async load(b: Binding & { status: 'active' }, generation: number, showLoading: boolean): Promise<void> {
    if (showLoading) this.loading.set(true);
    try {
      const tree = await b.handle.processTree();
      if (generation !== this.generation) return;
      this.snapshot.set(tree);
      this.hasError.set(false);
    } catch {
      if (generation !== this.generation) return;
      this.hasError.set(true);
    } finally {
      if (showLoading && generation === this.generation) this.loading.set(false);
    }
  }

  private stopTimer(): void {
    if (this.timer !== null) this.stopEvery(this.timer);
    this.timer = null;
  }
}

/** The panel reads the tree only while it is open. */
export function processInfoLifecycle(service: Pick<ProcessInfoCore, 'start' | 'stop'>): SideMenuLifecycle {
  return {
    onOpen: () => service.start(),
    onClose: () => service.stop(),
    onModeChange: (mode) => {
      if (mode === 'off') service.stop();
    },
  };
}

/** The window's process panel state, on the side panels' bound session. */
@Injectable({ providedIn: 'root' })
export class ProcessInfoService extends ProcessInfoCore {
  constructor() {
    super({ binding: inject(BoundSessionService) });
  }
}
