// The window's pane sessions in the application: each pane's terminal opened through the terminal
// scopes (spawned, shown running or followed, as `PaneSessions` decides), its `app-terminal` view
// made in the terminal's scope and moved into the pane's dock.
import {
  ApplicationRef,
  DestroyRef,
  EnvironmentInjector,
  Injectable,
  InjectionToken,
  createComponent,
  inject,
} from '@angular/core';
import { Subscription, firstValueFrom } from 'rxjs';
import { ActionDispatcher } from '../actions/action-dispatch.js';
import { AppBus } from '../ground/app-bus.js';
import { ConfigService } from '../config/config.service.js';
import { OsPort, type Platform } from '../ports/app.port.js';
import { HostsPort } from '../ports/hosts.port.js';
import type { ShellProfile } from '../ports/pty.port.js';
import type { SessionHost } from '../terminals/session-host.js';
import { type ScopeEntry, SessionScopes } from '../terminals/session-scopes.js';
import { TerminalView } from '../terminals/terminal-view.js';
import { WaitingPaneView } from '../terminals/waiting-pane.js';
import { RemoteConnections } from '../terminals/remote-terminals.js';
import { PairedMachineNames } from '../terminals/paired-machine-names.js';
import { PairingService } from '../terminals/pairing.service.js';
import type { TerminalActions } from '../terminals/terminal-actions.js';
import { reportException } from '../ground/error-report.js';
import type { LeafData } from './model/pane-tree.js';
import { PaneSessions, type PaneView, type WaitingView } from './pane-sessions.js';
import { PaneMount } from './pane-mount.js';
import { ShellsFoundAtStart } from './shells-found-at-start.js';

/** The shells this machine's host runs when the window starts; read once the database is open. */
export const SHELLS_FOUND_AT_START = new InjectionToken<ShellsFoundAtStart>('ShellsFoundAtStart', {
  providedIn: 'root',
  factory: () => {
    const hosts = inject(HostsPort);
    return new ShellsFoundAtStart(() => hosts.sessions());
  },
});

// When the configuration has no shell profile (no supported shell was found): the user's own
// interactive bash (their ~/.bashrc included) without integration.
const PLAIN_BASH: ShellProfile = {
  shell_type: 'Bash',
  path: '/bin/bash',
  args: [],
  enable_shell_integration: false,
  inject_zelto_cli: false,
  load_user_rc: true,
};

type PaneStateName = 'starting' | 'live' | 'takenOver' | 'exited' | 'failed' | 'closed';

function paneState(status: SessionHost['runtime']['status']): PaneStateName {
  switch (status) {
    case 'allocated':
    case 'starting':
      return 'starting';
    case 'running':
      return 'live';
    case 'closing':
    case 'closed':
      return 'closed';
    default:
      return status;
  }
}

/** The view's element as the end-to-end tests read it. */
type ViewElement = HTMLElement & { zeltoTerminal?: unknown; zeltoSession?: SessionHost };

@Injectable({ providedIn: 'root' })
export class PaneSessionManager extends PaneMount {
  private readonly scopes = inject(SessionScopes);
  private readonly hosts = inject(HostsPort);
  private readonly settings = inject(ConfigService);
  private readonly app = inject(ApplicationRef);
  private readonly environment = inject(EnvironmentInjector);
  private readonly shells = inject(SHELLS_FOUND_AT_START);
  private readonly platform: Promise<Platform> = inject(OsPort).platform();
  private readonly bus = inject(AppBus);
  private readonly dispatcher = inject(ActionDispatcher);
  private readonly names = inject(PairedMachineNames, { optional: true });

  readonly sessions = new PaneSessions<ScopeEntry>({
    open: async (terminalId, how, remote) =>
      this.scopes.open(
        terminalId,
        document.createElement('div'),
        remote ?? { os: await this.platform, host: null },
        how,
      ),
    close: (terminalId, scope, endsShell) => this.scopes.close(terminalId, scope, endsShell),
    createView: (scope) => this.createView(scope),
    profile: (name) => this.profile(name),
    claim: (terminalId) => this.shells.claim(terminalId),
    session: (terminalId, host) => this.hosts.session(host ?? null, terminalId),
    connect: (host) => this.hosts.connect(host),
    waitingView: (terminalId, host) => this.createWaitingView(terminalId, host),
    removed: (terminalId) => this.bus.publish({ type: 'TerminalRemoved', payload: terminalId }),
    report: reportException,
  });

  constructor() {
    super();
    // "Take over" in a pane: shown here again, even while another window has it.
    const reattach = new Subscription();
    reattach.add(this.bus.on('ReattachTerminal').subscribe((m) => this.sessions.takeBack(m.payload, true)));
    // waiting panes try again when their machine connects, and show its new name
    const connected = new Set<string>();
    reattach.add(
      inject(RemoteConnections, { optional: true })?.connections$.subscribe((all) => {
        for (const [id, c] of all) {
          if (c.status !== 'connected') connected.delete(id);
          else if (!connected.has(id)) {
            connected.add(id);
            this.sessions.waiting.machineConnected(id);
          }
        }
        for (const id of [...connected]) if (!all.has(id)) connected.delete(id);
      }),
    );
    reattach.add(this.names?.changes$.subscribe(() => this.sessions.waiting.refresh()));
    // panes refused while pairing was off try again once it is on
    reattach.add(
      inject(PairingService, { optional: true })?.enabled$.subscribe((on) => {
        if (on) this.pairingSwitchedOn();
      }),
    );
    inject(DestroyRef).onDestroy(() => {
      reattach.unsubscribe();
      // the page goes away (reload, closed window): the shells stay for the next attach
      this.sessions.dispose();
    });
  }

  mount(terminalId: string, dock: HTMLElement): void {
    this.sessions.mount(terminalId, dock);
  }

  ensureSession(leaf: LeafData): void {
    this.sessions.ensureSession(leaf);
  }

  destroy(terminalId: string): void {
    this.sessions.destroy(terminalId);
  }

  takeOverWhenOpened(terminalId: string): void {
    this.sessions.takeOverWhenOpened(terminalId);
  }

  /** Shown here again when another window has it; `force` even while that window keeps it. */
  takeBack(terminalId: string, force: boolean): void {
    this.sessions.takeBack(terminalId, force);
  }

  /** The terminal actions of the pane's open session. */
  getSessionKeybindings(terminalId: string): TerminalActions | undefined {
    return this.sessions.scopeOf(terminalId)?.actions;
  }

  /** Called by pairing being switched on: panes refused for it try again. */
  pairingSwitchedOn(): void {
    this.sessions.waiting.pairingSwitchedOn();
  }

  // The configured profile of that name or the default one; the configuration has installed the
  // integration files by the time it is published.
  private async profile(name: string | undefined): Promise<ShellProfile> {
    await firstValueFrom(this.settings.config$);
    try {
      return this.settings.getShellProfileOrDefault(name);
    } catch (e) {
      reportException(e, { source: 'Terminal', context: { operation: 'startProfile' } });
      return PLAIN_BASH;
    }
  }

  private createWaitingView(terminalId: string, host: string): WaitingView {
    const ref = createComponent(WaitingPaneView, { environmentInjector: this.environment });
    this.app.attachView(ref.hostView);
    const element = ref.location.nativeElement as HTMLElement;
    element.dataset['terminalId'] = terminalId;
    const subs = [
      ref.instance.retried.subscribe(() => this.sessions.waiting.retry(terminalId)),
      ref.instance.closePane.subscribe(() =>
        this.dispatcher.dispatchAction({ actionName: 'close_terminal', terminalId }),
      ),
    ];
    return {
      element,
      update: (state) => {
        ref.setInput('host', this.names?.labelOf(host) ?? 'the other machine');
        ref.setInput('state', state);
        ref.changeDetectorRef.detectChanges();
      },
      destroy: () => {
        subs.forEach((s) => s.unsubscribe());
        this.app.detachView(ref.hostView);
        ref.destroy();
        element.remove();
      },
    };
  }

  private createView(scope: ScopeEntry): PaneView {
    const ref = createComponent(TerminalView, {
      environmentInjector: this.environment,
      elementInjector: scope.injector,
    });
    this.app.attachView(ref.hostView);
    const element = ref.location.nativeElement as ViewElement;
    const session = scope.session;
    // The widget the pane shows output in: the read-along one while it follows another window.
    Object.defineProperty(element, 'zeltoTerminal', {
      configurable: true,
      get: () => session.readAlongTerminal ?? session.terminal,
    });
    element.zeltoSession = session;
    element.dataset['terminalId'] = scope.terminalId;
    const runtime = session.runtime$.subscribe((r) => {
      element.dataset['state'] = paneState(r.status);
      element.dataset['runtime'] = r.status;
    });
    return {
      element,
      destroy: () => {
        runtime.unsubscribe();
        this.app.detachView(ref.hostView);
        ref.destroy();
        element.remove();
      },
    };
  }
}
