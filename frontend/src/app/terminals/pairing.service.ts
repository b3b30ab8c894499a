// The window's pairing: the state read from the native side (at start and on every change, an
// overtaken read dropped), switching pairing on and off, opening the pairing window, pairing with
// another machine and the requests other machines send.
import { BehaviorSubject, Subject } from 'rxjs';
import type { NearbyMachine, PairedMachine, PairingView, PairRequest } from '../ports/hosts.port.js';
import type { OtherZelto } from '../ports/pty.port.js';
import { toHostError } from '../ports/host-error.js';
import type { IncomingRequest } from './pairing-requests.js';

type Unlisten = () => void;

export interface PairingPorts {
  state(): Promise<PairingView>;
  enable(relay: string | null): Promise<void>;
  disable(): Promise<void>;
  setOpen(open: boolean): Promise<void>;
  pair(id: string, onRequest: (request: PairRequest) => void): Promise<PairedMachine>;
  answer(id: string, confirmed: boolean): Promise<void>;
  onChanged(handler: () => void): Promise<Unlisten>;
  onAsked(handler: (asked: NearbyMachine) => void): Promise<Unlisten>;
  onRequest(handler: (request: PairRequest) => void): Promise<Unlisten>;
  onRequestEnded(handler: (id: string) => void): Promise<Unlisten>;
  now(): number;
}

export type PairingState =
  | { available: false; reason: string }
  | { available: true; openUntil: number | null; nearby: NearbyMachine[]; invitation: string | null };

/** A check to compare, handed to whoever asked to pair. */
export interface PairCheck {
  name: string;
  check: string;
  answer(confirmed: boolean): Promise<void>;
}

export const OTHER_MACHINE = 'the other machine';

export class PairingService {
  readonly state$ = new BehaviorSubject<PairingState | null>(null);
  readonly machines$ = new BehaviorSubject<readonly PairedMachine[]>([]);
  readonly enabled$ = new BehaviorSubject<boolean>(false);
  readonly requests$ = new Subject<IncomingRequest>();
  readonly requestEnded$ = new Subject<string>();
  private reads = 0;
  private view: PairingView | null = null;
  private readFailure: string | null = null;
  private enableFailure: string | null = null;
  private readonly unlistens: Unlisten[] = [];
  private stopped = false;

  constructor(private readonly ports: PairingPorts) {}

  get machines(): readonly PairedMachine[] {
    return this.machines$.value;
  }

  async start(): Promise<void> {
    const listen = async (p: Promise<Unlisten>) => {
      const u = await p;
      if (this.stopped) u();
      else this.unlistens.push(u);
    };
    await Promise.all([
      listen(this.ports.onChanged(() => void this.read())),
      listen(this.ports.onAsked((a) => this.requests$.next({ id: a.id, name: a.name }))),
      listen(this.ports.onRequest((r) => this.requests$.next({ id: r.id, name: r.name, check: r.check }))),
      listen(this.ports.onRequestEnded((id) => this.requestEnded$.next(id))),
    ]);
    await this.read();
  }

  stop(): void {
    this.stopped = true;
    for (const u of this.unlistens.splice(0)) u();
  }

  labelOf(id: string): string {
    return this.nameOf(id) ?? OTHER_MACHINE;
  }

  nameOf(id: string | null | undefined): string | undefined {
    return this.machines.find((m) => m.endpointId === id)?.name;
  }

  /** The other instance's name: its machine's paired name, else its own name. */
  nameOfZelto(by: OtherZelto, machine?: string | null): string | null {
    return this.nameOf(by.machine ?? machine) ?? (by.name ? by.name : null);
  }

  async enable(relay: string | null): Promise<void> {
    this.enableFailure = null;
    try {
      await this.ports.enable(relay);
      this.enabled$.next(true);
    } catch (e) {
      this.enableFailure = toHostError(e).message;
      throw e;
    } finally {
      this.publish();
    }
  }

  async disable(): Promise<void> {
    this.enabled$.next(false);
    this.enableFailure = null;
    this.publish();
    await this.ports.disable();
  }

  setOpen(open: boolean): Promise<void> {
    return this.ports.setOpen(open);
  }

  /** Pairs with a nearby machine's id or an invitation; `onCheck` gets the number to compare. */
  async pair(idOrInvitation: string, onCheck: (check: PairCheck) => void): Promise<string> {
    const machine = await this.ports.pair(idOrInvitation, (r) =>
      onCheck({ name: r.name, check: r.check, answer: (confirmed) => this.answer(r.id, confirmed) }),
    );
    await this.read();
    return machine.name;
  }

  /** Failures are ignored: the request may have ended meanwhile. */
  async answer(id: string, confirmed: boolean): Promise<void> {
    try {
      await this.ports.answer(id, confirmed);
    } catch {
      // the request ended or the other machine went away
    }
  }

  private async read(): Promise<void> {
    const mine = ++this.reads;
    try {
      const view = await this.ports.state();
      if (mine !== this.reads) return;
      this.view = view;
      this.readFailure = null;
      this.machines$.next(view.machines);
    } catch (e) {
      if (mine !== this.reads) return;
      this.readFailure = toHostError(e).message;
    }
    this.publish();
  }

  private publish(): void {
    const reason = this.readFailure ?? this.enableFailure;
    if (reason !== null) {
      this.state$.next({ available: false, reason });
      return;
    }
    const v = this.view;
    if (!v) return;
    this.state$.next({
      available: true,
      openUntil: v.closesInMs === null ? null : this.ports.now() + v.closesInMs,
      nearby: v.nearby,
      invitation: v.invitation,
    });
  }
}
