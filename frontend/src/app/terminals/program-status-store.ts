// The program statuses the window shows: this machine's terminals and those of paired machines,
// heard from "program-status" and read once at start. Published only while someone listens; what
// was published once is quiet afterwards.
import { Observable, Subject, Subscription } from 'rxjs';
import { ProgramStatusMessage, RemoteState } from '../ports/hosts.port.js';
import { RemoteSessions } from './remote-session-reader.js';
import { KeptStatus, OpenHere, ProgramStatusRules } from './remote-rules.js';

type Unlisten = () => void;

export interface ProgramStatusPorts {
  listen(handler: (status: ProgramStatusMessage) => void): Promise<Unlisten>;
  current(): Promise<ProgramStatusMessage[]>;
  shareStatus(on: boolean): Promise<void>;
  report(e: unknown): void;
}

export interface ProgramStatusSources {
  connections$: Observable<ReadonlyMap<string, RemoteState>>;
  sessions$: Observable<ReadonlyMap<string, RemoteSessions>>;
  /** The app event "TerminalRemoved". */
  removed$: Observable<string>;
  /** Panes opened, closed or moved in this window. */
  layoutChanges$: Observable<unknown>;
  openHere: OpenHere;
}

export type ProgramStatuses = ReadonlyMap<string, KeptStatus>;

export class ProgramStatusStore {
  /** The shown statuses by terminal id; the first value comes on subscribing. */
  readonly statuses$: Observable<ProgramStatuses>;
  private readonly rules = new ProgramStatusRules();
  private readonly out = new Subject<ProgramStatuses>();
  private listeners = 0;
  private connections: ReadonlyMap<string, RemoteState> = new Map();
  private readonly subscriptions = new Subscription();
  private unlisten: Unlisten | null = null;
  private stopped = false;

  constructor(
    private readonly ports: ProgramStatusPorts,
    private readonly sources: ProgramStatusSources,
  ) {
    this.statuses$ = new Observable<ProgramStatuses>((subscriber) => {
      const inner = this.out.subscribe(subscriber);
      this.listeners++;
      this.publish();
      return () => {
        this.listeners--;
        inner.unsubscribe();
      };
    });
  }

  async start(): Promise<void> {
    const s = this.sources;
    this.subscriptions.add(
      s.connections$.subscribe((c) => {
        this.connections = c;
        this.rules.unshared(this.unsharedMachines(), s.openHere);
        this.publish();
      }),
    );
    this.subscriptions.add(
      s.sessions$.subscribe((all) => {
        const lists = new Map<string, string[]>();
        for (const [machine, r] of all)
          if (r.state === 'loaded')
            lists.set(
              machine,
              r.sessions.map((x) => x.terminalId),
            );
        this.rules.sessionLists(lists);
        this.publish();
      }),
    );
    this.subscriptions.add(
      s.removed$.subscribe((terminalId) => {
        this.rules.terminalRemoved(terminalId, this.unsharedMachines());
        this.publish();
      }),
    );
    this.subscriptions.add(
      s.layoutChanges$.subscribe(() => {
        this.rules.unshared(this.unsharedMachines(), s.openHere);
        this.publish();
      }),
    );
    // listening comes first, so nothing said between the read and the listen is lost
    try {
      const unlisten = await this.ports.listen((status) => {
        this.rules.heard(status);
        this.publish();
      });
      if (this.stopped) unlisten();
      else this.unlisten = unlisten;
    } catch (e) {
      this.ports.report(e);
    }
    try {
      const statuses = await this.ports.current();
      if (this.stopped) return;
      this.rules.read(statuses);
      this.publish();
    } catch (e) {
      this.rules.read([]);
      this.ports.report(e);
    }
  }

  stop(): void {
    this.stopped = true;
    this.subscriptions.unsubscribe();
    this.unlisten?.();
    this.unlisten = null;
    this.out.complete();
  }

  /** Whether paired machines may follow the program statuses of this machine's terminals. */
  share(on: boolean): Promise<void> {
    return this.ports.shareStatus(on);
  }

  private unsharedMachines(): string[] {
    return [...this.connections].filter(([, c]) => c.status === 'connected' && !c.statusShared).map(([id]) => id);
  }

  private publish(): void {
    if (this.listeners === 0 || this.stopped) return;
    const shown = this.rules.shown(this.sources.openHere);
    this.out.next(shown);
    this.rules.markQuiet(shown);
  }
}
