// The window's start of the remote stores.
import { DestroyRef, inject } from '@angular/core';
import { BusyIndicatorRegistry } from '../ground/busy-indicators.js';
import { PairingService } from '../terminals/pairing.service.js';
import { PairedMachineNames } from '../terminals/paired-machine-names.js';
import { ProfileOffer } from '../terminals/profile-offer.js';
import { ProgramStatusStore } from '../terminals/program-status-store.js';
import { RemoteConnections, RemoteTerminals } from '../terminals/remote-terminals.js';
import { WINDOW_LAYOUT } from '../workspaces/window-layout.token.js';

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
