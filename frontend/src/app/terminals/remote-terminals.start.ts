// The paired machines' names for labels, and the window's start of the remote stores.
import { DestroyRef, inject } from '@angular/core';
import { Subject } from 'rxjs';
import { PairedMachine, PairingPort } from '../ports/hosts.port.js';
import { RemoteConnections, RemoteTerminals } from './remote-terminals.js';
import { ProgramStatusStore } from './program-status-store.js';
import { ProfileOffer } from './profile-offer.js';
import { PairingService } from '../panels/remote/pairing.service.js';
import { BusyIndicatorRegistry } from '../workbench/layout/busy-indicators.js';
import { WINDOW_LAYOUT } from '../workspaces/window-layout.token.js';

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

/** Starts following the paired machines (an eager step of the window). */
export function startRemoteTerminals(): void {
  const names = inject(PairedMachineNames);
  const connections = inject(RemoteConnections);
  const terminals = inject(RemoteTerminals);
  const busy = inject(BusyIndicatorRegistry);
  const layout = inject(WINDOW_LAYOUT);
  // A remote shell that ended without a pane here leaves no busy indicator behind.
  const ended = terminals.ended$.subscribe(({ terminalId }) => {
    if (layout.grids.findWorkspaceIdentifierByTerminalId(terminalId) === undefined) busy.clearForTerminal(terminalId);
  });
  inject(DestroyRef).onDestroy(() => ended.unsubscribe());
  void names.start();
  void inject(ProgramStatusStore).start();
  inject(ProfileOffer).start();
  void inject(PairingService).start();
  void terminals.start().then(() => connections.start());
}
