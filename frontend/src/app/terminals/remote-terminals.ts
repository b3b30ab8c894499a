// The window's knowledge of paired machines: their connection states, and the session list of each
// connected one, read by a reader per machine. Sessions that disappear from a loaded list (or whose
// machine went away) are announced as ended.
import { BehaviorSubject, Observable, Subject, Subscription, map } from 'rxjs';
import { RemoteState, SessionInfo } from '../ports/hosts.port.js';
import { RemoteSessionReader, RemoteSessions } from './remote-session-reader.js';
import { RemoteSession, RemoteSessionLookup } from './panel-terminals.js';

type Unlisten = () => void;

export interface RemoteConnectionPorts {
  connections(): Promise<Record<string, RemoteState>>;
  onConnectionsChanged(handler: () => void): Promise<Unlisten>;
  report(e: unknown): void;
}

export class RemoteConnections {
  readonly connections$ = new BehaviorSubject<ReadonlyMap<string, RemoteState>>(new Map());
  private reads = 0;
  private unlisten: Unlisten | null = null;
  private stopped = false;

  constructor(private readonly ports: RemoteConnectionPorts) {}

  async start(): Promise<void> {
    const unlisten = await this.ports.onConnectionsChanged(() => void this.read());
    if (this.stopped) unlisten();
    else this.unlisten = unlisten;
    await this.read();
  }

  stop(): void {
    this.stopped = true;
    this.unlisten?.();
    this.unlisten = null;
  }

  private async read(): Promise<void> {
    const mine = ++this.reads;
    try {
      const all = await this.ports.connections();
      if (mine === this.reads && !this.stopped) this.connections$.next(new Map(Object.entries(all)));
    } catch (e) {
      if (mine === this.reads) this.ports.report(e);
    }
  }
}

export interface RemoteTerminalPorts {
  sessions(host: string): Promise<SessionInfo[]>;
  onSessionsChanged(handler: (host?: string) => void): Promise<Unlisten>;
  machineLabel(id: string): string;
}

export interface EndedRemoteSession {
  machine: string;
  terminalId: string;
}

export class RemoteTerminals {
  readonly sessions$ = new BehaviorSubject<ReadonlyMap<string, RemoteSessions>>(new Map());
  readonly ended$ = new Subject<EndedRemoteSession>();
  private readonly endedIds$ = this.ended$.pipe(map((e) => e.terminalId));
  private readonly readers = new Map<string, RemoteSessionReader>();
  private readonly loaded = new Map<string, ReadonlySet<string>>();
  private subscription: Subscription | null = null;
  private unlisten: Unlisten | null = null;
  private stopped = false;

  constructor(
    private readonly ports: RemoteTerminalPorts,
    private readonly connections$: Observable<ReadonlyMap<string, RemoteState>>,
    private readonly spacing?: { spacingMs: number; retryMs: number },
  ) {}

  get changes$(): Observable<unknown> {
    return this.sessions$;
  }

  async start(): Promise<void> {
    this.subscription = this.connections$.subscribe((c) => this.follow(c));
    const unlisten = await this.ports.onSessionsChanged((host) => {
      if (host !== undefined) this.readers.get(host)?.ask();
    });
    if (this.stopped) unlisten();
    else this.unlisten = unlisten;
  }

  stop(): void {
    this.stopped = true;
    this.subscription?.unsubscribe();
    this.unlisten?.();
    for (const r of this.readers.values()) r.stop();
    this.readers.clear();
  }

  /** The machine whose loaded list holds the terminal. */
  hostOf(terminalId: string): string | undefined {
    for (const [machine, s] of this.sessions$.value) {
      if (s.state === 'loaded' && s.sessions.some((x) => x.terminalId === terminalId)) return machine;
    }
    return undefined;
  }

  /** Whether the machine's session list was loaded. */
  known(machine: string): boolean {
    return this.sessions$.value.get(machine)?.state === 'loaded';
  }

  sessionOf(machine: string, terminalId: string): SessionInfo | undefined {
    const s = this.sessions$.value.get(machine);
    return s?.state === 'loaded' ? s.sessions.find((x) => x.terminalId === terminalId) : undefined;
  }

  find(terminalId: string): RemoteSession | null {
    const machine = this.hostOf(terminalId);
    if (machine === undefined) return null;
    const placement = this.sessionOf(machine, terminalId)?.placement ?? null;
    return {
      machineId: machine,
      machineLabel: this.ports.machineLabel(machine),
      placement,
      color: placement?.workspace?.color ?? null,
    };
  }

  /** Terminal ids, for the side panels' lookup. */
  get endedTerminals$(): Observable<string> {
    return this.endedIds$;
  }

  private follow(connections: ReadonlyMap<string, RemoteState>): void {
    const connected = new Set([...connections].filter(([, c]) => c.status === 'connected').map(([id]) => id));
    let changed = false;
    const next = new Map(this.sessions$.value);
    for (const [machine, reader] of [...this.readers]) {
      if (connected.has(machine)) continue;
      reader.stop();
      this.readers.delete(machine);
      next.delete(machine);
      changed = true;
    }
    for (const machine of connected) {
      if (this.readers.has(machine)) continue;
      const reader = new RemoteSessionReader(
        () => this.ports.sessions(machine),
        (s) => this.publish(machine, s),
        this.spacing?.spacingMs,
        this.spacing?.retryMs,
      );
      this.readers.set(machine, reader);
      next.set(machine, { state: 'loading' });
      changed = true;
      reader.ask();
    }
    if (changed) this.emit(next);
  }

  private publish(machine: string, sessions: RemoteSessions): void {
    if (!this.readers.has(machine)) return;
    const next = new Map(this.sessions$.value);
    next.set(machine, sessions);
    this.emit(next);
  }

  private emit(next: Map<string, RemoteSessions>): void {
    const ended: EndedRemoteSession[] = [];
    for (const [machine, ids] of [...this.loaded]) {
      const now = next.get(machine);
      if (now === undefined) {
        for (const terminalId of ids) ended.push({ machine, terminalId });
        this.loaded.delete(machine);
      } else if (now.state === 'loaded') {
        const still = new Set(now.sessions.map((s) => s.terminalId));
        for (const terminalId of ids) if (!still.has(terminalId)) ended.push({ machine, terminalId });
      }
    }
    for (const [machine, s] of next) {
      if (s.state === 'loaded') this.loaded.set(machine, new Set(s.sessions.map((x) => x.terminalId)));
    }
    this.sessions$.next(next);
    for (const e of ended) this.ended$.next(e);
  }
}

/** The side panels' view of the remote terminals store. */
export function remoteSessionLookup(store: RemoteTerminals): RemoteSessionLookup {
  return { find: (id) => store.find(id), ended$: store.endedTerminals$, changes$: store.changes$ };
}
