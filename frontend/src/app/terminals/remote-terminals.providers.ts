// The window's stores of paired machines' connections and session lists; they give the side panels
// the terminals that only a paired machine knows.
import { DestroyRef, Provider, inject } from '@angular/core';
import { Observable, map } from 'rxjs';
import { AppBus } from '../actions/app-bus.js';
import { HostsPort, PairingPort, ProgramStatusPort } from '../ports/hosts.port.js';
import { WINDOW_LAYOUT } from '../workspaces/window-layout.token.js';
import { ProgramStatusStore } from './program-status-store.js';
import { reportException } from '../workbench/error-report.js';
import { RemoteConnections, RemoteTerminals, remoteSessionLookup } from './remote-terminals.js';
import { REMOTE_SESSIONS } from './side-panels.providers.js';
import { PairedMachineNames } from './remote-terminals.start.js';

export function provideRemoteTerminals(): Provider[] {
  return [
    {
      provide: PairedMachineNames,
      useFactory: () => {
        const names = new PairedMachineNames(inject(PairingPort));
        inject(DestroyRef).onDestroy(() => names.stop());
        return names;
      },
    },
    {
      provide: RemoteConnections,
      useFactory: () => {
        const hosts = inject(HostsPort);
        const store = new RemoteConnections({
          connections: () => hosts.connections(),
          onConnectionsChanged: (h) => hosts.onConnectionsChanged(h),
          report: (e) => reportException(e, { source: 'RemoteHosts', context: { operation: 'connections' } }),
        });
        inject(DestroyRef).onDestroy(() => store.stop());
        return store;
      },
    },
    {
      provide: RemoteTerminals,
      useFactory: () => {
        const hosts = inject(HostsPort);
        const names = inject(PairedMachineNames);
        const store = new RemoteTerminals(
          { sessions: (h) => hosts.sessions(h), onSessionsChanged: (h) => hosts.onSessionsChanged(h), machineLabel: (id) => names.labelOf(id) },
          inject(RemoteConnections).connections$,
        );
        inject(DestroyRef).onDestroy(() => store.stop());
        return store;
      },
    },
    { provide: REMOTE_SESSIONS, useFactory: () => remoteSessionLookup(inject(RemoteTerminals)) },
    {
      provide: ProgramStatusStore,
      useFactory: () => {
        const port = inject(ProgramStatusPort);
        const hosts = inject(HostsPort);
        const layout = inject(WINDOW_LAYOUT);
        const store = new ProgramStatusStore(
          {
            listen: (h) => port.listen(h),
            current: () => port.current(),
            shareStatus: (on) => hosts.shareStatus(on),
            report: (e) => reportException(e, { source: 'ProgramStatus', context: { operation: 'statuses' } }),
          },
          {
            connections$: inject(RemoteConnections).connections$,
            sessions$: inject(RemoteTerminals).sessions$,
            removed$: inject(AppBus).on('TerminalRemoved').pipe(map((m) => String(m.payload))),
            layoutChanges$: new Observable<void>((s) => layout.grids.onChange(() => s.next())),
            openHere: (id) => {
              if (layout.grids.findWorkspaceIdentifierByTerminalId(id) === undefined) return undefined;
              const host = layout.grids.findHostByTerminalId(id);
              return host === undefined ? {} : { host };
            },
          },
        );
        inject(DestroyRef).onDestroy(() => store.stop());
        return store;
      },
    },
  ];
}
