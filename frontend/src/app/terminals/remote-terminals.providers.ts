// The window's stores of paired machines' connections and session lists; they give the side panels
// the terminals that only a paired machine knows.
import { DestroyRef, Provider, inject } from '@angular/core';
import { HostsPort, PairingPort } from '../ports/hosts.port.js';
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
  ];
}
