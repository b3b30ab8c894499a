import {
  ChangeDetectionStrategy, Component, ElementRef, OnDestroy, afterNextRender, inject, signal, viewChild,
} from '@angular/core';
import { Subscription, firstValueFrom } from 'rxjs';
import { ConfigService } from '../config/config.service.js';
import { OsPort } from '../ports/app.port.js';
import { isHostErrorCode } from '../ports/host-error.js';
import { HostsPort, SessionInfo } from '../ports/hosts.port.js';
import { OtherZelto, ShellProfile, TerminalExit } from '../ports/pty.port.js';
import { runningSessionProfile } from '../shell-integration/running-profile.js';
import { reportException } from '../workbench/error-report.js';
import type { Disposable } from './pty-client.js';
import type { SessionHost, SessionWidget } from './session-host.js';
import type { TerminalBackend } from './session-model.js';
import type { Runtime } from './session-runtime.js';
import { OpenHow, ScopeEntry, SessionScopes } from './session-scopes.js';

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

// `by` names the other instance (its host name) and, when it is not this machine's, the paired machine.
function who(by: OtherZelto): string {
  if (by.machine) return `${by.name ?? 'zelto'} on the paired machine ${by.machine}`;
  return by.name ? `another window (${by.name})` : 'another window';
}

function exitText(reason: TerminalExit): string {
  switch (reason.kind) {
    case 'exited': return `The shell exited with code ${reason.code}.`;
    case 'killedByAnotherClient': return 'The shell was ended by another window.';
    case 'ptyFailed': return 'The terminal failed.';
    case 'connectionLost': return 'The connection to the shell was lost.';
    case 'hungUp': return 'The connection to the shell was closed.';
  }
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
  template: `<div class="terminal" [attr.data-state]="state()" [attr.data-runtime]="runtime()">
      @if (notice()) { <p class="notice">{{ notice() }}</p> }
      <div #host class="own" [hidden]="state() === 'takenOver'"></div>
      <div #readAlong class="read-along" [hidden]="state() !== 'takenOver'"></div>
    </div>`,
  styles: `:host { display: block; height: 100%; }
    .terminal { display: flex; flex-direction: column; height: 100%; }
    .own, .read-along { flex: 1; min-height: 0; overflow: hidden; }
    .own[hidden], .read-along[hidden] { display: none; }
    .notice { margin: 0; padding: 4px 8px; background: #333; color: #ddd; font-size: 13px; }`,
})
export class TerminalPane implements OnDestroy {
  readonly state = signal<PaneState>('starting');
  readonly runtime = signal<Runtime['status']>('allocated');
  readonly notice = signal('');
  private readonly host = viewChild.required<ElementRef<HTMLElement>>('host');
  private readonly readAlongArea = viewChild.required<ElementRef<HTMLElement>>('readAlong');
  private readonly element = inject(ElementRef).nativeElement as PaneElement;
  private readonly scopes = inject(SessionScopes);
  private readonly hosts = inject(HostsPort);
  private readonly os = inject(OsPort);
  private readonly settings = inject(ConfigService);
  private entry: ScopeEntry | null = null;
  private watch: Subscription | null = null;
  private readAlong: Disposable | null = null;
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
    this.notice.set('');
    const entry = this.scopes.open(terminalId, this.host().nativeElement, backend, how);
    this.entry = entry;
    const session = entry.session;
    this.element.zeltoSession = session;
    this.element.zeltoTerminal = session.terminal;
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
    session.attach(this.host().nativeElement);
    session.focus();
  }

  private runtimeChanged(session: SessionHost, r: Runtime): void {
    if (this.entry?.session !== session) return;
    this.runtime.set(r.status);
    this.state.set(paneState(r));
    if (r.status !== 'takenOver') this.stopReadingAlong(session);
    switch (r.status) {
      case 'takenOver':
        this.notice.set(`Taken over by ${who(r.takenBy)}; following it read-only.`);
        if (!this.readAlong) {
          this.readAlong = session.readAlong(this.readAlongArea().nativeElement);
          if (session.readAlongTerminal) this.element.zeltoTerminal = session.readAlongTerminal;
        }
        break;
      case 'exited':
        this.notice.set(exitText(r.exit));
        break;
      case 'failed':
        this.notice.set(r.reason);
        break;
      case 'running':
        this.notice.set('');
        break;
    }
  }

  private stopReadingAlong(session: SessionHost): void {
    if (!this.readAlong) return;
    this.readAlong.dispose();
    this.readAlong = null;
    this.element.zeltoTerminal = session.terminal;
  }

  private closeScope(endsShell: boolean): void {
    const entry = this.entry;
    if (!entry) return;
    this.entry = null;
    this.watch?.unsubscribe();
    this.watch = null;
    this.readAlong?.dispose();
    this.readAlong = null;
    this.scopes.close(entry.terminalId, entry, endsShell);
  }

  ngOnDestroy(): void {
    this.destroyed = true;
    // A page that goes away (reload, closed window) lets go; the shell stays for the next attach.
    this.closeScope(false);
  }
}
