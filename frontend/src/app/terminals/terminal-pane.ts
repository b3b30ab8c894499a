import {
  ChangeDetectionStrategy, Component, ComponentRef, ElementRef, OnDestroy, ViewContainerRef, afterNextRender, inject, signal,
  viewChild,
} from '@angular/core';
import { AppBus } from '../actions/app-bus.js';
import { Subscription, firstValueFrom } from 'rxjs';
import { ConfigService } from '../config/config.service.js';
import { OsPort } from '../ports/app.port.js';
import { isHostErrorCode } from '../ports/host-error.js';
import { HostsPort, SessionInfo } from '../ports/hosts.port.js';
import { ShellProfile } from '../ports/pty.port.js';
import { runningSessionProfile } from '../shell-integration/running-profile.js';
import { reportException } from '../workbench/error-report.js';
import type { SessionHost, SessionWidget } from './session-host.js';
import type { TerminalBackend } from './session-model.js';
import type { Runtime } from './session-runtime.js';
import { OpenHow, ScopeEntry, SessionScopes } from './session-scopes.js';
import { TerminalView } from './terminal-view.js';

// The window's one terminal until the workbench exists, opened through the terminal scopes: a new
// id spawns the configuration's default shell profile; after a reload the stored id (it lives in
// the page's session storage) is looked up on the host and shown running with its profile and
// token, or spawned anew when that shell is gone. When another window takes the shell, this one
// follows it read-only until it is handed back.
const TERMINAL_KEY = 'zelto.terminal.id';

// When the configuration has no shell profile (no supported shell was found): the user's own
// interactive bash (their ~/.bashrc included) without integration.
const PLAIN_BASH: ShellProfile = {
  shell_type: 'Bash', path: '/bin/bash', args: [],
  enable_shell_integration: false, inject_zelto_cli: false, load_user_rc: true,
};

type PaneState = 'starting' | 'live' | 'takenOver' | 'exited' | 'failed' | 'closed';

function newTerminalId(): string {
  const random = Math.random().toString(36).slice(2, 8);
  return `TE${Date.now().toString(36)}-${random}`;
}

function paneState(r: Runtime): PaneState {
  switch (r.status) {
    case 'allocated': case 'starting': return 'starting';
    case 'running': return 'live';
    case 'closing': case 'closed': return 'closed';
    default: return r.status;
  }
}

type PaneElement = HTMLElement & { zeltoTerminal?: SessionWidget; zeltoSession?: SessionHost };

@Component({
  selector: 'app-terminal-pane',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `<div class="terminal" [attr.data-state]="state()" [attr.data-runtime]="runtime()"><ng-container #view /></div>`,
  styles: `:host { display: block; height: 100%; }
    .terminal { display: flex; flex-direction: column; height: 100%; }`,
})
export class TerminalPane implements OnDestroy {
  readonly state = signal<PaneState>('starting');
  readonly runtime = signal<Runtime['status']>('allocated');
  private readonly viewSlot = viewChild.required('view', { read: ViewContainerRef });
  private readonly element = inject(ElementRef).nativeElement as PaneElement;
  private readonly scopes = inject(SessionScopes);
  private readonly hosts = inject(HostsPort);
  private readonly os = inject(OsPort);
  private readonly settings = inject(ConfigService);
  private readonly bus = inject(AppBus);
  private entry: ScopeEntry | null = null;
  private watch: Subscription | null = null;
  private view: ComponentRef<TerminalView> | null = null;
  private reattach: Subscription | null = null;
  private destroyed = false;

  constructor() {
    afterNextRender(() => void this.open());
  }

  private async open(): Promise<void> {
    const stored = sessionStorage.getItem(TERMINAL_KEY);
    const terminalId = stored ?? newTerminalId();
    sessionStorage.setItem(TERMINAL_KEY, terminalId);
    const backend: TerminalBackend = { os: await this.os.platform(), host: null };
    const configured = await this.configuredProfile();
    if (this.destroyed) return;
    let how: OpenHow = { kind: 'spawn', profile: configured };
    if (stored) {
      const running = await this.runningSession(terminalId);
      if (this.destroyed) return;
      if (running) {
        const shown = runningSessionProfile(configured, null, running.profile);
        how = {
          kind: 'showRunning', profile: { ...shown.profile, enable_shell_integration: shown.integration }, token: shown.token,
        };
      }
    }
    this.show(terminalId, backend, how);
  }

  // The configuration's default shell profile; the configuration has installed the integration
  // files by the time it is published.
  private async configuredProfile(): Promise<ShellProfile> {
    await firstValueFrom(this.settings.config$);
    try {
      return this.settings.getShellProfileOrDefault();
    } catch (e) {
      reportException(e, { source: 'Terminal', context: { operation: 'startProfile' } });
      return PLAIN_BASH;
    }
  }

  // The host's session of the id, while its shell runs.
  private async runningSession(terminalId: string): Promise<SessionInfo | null> {
    try {
      const info = await this.hosts.session(null, terminalId);
      return info.ended ? null : info;
    } catch (e) {
      if (!isHostErrorCode(e, 'sessionNotFound')) {
        reportException(e, { source: 'Terminal', context: { operation: 'host_session', terminalId } });
      }
      return null;
    }
  }

  private show(terminalId: string, backend: TerminalBackend, how: OpenHow): void {
    this.closeScope(false);
    const slot = this.viewSlot();
    const entry = this.scopes.open(terminalId, this.element, backend, how);
    this.entry = entry;
    const session = entry.session;
    this.element.zeltoSession = session;
    // The widget the pane shows output in: the read-along one while it follows another window.
    Object.defineProperty(this.element, 'zeltoTerminal', {
      configurable: true, get: () => session.readAlongTerminal ?? session.terminal,
    });
    const watch = new Subscription();
    this.watch = watch;
    watch.add(session.runtime$.subscribe((r) => this.runtimeChanged(session, r)));
    watch.add(session.facts$.subscribe((f) => {
      const profile = how.profile;
      switch (f.type) {
        case 'shellAlreadyRuns':
          this.show(terminalId, backend, { kind: 'showRunning', profile, token: session.model.sessionToken });
          break;
        case 'shellGone':
          this.show(terminalId, backend, { kind: 'spawn', profile });
          break;
        case 'handedBack':
          // The shell comes back with its whole kept screen; this widget's earlier view goes.
          this.show(terminalId, backend, { kind: 'showRunning', profile, token: session.model.sessionToken });
          break;
      }
    }));
    // "Take over" in the view: this window shows the shell again (the workbench's layout answers it
    // once it exists).
    this.reattach = this.bus.on('ReattachTerminal').subscribe((m) => {
      if (m.payload === terminalId && this.entry === entry) {
        this.show(terminalId, backend, { kind: 'showRunning', profile: how.profile, token: session.model.sessionToken });
      }
    });
    this.view = slot.createComponent(TerminalView, { injector: entry.injector });
    session.focus();
  }

  private runtimeChanged(session: SessionHost, r: Runtime): void {
    if (this.entry?.session !== session) return;
    this.runtime.set(r.status);
    this.state.set(paneState(r));
  }

  private closeScope(endsShell: boolean): void {
    const entry = this.entry;
    if (!entry) return;
    this.entry = null;
    this.watch?.unsubscribe();
    this.watch = null;
    this.reattach?.unsubscribe();
    this.reattach = null;
    // The view detaches the session host when it goes.
    this.view?.destroy();
    this.view = null;
    this.scopes.close(entry.terminalId, entry, endsShell);
  }

  ngOnDestroy(): void {
    this.destroyed = true;
    // A page that goes away (reload, closed window) lets go; the shell stays for the next attach.
    this.closeScope(false);
  }
}
