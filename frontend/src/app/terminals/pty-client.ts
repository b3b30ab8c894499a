// One pane's handle on one terminal session: opens it (spawn or attach), follows it while another
// window shows it, reads along with it, drives it while this window owns it, and hands it back or
// lets it go when the pane goes. Ordinary races (the shell or the connection went away meanwhile)
// are swallowed; every other failure of a fire-and-forget call is published on `faults$`.
// No Angular here: it runs on the PTY port alone.
import { Observable, Subject } from 'rxjs';
import { isHostErrorCode, isRaced } from '../ports/host-error.js';
import type { UnlistenFn } from '../ports/native.js';
import {
  AttachResult,
  ExitNotice,
  OtherZelto,
  PtyPort,
  SessionView,
  ShellProfile,
  SpawnResult,
  sameOtherZelto,
} from '../ports/pty.port.js';
import { validSize } from '../ports/output-channel.js';
import type { OutputHandle, OutputListener, OutputMessage, TerminalSize } from '../ports/output-channel.js';

export interface PtyClientOptions {
  /** The paired machine's id; absent for this machine. */
  host?: string | null;
  integrationVersion: string;
}

type Output = OutputHandle<unknown>;

export type PtyState =
  | { kind: 'idle' }
  | { kind: 'opening'; terminalId: string; output?: Output }
  | { kind: 'live'; terminalId: string; output: Output }
  | { kind: 'takenOver'; terminalId: string; by: OtherZelto }
  | { kind: 'handedBack'; terminalId: string; by: OtherZelto }
  | { kind: 'disposed'; endsShell: boolean };

export type PtyOperation =
  | 'ack'
  | 'write'
  | 'resize'
  | 'flushPendingResize'
  | 'replayed'
  | 'paneClosed'
  | 'unwatch'
  | 'stopReadAlong'
  | 'executeLineEditorAction'
  | 'onData';

export interface PtyFault {
  operation: PtyOperation;
  error: unknown;
  context: {
    terminalId: string;
    seq?: number;
    columns?: number;
    rows?: number;
    action?: string;
    fromSeq?: number;
    toSeq?: number;
  };
}

export interface Disposable {
  dispose(): void;
}

/** Hands each output message of a stream on, in order. */
export type MessageHandler = (message: OutputMessage) => void;

interface ReadAlongEntry {
  terminalId: string;
  output: Output | null;
}

class Listeners<T> {
  private readonly set = new Set<(value: T) => void>();
  add(fn: (value: T) => void): Disposable {
    this.set.add(fn);
    return { dispose: () => void this.set.delete(fn) };
  }
  notify(value: T): void {
    for (const fn of [...this.set]) fn(value);
  }
  clear(): void {
    this.set.clear();
  }
}

export class PtyClient {
  private current: PtyState = { kind: 'idle' };
  private exit: ExitNotice | null = null;
  private held: SessionView | null = null;
  private floor = 0;
  private pendingSize: TerminalSize | null = null;
  private readEntry: ReadAlongEntry | null = null;
  private readers: OtherZelto[] = [];
  private unlisten: UnlistenFn | null = null;
  // Read-along starts and stops in turn, so an unwatch never overtakes the watch it ends.
  private chain: Promise<unknown> = Promise.resolve();
  private readonly faults = new Subject<PtyFault>();
  private readonly exitListeners = new Listeners<ExitNotice>();
  private readonly takenOverListeners = new Listeners<OtherZelto>();
  private readonly handedBackListeners = new Listeners<void>();
  private readonly readAlongEndedListeners = new Listeners<void>();
  private readonly readAlongStoppedListeners = new Listeners<void>();
  private readonly readersListeners = new Listeners<OtherZelto[]>();

  readonly faults$: Observable<PtyFault> = this.faults.asObservable();

  constructor(
    private readonly port: PtyPort,
    private readonly options: PtyClientOptions,
  ) {}

  get state(): PtyState {
    return this.current;
  }

  get isLive(): boolean {
    return this.current.kind === 'live' && this.exit === null;
  }

  get terminalId(): string | undefined {
    return 'terminalId' in this.current ? this.current.terminalId : undefined;
  }

  private get host(): string | null {
    return this.options.host ?? null;
  }

  // --- opening

  spawn(
    terminalId: string,
    profile: ShellProfile,
    size: TerminalSize,
    onMessage: MessageHandler,
  ): Promise<SpawnResult> {
    if (this.host !== null) return Promise.reject(new Error('A shell on another machine is never started from here.'));
    return this.open(
      terminalId,
      'spawn',
      (listener) =>
        this.port.spawn(
          { terminal_id: terminalId, size, profile, integration_version: this.options.integrationVersion },
          listener,
        ),
      onMessage,
    );
  }

  attach(terminalId: string, onMessage: MessageHandler): Promise<AttachResult> {
    return this.open(
      terminalId,
      'attach',
      (listener) => this.port.attach({ terminalId, host: this.host }, listener),
      onMessage,
    );
  }

  private async open<R>(
    terminalId: string,
    mode: 'spawn' | 'attach',
    command: (listener: OutputListener) => OutputHandle<R>,
    onMessage: MessageHandler,
  ): Promise<R> {
    if (this.current.kind === 'disposed') throw new Error('The PTY is disposed.');
    this.closeOutput();
    this.stopReadingAlong();
    const opening: PtyState = { kind: 'opening', terminalId };
    this.current = opening;
    this.pendingSize = null;
    this.exit = null;
    this.held = null;
    this.dropListeners();

    let unlisten: UnlistenFn;
    try {
      unlisten = await this.listen(terminalId);
    } catch (e) {
      if (this.current === opening) this.current = { kind: 'idle' };
      throw e;
    }
    if (this.current !== opening) {
      unlisten();
      throw new Error('The PTY was closed while it opened.');
    }
    this.unlisten = unlisten;

    const output = command({ onChunk: onMessage, onChunksLost: (from, to) => this.gap(terminalId, from, to) });
    opening.output = output;
    let result: R;
    try {
      result = await output.ready;
    } catch (e) {
      output.closeOutput();
      if (this.current === opening) {
        this.current = { kind: 'idle' };
        this.held = null;
      }
      throw e;
    }
    const now = this.current as PtyState; // awaited: anything may have happened meanwhile
    if (now !== opening) {
      output.closeOutput();
      if (now.kind === 'disposed' && now.endsShell) this.paneClosed(terminalId);
      return result;
    }
    this.current = { kind: 'live', terminalId, output };
    if (mode === 'attach') this.floor = Math.max(this.floor, (result as AttachResult | null)?.version ?? 0);
    const held = this.held;
    this.held = null;
    if (held) this.takeIn(terminalId, held);
    const pending = this.pendingSize as TerminalSize | null;
    const after = this.current as PtyState;
    if (pending && after.kind === 'live' && after.terminalId === terminalId) {
      this.pendingSize = null;
      this.port
        .resize(terminalId, pending)
        .catch((e: unknown) =>
          this.fault('flushPendingResize', e, { terminalId, columns: pending.cols, rows: pending.rows }),
        );
    }
    return result;
  }

  /** Follows a shell another window or instance shows, without its output. */
  async watchShownElsewhere(terminalId: string, by: OtherZelto): Promise<void> {
    if (this.current.kind !== 'idle') return;
    this.current = { kind: 'takenOver', terminalId, by };
    const unlisten = await this.listen(terminalId);
    if (!this.waitsFor(terminalId) || this.unlisten) {
      unlisten();
      return;
    }
    this.unlisten = unlisten;
    let view: SessionView;
    try {
      view = await this.port.follow({ terminalId, host: this.host });
    } catch (e) {
      if (!this.waitsFor(terminalId)) return;
      if (isHostErrorCode(e, 'sessionNotFound')) this.exited({ reason: { kind: 'killedByAnotherClient' } });
      else if (!isRaced(e)) throw e;
      return;
    }
    if (this.waitsFor(terminalId)) this.takeIn(terminalId, view);
  }

  private waitsFor(terminalId: string): boolean {
    const s = this.current;
    return (s.kind === 'takenOver' || s.kind === 'handedBack') && s.terminalId === terminalId;
  }

  /** Watches the output of the shell that another window took over. */
  readAlong(onMessage: MessageHandler): Promise<void> {
    const s = this.current;
    if (s.kind !== 'takenOver') return Promise.reject(new Error('Only a shell shown elsewhere is read along.'));
    this.readEntry?.output?.closeOutput();
    const entry: ReadAlongEntry = { terminalId: s.terminalId, output: null };
    this.readEntry = entry;
    return this.inTurn(async () => {
      if (this.readEntry !== entry) return;
      const output = this.port.watch(
        { terminalId: entry.terminalId, host: this.host },
        {
          onChunk: onMessage,
          onChunksLost: (from, to) => this.gap(entry.terminalId, from, to),
        },
      );
      entry.output = output;
      try {
        await output.ready;
      } catch (e) {
        output.closeOutput();
        if (entry.output === output) entry.output = null;
        throw e;
      }
    });
  }

  stopReadingAlong(): void {
    const entry = this.readEntry;
    if (!entry) return;
    this.readEntry = null;
    entry.output?.closeOutput();
    entry.output = null;
    void this.inTurn(() =>
      this.port
        .unwatch({ terminalId: entry.terminalId, host: this.host })
        .catch((e: unknown) => this.fault('unwatch', e, { terminalId: entry.terminalId })),
    );
  }

  private inTurn<T>(step: () => Promise<T>): Promise<T> {
    const run = this.chain.then(step);
    this.chain = run.catch(() => {});
    return run;
  }

  // --- driving

  write(data: string): void {
    const s = this.current;
    if (s.kind !== 'live') return;
    this.port.write(s.terminalId, data).catch((e: unknown) => this.fault('write', e, { terminalId: s.terminalId }));
  }

  executeLineEditorAction(action: string, payload?: unknown): void {
    const s = this.current;
    if (s.kind !== 'live') return;
    this.port
      .executeLineEditorAction(s.terminalId, action, payload)
      .catch((e: unknown) => this.fault('executeLineEditorAction', e, { terminalId: s.terminalId, action }));
  }

  /** Asks the host to end the other windows' read-along of this window's shell. */
  stopReadAlong(): void {
    const s = this.current;
    if (s.kind !== 'live') return;
    this.port
      .stopReadAlong(s.terminalId)
      .catch((e: unknown) => this.fault('stopReadAlong', e, { terminalId: s.terminalId }));
  }

  resize(size: TerminalSize): void {
    if (!validSize(size)) return;
    const s = this.current;
    if (s.kind === 'opening') {
      this.pendingSize = { cols: size.cols, rows: size.rows };
    } else if (s.kind === 'live') {
      this.port
        .resize(s.terminalId, { cols: size.cols, rows: size.rows })
        .catch((e: unknown) =>
          this.fault('resize', e, { terminalId: s.terminalId, columns: size.cols, rows: size.rows }),
        );
    }
  }

  /** The replay is written; with a size, the size the widget now shows. */
  replayed(size?: TerminalSize | null): void {
    const s = this.current;
    if (s.kind !== 'opening' && s.kind !== 'live') return;
    if (size) this.pendingSize = null;
    this.port
      .replayed(s.terminalId, size ?? null)
      .catch((e: unknown) =>
        this.fault(
          'replayed',
          e,
          size ? { terminalId: s.terminalId, columns: size.cols, rows: size.rows } : { terminalId: s.terminalId },
        ),
      );
  }

  ack(seq: number): void {
    const s = this.current;
    if ((s.kind !== 'live' && s.kind !== 'opening') || !s.output) return;
    const { terminalId, output } = s;
    this.port.ack(terminalId, output.channel, seq).catch((e: unknown) => this.fault('ack', e, { terminalId, seq }));
  }

  ackReadAlong(seq: number): void {
    const entry = this.readEntry;
    if (!entry?.output) return;
    this.port
      .ack(entry.terminalId, entry.output.channel, seq)
      .catch((e: unknown) => this.fault('ack', e, { terminalId: entry.terminalId, seq }));
  }

  // --- notices

  onExit(fn: (notice: ExitNotice) => void): Disposable {
    const d = this.exitListeners.add(fn);
    if (this.exit) fn(this.exit);
    return d;
  }

  onTakenOver(fn: (by: OtherZelto) => void): Disposable {
    const d = this.takenOverListeners.add(fn);
    const s = this.current;
    if (s.kind === 'takenOver' || s.kind === 'handedBack') fn(s.by);
    return d;
  }

  onHandedBack(fn: () => void): Disposable {
    const d = this.handedBackListeners.add(fn);
    if (this.current.kind === 'handedBack') fn();
    return d;
  }

  onReadAlongEnded(fn: () => void): Disposable {
    return this.readAlongEndedListeners.add(fn);
  }

  onReadAlongStopped(fn: () => void): Disposable {
    return this.readAlongStoppedListeners.add(fn);
  }

  onReaders(fn: (readers: OtherZelto[]) => void): Disposable {
    const d = this.readersListeners.add(fn);
    fn(this.readers);
    return d;
  }

  // --- ending

  /** The pane is closed for good: the shell is ended unless another instance shows it. */
  dispose(): void {
    this.end(true);
  }

  /** The pane lets go; the shell stays. */
  release(): void {
    this.end(false);
  }

  private end(endsShell: boolean): void {
    const s = this.current;
    if (s.kind === 'disposed') return;
    if (endsShell && (s.kind === 'live' || s.kind === 'handedBack' || (s.kind === 'takenOver' && this.host === null))) {
      this.paneClosed(s.terminalId);
    }
    this.closeOutput();
    this.stopReadingAlong();
    this.current = { kind: 'disposed', endsShell };
    this.pendingSize = null;
    this.held = null;
    this.dropListeners();
    for (const l of [
      this.exitListeners,
      this.takenOverListeners,
      this.handedBackListeners,
      this.readAlongEndedListeners,
      this.readAlongStoppedListeners,
      this.readersListeners,
    ])
      l.clear();
    this.readers = [];
  }

  // --- events

  private async listen(terminalId: string): Promise<UnlistenFn> {
    const settled = await Promise.allSettled([
      this.port.onExit(terminalId, (notice) => this.heardExit(terminalId, notice)),
      this.port.onSessionState(terminalId, (view) => this.heard(terminalId, view)),
      this.port.onWatchEnded(terminalId, () => this.closeReadAlongOutput(terminalId, 'ended')),
    ]);
    const fns = settled.flatMap((r) => (r.status === 'fulfilled' ? [r.value] : []));
    const all = () => {
      for (const fn of fns) {
        try {
          fn();
        } catch {
          // the listener is gone either way
        }
      }
    };
    const failed = settled.find((r) => r.status === 'rejected');
    if (failed) {
      all();
      throw (failed as PromiseRejectedResult).reason;
    }
    return all;
  }

  private dropListeners(): void {
    const fn = this.unlisten;
    this.unlisten = null;
    fn?.();
  }

  private mine(terminalId: string): boolean {
    return this.terminalId === terminalId;
  }

  private heardExit(terminalId: string, notice: ExitNotice): void {
    if (!this.mine(terminalId) || this.current.kind === 'disposed') return;
    this.exited(notice);
  }

  private heard(terminalId: string, view: SessionView): void {
    if (!this.mine(terminalId)) return;
    if (this.current.kind === 'opening' && !view.ended) {
      if (!this.held || view.version > this.held.version) this.held = view;
      return;
    }
    this.takeIn(terminalId, view);
  }

  private takeIn(terminalId: string, view: SessionView): void {
    if (this.exit || this.current.kind === 'disposed') return;
    if (view.version <= this.floor && !view.ended) return;
    this.floor = Math.max(this.floor, view.version);
    if (view.ended) {
      this.exited({ reason: view.ended });
      return;
    }
    const shown = view.shown;
    const s = this.current;
    if (shown.kind === 'other') {
      if (!(s.kind === 'takenOver' && sameOtherZelto(s.by, shown.by))) this.takenOver(terminalId, shown.by);
    } else if (shown.kind === 'nobody') {
      if (shown.yours) this.handBack(terminalId);
    } else if (shown.kind === 'you' && s.kind === 'live') {
      this.publishReaders(view.readers ?? []);
    }
    if (view.stopped) this.closeReadAlongOutput(terminalId, 'stopped');
  }

  private takenOver(terminalId: string, by: OtherZelto): void {
    if (!this.mine(terminalId) || this.current.kind === 'disposed') return;
    this.closeOutput();
    this.pendingSize = null;
    this.current = { kind: 'takenOver', terminalId, by };
    this.publishReaders([]);
    this.takenOverListeners.notify(by);
  }

  private handBack(terminalId: string): void {
    const s = this.current;
    if (s.kind !== 'takenOver' || s.terminalId !== terminalId) return;
    this.stopReadingAlong();
    this.current = { kind: 'handedBack', terminalId, by: s.by };
    this.handedBackListeners.notify();
  }

  private exited(notice: ExitNotice): void {
    this.exit = notice;
    const entry = this.readEntry;
    this.readEntry = null;
    entry?.output?.closeOutput();
    this.publishReaders([]);
    this.exitListeners.notify(notice);
  }

  private publishReaders(readers: OtherZelto[]): void {
    if (readers.length === 0 && this.readers.length === 0) return;
    this.readers = readers;
    this.readersListeners.notify(readers);
  }

  private closeReadAlongOutput(terminalId: string, how: 'ended' | 'stopped'): void {
    const entry = this.readEntry;
    if (!entry || entry.terminalId !== terminalId || !entry.output) return;
    entry.output.closeOutput();
    entry.output = null;
    if (how === 'stopped') this.readEntry = null;
    (how === 'ended' ? this.readAlongEndedListeners : this.readAlongStoppedListeners).notify();
  }

  // --- helpers

  private closeOutput(): void {
    const s = this.current;
    if (s.kind === 'opening' || s.kind === 'live') s.output?.closeOutput();
  }

  private paneClosed(terminalId: string): void {
    this.port.paneClosed(terminalId, this.host).catch((e: unknown) => this.fault('paneClosed', e, { terminalId }));
  }

  private gap(terminalId: string, from: number, to: number): void {
    this.faults.next({
      operation: 'onData',
      error: new Error(`PTY output chunks ${from}..${to - 1} were lost in transit and skipped`),
      context: { fromSeq: from, toSeq: to, terminalId },
    });
  }

  private fault(operation: PtyOperation, error: unknown, context: PtyFault['context']): void {
    if (isRaced(error)) return;
    this.faults.next({ operation, error, context });
  }
}
