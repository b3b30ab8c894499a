// The window's pane sessions in the application: each pane's terminal opened through the terminal
// scopes (spawned, shown running or followed, as `PaneSessions` decides), its `app-terminal` view
// made in the terminal's scope and moved into the pane's dock.
import {
  ApplicationRef, DestroyRef, EnvironmentInjector, Injectable, InjectionToken, createComponent, inject,
} from '@angular/core';
import { firstValueFrom } from 'rxjs';
import { AppBus } from '../actions/app-bus.js';
import { ConfigService } from '../config/config.service.js';
import { OsPort, type Platform } from '../ports/app.port.js';
import { HostsPort } from '../ports/hosts.port.js';
import type { ShellProfile } from '../ports/pty.port.js';
import type { SessionHost } from '../terminals/session-host.js';
import { type ScopeEntry, SessionScopes } from '../terminals/session-scopes.js';
import { TerminalView } from '../terminals/terminal-view.js';
import { reportException } from '../workbench/error-report.js';
import type { LeafData } from './model/pane-tree.js';
import { PaneSessions, type PaneView } from './pane-sessions.js';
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
  shell_type: 'Bash', path: '/bin/bash', args: [],
  enable_shell_integration: false, inject_zelto_cli: false, load_user_rc: true,
};

type PaneStateName = 'starting' | 'live' | 'takenOver' | 'exited' | 'failed' | 'closed';

function paneState(status: SessionHost['runtime']['status']): PaneStateName {
  switch (status) {
    case 'allocated': case 'starting': return 'starting';
    case 'running': return 'live';
    case 'closing': case 'closed': return 'closed';
    default: return status;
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

  readonly sessions = new PaneSessions<ScopeEntry>({
    open: async (terminalId, how) =>
      this.scopes.open(terminalId, document.createElement('div'), { os: await this.platform, host: null }, how),
    close: (terminalId, scope, endsShell) => this.scopes.close(terminalId, scope, endsShell),
    createView: (scope) => this.createView(scope),
    profile: (name) => this.profile(name),
    claim: (terminalId) => this.shells.claim(terminalId),
    session: (terminalId) => this.hosts.session(null, terminalId),
    report: reportException,
  });

  constructor() {
    super();
    // "Take over" in a pane: shown here again, even while another window has it.
    const reattach = inject(AppBus).on('ReattachTerminal').subscribe((m) => this.sessions.takeBack(m.payload, true));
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

  private createView(scope: ScopeEntry): PaneView {
    const ref = createComponent(TerminalView, { environmentInjector: this.environment, elementInjector: scope.injector });
    this.app.attachView(ref.hostView);
    const element = ref.location.nativeElement as ViewElement;
    const session = scope.session;
    // The widget the pane shows output in: the read-along one while it follows another window.
    Object.defineProperty(element, 'zeltoTerminal', {
      configurable: true, get: () => session.readAlongTerminal ?? session.terminal,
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
