// The window's stores of paired machines' connections and session lists; they give the side panels
// the terminals that only a paired machine knows.
import { DestroyRef, Provider, inject } from '@angular/core';
import { Observable, map } from 'rxjs';
import { AppBus } from '../ground/app-bus.js';
import { HostsPort, PairingPort, ProgramStatusPort } from '../ports/hosts.port.js';
import { WINDOW_LAYOUT } from '../workspaces/window-layout.token.js';
import { ProgramStatusStore } from '../terminals/program-status-store.js';
import { reportException } from '../ground/error-report.js';
import { RemoteConnections, RemoteTerminals, remoteSessionLookup } from '../terminals/remote-terminals.js';
import { REMOTE_SESSIONS, TERMINAL_OPENER } from './side-panels.providers.js';
import { ConfigService } from '../config/config.service.js';
import { newTabId } from '../workspaces/model/ids.js';
import { PaneSessionManager } from '../workspaces/pane-session-manager.js';
import { WindowWorkspaces, nextFrame } from '../workspaces/workspace.providers.js';
import { NOTIFICATION } from '../ground/notification-record.js';
import { SESSION_REGISTRY } from '../terminals/session-scopes.js';
import { Opener, RemoteShellStarter } from '../workspaces/terminal-opener.js';
import { ProfileOffer } from '../terminals/profile-offer.js';
import { PairingService } from '../terminals/pairing.service.js';
import { PairedMachineNames } from '../terminals/paired-machine-names.js';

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
          {
            sessions: (h) => hosts.sessions(h),
            onSessionsChanged: (h) => hosts.onSessionsChanged(h),
            machineLabel: (id) => names.labelOf(id),
          },
          inject(RemoteConnections).connections$,
        );
        inject(DestroyRef).onDestroy(() => store.stop());
        return store;
      },
    },
    { provide: REMOTE_SESSIONS, useFactory: () => remoteSessionLookup(inject(RemoteTerminals)) },
    {
      provide: PairingService,
      useFactory: () => {
        const port = inject(PairingPort);
        const service = new PairingService({
          state: () => port.state(),
          enable: (relay) => port.enable(relay),
          disable: () => port.disable(),
          setOpen: (open) => port.setOpen(open),
          pair: (id, onRequest) => port.pair(id, onRequest),
          answer: (id, confirmed) => port.answer(id, confirmed),
          onChanged: (h) => port.onChanged(h),
          onAsked: (h) => port.onAsked(h),
          onRequest: (h) => port.onRequest(h),
          onRequestEnded: (h) => port.onRequestEnded(h),
          now: () => Date.now(),
        });
        inject(DestroyRef).onDestroy(() => service.stop());
        return service;
      },
    },
    {
      provide: Opener,
      useFactory: () => {
        const layout = inject(WINDOW_LAYOUT);
        const bus = inject(AppBus);
        const hosts = inject(HostsPort);
        const terminals = inject(RemoteTerminals);
        const workspaces = inject(WindowWorkspaces);
        const sessions = inject(PaneSessionManager);
        return new Opener({
          isOpenHere: (id) => layout.grids.findWorkspaceIdentifierByTerminalId(id) !== undefined,
          remoteHostOf: (id) => terminals.hostOf(id),
          remoteSession: (m, id) => terminals.sessionOf(m, id),
          localSession: (id) => hosts.session(null, id),
          createTab: (pane) =>
            bus.publish({
              type: 'CreateTab',
              tabId: newTabId(),
              systemTitle: 'Shell',
              isActive: true,
              pane,
              takeOver: true,
            }),
          workspaceOf: (id) => {
            const wid = layout.grids.findWorkspaceIdentifierByTerminalId(id);
            const record = workspaces.host.records.find((r) => r.id === wid);
            return record ? { id: record.id, isActive: record.isActive } : undefined;
          },
          activateWorkspace: async (wid) => {
            const record = workspaces.host.records.find((r) => r.id === wid);
            if (record) await workspaces.host.activateWorkspace(record);
          },
          tabOf: (id) => layout.grids.findTabIdByTerminalId(id),
          selectTab: (tabId) => bus.publish({ type: 'SelectTab', tabId }),
          focusLater: (terminalId) => nextFrame(() => bus.publish({ type: 'FocusTerminal', terminalId })),
          takeBack: (id, force) => sessions.takeBack(id, force),
        });
      },
    },
    { provide: TERMINAL_OPENER, useFactory: () => inject(Opener) },
    {
      provide: RemoteShellStarter,
      useFactory: () => {
        const hosts = inject(HostsPort);
        const layout = inject(WINDOW_LAYOUT);
        const registry = inject(SESSION_REGISTRY);
        const opener = inject(Opener);
        const names = inject(PairedMachineNames);
        const bus = inject(AppBus);
        return new RemoteShellStarter({
          connect: (m) => hosts.connect(m),
          startShell: (m, profile, dir) => hosts.startShell(m, profile, dir),
          showOf: (m, ids) => opener.showOf(m, ids),
          directoryOf: (id) => registry.get(id)?.state.directory ?? null,
          inActiveTab: (id) => {
            const tree = layout.grids.activeTree();
            return tree !== undefined && layout.grids.findTabIdByTerminalId(id) === layout.grids.active?.activeTabId;
          },
          split: (id, direction, side, leaf) => void layout.grids.split(id, direction, side, leaf),
          machineLabel: (m) => names.labelOf(m),
          notify: (record) => bus.publish({ type: NOTIFICATION, payload: { ...record, timestamp: Date.now() } }),
        });
      },
    },
    {
      provide: ProfileOffer,
      useFactory: () => {
        const settings = inject(ConfigService);
        const hosts = inject(HostsPort);
        const offer = new ProfileOffer({
          config$: settings.config$,
          profileOf: (_c, name) => settings.getShellProfileOrDefault(name),
          send: (body) => hosts.offerProfiles(body.profiles, body.default),
          report: (e) => reportException(e, { source: 'ProfileOffer', context: { operation: 'offer' } }),
        });
        inject(DestroyRef).onDestroy(() => offer.stop());
        return offer;
      },
    },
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
            removed$: inject(AppBus)
              .on('TerminalRemoved')
              .pipe(map((m) => String(m.payload))),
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
