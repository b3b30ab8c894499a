// The paired machines' names for labels.
import { Subject } from 'rxjs';
import { PairedMachine, PairingPort } from '../ports/hosts.port.js';

/** The paired machines' names, read at start and whenever pairing changes (overtaken reads dropped). */
export class PairedMachineNames {
  private machines: readonly PairedMachine[] = [];
  /** The names were read again. */
  readonly changes$ = new Subject<void>();
  private reads = 0;
  private unlisten: (() => void) | null = null;
  private stopped = false;

  constructor(private readonly pairing: PairingPort) {}

  async start(): Promise<void> {
    const unlisten = await this.pairing.onChanged(() => void this.read());
    if (this.stopped) unlisten();
    else this.unlisten = unlisten;
    await this.read();
  }

  stop(): void {
    this.stopped = true;
    this.unlisten?.();
  }

  /** The machine's name, or "the other machine". */
  labelOf(id: string): string {
    return this.nameOf(id) ?? 'the other machine';
  }

  nameOf(id: string): string | undefined {
    return this.machines.find((m) => m.endpointId === id)?.name;
  }

  private async read(): Promise<void> {
    const mine = ++this.reads;
    try {
      const state = await this.pairing.state();
      if (mine === this.reads) {
        this.machines = state.machines;
        this.changes$.next();
      }
    } catch {
      // pairing is unavailable here: machines keep their generic label
    }
  }
}
