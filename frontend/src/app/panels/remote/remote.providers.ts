// The remote machines feature in the window: while it is on, pairing follows the settings and
// requests from other machines are asked about; the panel's service; the reachability consent.
import { DestroyRef, Injectable, inject } from '@angular/core';
import { Subscription } from 'rxjs';
import { AppBus } from '../../ground/app-bus.js';
import { getAt } from '../../config/config-tree.js';
import { ConfigService } from '../../config/config.service.js';
import { HostsPort, PairingPort } from '../../ports/hosts.port.js';
import { NativeLog } from '../../ports/log.js';
import { ProfileOffer } from '../../terminals/profile-offer.js';
import { RemoteConnections, RemoteTerminals } from '../../terminals/remote-terminals.js';
import { Opener, RemoteShellStarter } from '../../workspaces/terminal-opener.js';
import { BusyIndicatorService } from '../../ground/busy-indicators.js';
import { NOTIFICATION, type NotificationRecord } from '../../ground/notification-record.js';
import { ConfirmDialog, DialogService } from '../../ground/dialog.js';
import { WINDOW_LAYOUT } from '../../workspaces/window-layout.token.js';
import type { FeatureMode } from '../../actions/feature-definitions.js';
import { PairingRequests, notPairedText } from '../../terminals/pairing-requests.js';
import { PairingService } from '../../terminals/pairing.service.js';
import { RemoteFollower, relayOf } from './remote-follower.js';
import { RemotePairingAskDialog, RemotePairingCheckDialog, RemoteReachableDialog } from './remote-dialogs.js';
import { RemotePanelService } from './remote-panel.service.js';

const DIALOG_SIZE = { width: '32rem', maxWidth: 'calc(100vw - 2rem)' };

@Injectable({ providedIn: 'root' })
export class RemoteFeature {
  private readonly pairing = inject(PairingService);
  private readonly settings = inject(ConfigService);
  private readonly dialogs = inject(DialogService);
  private readonly bus = inject(AppBus);
  private readonly log = inject(NativeLog);
  private readonly offer = inject(ProfileOffer);
  private readonly requests = new PairingRequests({
    open: (request) => {
      const ref =
        request.check === undefined
          ? this.dialogs.open<boolean>(RemotePairingAskDialog, {
              title: 'Pairing',
              closeOnBackdropClick: false,
              ...DIALOG_SIZE,
              data: { name: request.name },
            })
          : this.dialogs.open<boolean>(RemotePairingCheckDialog, {
              title: 'Pairing',
              closeOnBackdropClick: false,
              ...DIALOG_SIZE,
              data: { name: request.name, check: request.check },
            });
      return { answer: ref.result.then((v) => v === true), close: () => ref.close(false) };
    },
    answer: (id, confirmed) => this.pairing.answer(id, confirmed),
    notPaired: (name) =>
      this.notify({ type: 'error', header: 'Not paired', body: notPairedText(name), source: 'RemoteMachines' }),
  });
  private readonly follower = new RemoteFollower({
    enable: (relay) => this.pairing.enable(relay),
    disable: () => this.pairing.disable(),
    setNewShells: (on) => this.offer.setNewShells(on),
    log: (message, error) => this.log.warn(`${message} ${error instanceof Error ? error.message : String(error)}`),
  });
  private running: Subscription | null = null;
  private consent: Promise<boolean> | null = null;

  constructor() {
    inject(DestroyRef).onDestroy(() => this.mode('off'));
  }

  mode(mode: FeatureMode): void {
    if (mode === 'on') {
      if (this.running) return;
      const s = new Subscription();
      s.add(this.pairing.requests$.subscribe((r) => this.requests.request(r)));
      s.add(this.pairing.requestEnded$.subscribe((id) => this.requests.ended(id)));
      s.add(
        this.settings.config$.subscribe((c) =>
          this.follower.follow({
            relay: getAt(c, ['feature', 'remote', 'relay']),
            newShells: getAt(c, ['feature', 'remote', 'new_shells']),
          }),
        ),
      );
      this.running = s;
      return;
    }
    if (!this.running) return;
    this.running.unsubscribe();
    this.running = null;
    this.requests.stop();
    this.follower.stop();
  }

  /** Whether this machine may be made reachable; asked once while no machine is paired. */
  reachable(): Promise<boolean> {
    if (this.pairing.machines.length > 0) return Promise.resolve(true);
    if (this.consent) return this.consent;
    let relay: string | null = null;
    try {
      relay = relayOf(getAt(this.settings.config, ['feature', 'remote', 'relay']));
    } catch {
      relay = null;
    }
    const ref = this.dialogs.open<boolean>(RemoteReachableDialog, {
      title: 'Make this machine reachable?',
      width: '34rem',
      maxWidth: 'calc(100vw - 2rem)',
      data: { relay },
    });
    this.consent = ref.result
      .then((v) => v === true)
      .finally(() => {
        this.consent = null;
      });
    return this.consent;
  }

  notify(record: NotificationRecord): void {
    this.bus.publish({ type: NOTIFICATION, payload: { ...record, timestamp: Date.now() } });
  }
}

/** The panel's data and actions, for the window. */
@Injectable({ providedIn: 'root' })
export class RemotePanel {
  readonly service: RemotePanelService;

  constructor() {
    const pairing = inject(PairingService);
    const hosts = inject(HostsPort);
    const pairingPort = inject(PairingPort);
    const layout = inject(WINDOW_LAYOUT);
    const dialogs = inject(DialogService);
    const feature = inject(RemoteFeature);
    const opener = inject(Opener);
    const starter = inject(RemoteShellStarter);
    const busy = inject(BusyIndicatorService);
    this.service = new RemotePanelService({
      machines$: pairing.machines$,
      connections$: inject(RemoteConnections).connections$,
      sessions$: inject(RemoteTerminals).sessions$,
      registrations$: busy.all$,
      isOpenHere: (id) => layout.grids.findWorkspaceIdentifierByTerminalId(id) !== undefined,
      localSessions: () => hosts.sessions(),
      onLocalSessionsChanged: (h) =>
        hosts.onSessionsChanged((host) => {
          if (host === undefined) h();
        }),
      connect: (id) => hosts.connect(id),
      disconnect: (id) => hosts.disconnect(id),
      rename: (id, name) => pairingPort.rename(id, name),
      remove: (id) => pairingPort.remove(id),
      confirmRemove: async (name) =>
        (await dialogs.open<boolean>(ConfirmDialog, {
          title: 'Remote Machines',
          ...DIALOG_SIZE,
          data: {
            message: `Remove ${name}? This disconnects it and ends the shells it started here. To reconnect, pair again.`,
            confirmLabel: 'Remove',
            cancelLabel: 'Cancel',
          },
        }).result) === true,
      kill: (host, id) => hosts.killSession(host, id),
      showOf: (m, ids) => opener.showOf(m, ids),
      showHere: (id) => opener.showHere(id),
      startShell: (m, profile) => starter.open(m, profile),
      notify: (r) => feature.notify(r),
    });
    inject(DestroyRef).onDestroy(() => this.service.dispose());
  }
}
