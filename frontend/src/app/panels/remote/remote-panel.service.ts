// What the remote machines panel shows and does: the paired machines with their connections and
// shells, the statuses of those shells, this machine's shells another machine opened, and the
// actions of the panel (connect, start a shell, show, end, rename, remove).
import { BehaviorSubject, Observable, Subscription, combineLatest, map } from 'rxjs';
import type { PairedMachine, RemoteState, SessionInfo } from '../../ports/hosts.port.js';
import { toHostError } from '../../ports/host-error.js';
import type { RemoteSessions } from '../../terminals/remote-session-reader.js';
import type { BusyRegistration } from '../../ground/busy-indicators.js';
import { topRegistration } from '../../ground/busy-indicators.js';
import type { NotificationRecord } from '../../ground/notification-record.js';
import { Connection, ShellEntry, TreeNode, hostChildren, shellEntry, shellNodes } from './remote-tree.js';

type Unlisten = () => void;

export interface HostRow {
  id: string;
  name: string;
  connection: Connection;
  way?: 'direct' | 'relay';
  profiles: string[];
}

export interface PanelFailure {
  host: string | null;
  message: string;
}

export interface RemotePanelDeps {
  machines$: Observable<readonly PairedMachine[]>;
  connections$: Observable<ReadonlyMap<string, RemoteState>>;
  sessions$: Observable<ReadonlyMap<string, RemoteSessions>>;
  registrations$: Observable<BusyRegistration[]>;
  isOpenHere(terminalId: string): boolean;
  localSessions(): Promise<SessionInfo[]>;
  onLocalSessionsChanged(handler: () => void): Promise<Unlisten>;
  connect(id: string): Promise<unknown>;
  disconnect(id: string): Promise<void>;
  rename(id: string, name: string): Promise<void>;
  /** False when the other machine could not be told. */
  remove(id: string): Promise<boolean>;
  confirmRemove(name: string): Promise<boolean>;
  kill(host: string | null, terminalId: string): Promise<void>;
  showOf(machine: string, terminalIds: readonly string[]): Promise<void>;
  showHere(terminalId: string): Promise<void>;
  startShell(machine: string, profile: string | null): Promise<unknown>;
  notify(record: NotificationRecord): void;
}

export interface PanelModel {
  hosts: { row: HostRow; children: TreeNode[] }[];
  openedBy: { machine: string; label: string; children: TreeNode[] }[];
  /** A failure of no listed machine. */
  failure: string | null;
}

export class RemotePanelService {
  readonly failure$ = new BehaviorSubject<PanelFailure | null>(null);
  readonly openedHere$ = new BehaviorSubject<readonly SessionInfo[]>([]);
  readonly hosts$: Observable<HostRow[]>;
  readonly statuses$: Observable<ReadonlyMap<string, BusyRegistration>>;
  readonly model$: Observable<PanelModel>;
  private machines: readonly PairedMachine[] = [];
  private hostsNow: HostRow[] = [];
  private readonly watch = new Subscription();
  private openedWatch: Unlisten | null = null;
  private reads = 0;
  private isOpen = false;

  constructor(private readonly deps: RemotePanelDeps) {
    this.hosts$ = combineLatest([deps.machines$, deps.connections$]).pipe(
      map(([machines, connections]) =>
        machines.map((m): HostRow => {
          const c = connections.get(m.endpointId);
          const connection: Connection = !c ? 'disconnected' : c.status === 'connected' ? 'connected' : 'connecting';
          return {
            id: m.endpointId,
            name: m.name,
            connection,
            ...(connection === 'connected' ? { way: c!.way } : {}),
            profiles: connection === 'connected' ? c!.profiles : [],
          };
        }),
      ),
    );
    this.statuses$ = deps.registrations$.pipe(
      map((all) => {
        const byTerminal = new Map<string, BusyRegistration[]>();
        for (const r of all) byTerminal.set(r.terminalId, [...(byTerminal.get(r.terminalId) ?? []), r]);
        const out = new Map<string, BusyRegistration>();
        for (const [id, list] of byTerminal) {
          const top = topRegistration(list);
          if (top) out.set(id, top);
        }
        return out;
      }),
    );
    this.watch.add(deps.machines$.subscribe((m) => (this.machines = m)));
    this.watch.add(this.hosts$.subscribe((h) => (this.hostsNow = h)));
    this.model$ = combineLatest([this.hosts$, deps.sessions$, this.openedHere$, this.failure$, deps.machines$]).pipe(
      map(([hosts, sessions, openedHere, failure, machines]) =>
        this.build(hosts, sessions, openedHere, failure, machines),
      ),
    );
  }

  dispose(): void {
    this.watch.unsubscribe();
    this.close();
  }

  /** The panel opened: this machine's shells opened from elsewhere are read, and again on changes. */
  async open(): Promise<void> {
    if (this.isOpen) return;
    this.isOpen = true;
    const unlisten = await this.deps.onLocalSessionsChanged(() => void this.readOpenedHere());
    if (!this.isOpen) unlisten();
    else this.openedWatch = unlisten;
    await this.readOpenedHere();
  }

  close(): void {
    this.isOpen = false;
    this.openedWatch?.();
    this.openedWatch = null;
    this.failure$.next(null);
  }

  async connect(id: string): Promise<void> {
    await this.act(
      id,
      () => this.deps.connect(id),
      (message) =>
        this.deps.notify({
          type: 'error',
          header: `Could not connect to ${this.nameOf(id)}`,
          body: message,
          source: 'RemoteMachines',
        }),
    );
  }

  disconnect(id: string): Promise<void> {
    return this.act(id, () => this.deps.disconnect(id));
  }

  /** The rename form shows its own error. */
  renameHost(id: string, name: string): Promise<void> {
    this.failure$.next(null);
    return this.deps.rename(id, name.trim());
  }

  async removeHost(id: string): Promise<void> {
    this.failure$.next(null);
    const name = this.nameOf(id);
    if (!(await this.deps.confirmRemove(name))) return;
    await this.act(id, async () => {
      await this.deps.disconnect(id).catch(() => undefined);
      const both = await this.deps.remove(id);
      if (!both) {
        this.deps.notify({
          type: 'warning',
          header: `Removed ${name} here only`,
          source: 'RemoteMachines',
          body:
            `${name} could not be reached to remove this machine too. This machine now refuses connections from it. ` +
            `To revoke access in both directions, remove this machine on ${name} too.`,
        });
      }
    });
  }

  show(machine: string, terminalIds: readonly string[]): Promise<void> {
    return this.act(machine, () => this.deps.showOf(machine, terminalIds));
  }

  openShell(machine: string, profile: string | null): Promise<void> {
    return this.act(machine, async () => {
      try {
        await this.deps.startShell(machine, profile);
      } catch (e) {
        if (toHostError(e).code !== 'newShellsOff') throw e;
        const name = this.machines.find((m) => m.endpointId === machine)?.name ?? 'that machine';
        throw new Error(`New shells are off on ${name}. Switch on feature.remote.new_shells there.`);
      }
    });
  }

  showOpenedHere(terminalId: string): Promise<void> {
    return this.act(null, () => this.deps.showHere(terminalId));
  }

  endOpenedHere(terminalId: string): Promise<void> {
    return this.end(null, terminalId);
  }

  /** Ends a shell; one that is gone already counts as ended. */
  end(host: string | null, terminalId: string): Promise<void> {
    return this.act(host, async () => {
      try {
        await this.deps.kill(host, terminalId);
      } catch (e) {
        if (toHostError(e).code !== 'sessionNotFound') throw e;
      }
    });
  }

  private nameOf(id: string): string {
    return (
      this.hostsNow.find((h) => h.id === id)?.name ??
      this.machines.find((m) => m.endpointId === id)?.name ??
      'the other machine'
    );
  }

  private async act(
    host: string | null,
    work: () => Promise<unknown>,
    alsoOnFailure?: (message: string) => void,
  ): Promise<void> {
    this.failure$.next(null);
    try {
      await work();
    } catch (e) {
      const err = toHostError(e);
      if (err.code === 'hungUp') return;
      this.failure$.next({ host, message: err.message });
      alsoOnFailure?.(err.message);
    }
  }

  private async readOpenedHere(): Promise<void> {
    const mine = ++this.reads;
    try {
      const list = await this.deps.localSessions();
      if (mine === this.reads && this.isOpen) this.openedHere$.next(list.filter((s) => s.openedBy));
    } catch (e) {
      if (mine === this.reads && this.isOpen) this.failure$.next({ host: null, message: toHostError(e).message });
    }
  }

  private build(
    hosts: HostRow[],
    sessions: ReadonlyMap<string, RemoteSessions>,
    openedHere: readonly SessionInfo[],
    failure: PanelFailure | null,
    machines: readonly PairedMachine[],
  ): PanelModel {
    const entries = (machine: string | null, list: readonly SessionInfo[]): ShellEntry[] =>
      list.map((s) => shellEntry(s, machine, machines, this.deps.isOpenHere(s.terminalId)));
    const out: PanelModel = { hosts: [], openedBy: [], failure: null };
    for (const row of hosts) {
      const s = sessions.get(row.id);
      const list = s?.state === 'loaded' ? s.sessions : [];
      const mine = failure && failure.host === row.id ? failure.message : null;
      out.hosts.push({ row, children: hostChildren(row, s, entries(row.id, list), mine) });
    }
    const byMachine = new Map<string, SessionInfo[]>();
    for (const s of openedHere) {
      const m = s.openedBy?.machine ?? '';
      byMachine.set(m, [...(byMachine.get(m) ?? []), s]);
    }
    for (const [machine, list] of byMachine) {
      const label = machines.find((x) => x.endpointId === machine)?.name ?? 'the other machine';
      // this machine's shells: without their workspace grouping, under the opening machine
      const shells = entries(null, list).map((e) => ({ ...e, openedFrom: undefined }));
      out.openedBy.push({ machine, label, children: shellNodes(null, shells) });
    }
    if (failure && !hosts.some((h) => h.id === failure.host)) out.failure = failure.message;
    return out;
  }
}
