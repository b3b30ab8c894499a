import {
  ChangeDetectionStrategy, Component, ElementRef, OnDestroy, afterNextRender, inject, signal, viewChild,
} from '@angular/core';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { toHostError } from '../ports/host-error.js';
import { NativeLog, errorText } from '../ports/log.js';
import { OtherZelto, PtyPort, ShellProfile, TerminalExit } from '../ports/pty.port.js';
import { Subscription, firstValueFrom } from 'rxjs';
import { ConfigService } from '../config/config.service.js';
import type { ConfigTree } from '../config/config-tree.js';
import { getAt } from '../config/config-tree.js';
import { spawnProfile } from '../shell-integration/running-profile.js';
import { newSessionToken } from '../shell-integration/session-token.js';
import { SHELL_INTEGRATION_VERSION } from '../shell-integration/shell-support.js';
import { reportException } from '../workbench/error-report.js';
import { PtyClient } from './pty-client.js';
import { ReadAlongConnector } from './read-along-connector.js';
import { FittedWidget, ResizeThrottle } from './resize-throttle.js';
import { TerminalConnector } from './terminal-connector.js';
import { XtermReadAlongRenderer } from './xterm-read-along-renderer.js';

// The window's one terminal until the workbench exists: the configuration's default shell profile,
// drawn in the configured font, spawned on first load and attached again (with its replay) after a
// reload, since the terminal id lives in the page's session storage. When another window takes the
// shell, this one follows it read-only until it is handed back.
const TERMINAL_KEY = 'zelto.terminal.id';

// When the configuration has no shell profile (no supported shell was found): the user's own
// interactive bash (their ~/.bashrc included) without integration.
const PLAIN_BASH: ShellProfile = {
  shell_type: 'Bash', path: '/bin/bash', args: [],
  enable_shell_integration: false, inject_zelto_cli: false, load_user_rc: true,
};

type PaneState = 'starting' | 'replaying' | 'live' | 'takenOver' | 'exited' | 'failed';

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

// xterm keeps the cell size to itself; the fit addon reads it the same way.
function cellSize(term: Terminal): { width: number; height: number } | undefined {
  const core = (term as unknown as { _core?: { _renderService?: { dimensions?: { css?: { cell?: { width: number; height: number } } } } } })._core;
  return core?._renderService?.dimensions?.css?.cell;
}

@Component({
  selector: 'app-terminal-pane',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `<div class="terminal" [attr.data-state]="state()">
      @if (notice()) { <p class="notice">{{ notice() }}</p> }
      <div #host class="own" [hidden]="state() === 'takenOver'"></div>
      <div #readAlong class="read-along" hidden></div>
    </div>`,
  styles: `:host { display: block; height: 100%; }
    .terminal { display: flex; flex-direction: column; height: 100%; }
    .own, .read-along { flex: 1; min-height: 0; overflow: hidden; }
    .own[hidden], .read-along[hidden] { display: none; }
    .notice { margin: 0; padding: 4px 8px; background: #333; color: #ddd; font-size: 13px; }`,
})
export class TerminalPane implements OnDestroy {
  readonly state = signal<PaneState>('starting');
  readonly notice = signal('');
  private readonly host = viewChild.required<ElementRef<HTMLElement>>('host');
  private readonly readAlongArea = viewChild.required<ElementRef<HTMLElement>>('readAlong');
  private readonly element = inject(ElementRef).nativeElement as HTMLElement & { zeltoTerminal?: Terminal };
  private readonly port = inject(PtyPort);
  private readonly log = inject(NativeLog);
  private readonly settings = inject(ConfigService);
  private fontFollower: Subscription | null = null;
  private pty: PtyClient | null = null;
  private connector: TerminalConnector | null = null;
  private throttle: ResizeThrottle | null = null;
  private readAlong: { connector: ReadAlongConnector; renderer: XtermReadAlongRenderer } | null = null;
  private term: Terminal | null = null;
  private destroyed = false;

  constructor() {
    afterNextRender(() => this.open());
  }

  private open(): void {
    const stored = sessionStorage.getItem(TERMINAL_KEY);
    const terminalId = stored ?? newTerminalId();
    sessionStorage.setItem(TERMINAL_KEY, terminalId);
    if (stored) this.state.set('replaying');

    const pty = new PtyClient(this.port, { integrationVersion: SHELL_INTEGRATION_VERSION });
    this.pty = pty;
    pty.faults$.subscribe((f) => this.log.warn(`[Terminal] ${f.operation} failed: ${errorText(f.error)}`, f.context));

    const term = new Terminal({ cols: 100, rows: 30, scrollback: 5000 });
    this.term = term;
    const fit = new FitAddon();
    term.loadAddon(fit);
    const container = this.host().nativeElement;
    term.open(container);
    this.element.zeltoTerminal = term;

    const throttle = new ResizeThrottle(pty, container, { setGeometry: () => {} },
      () => this.connector?.isReplaying() ?? false);
    this.throttle = throttle;
    const fitted: FittedWidget = {
      get cols() { return term.cols; },
      get rows() { return term.rows; },
      resize: (cols, rows) => term.resize(cols, rows),
      cellSize: () => cellSize(term),
    };
    throttle.registerFitAddon(fit);
    throttle.registerTerminal(fitted);
    throttle.fitTerminalWithoutPty();
    this.fontFollower = this.settings.config$.subscribe((config) => this.applyFont(term, config));

    void this.startProfile().then((profile) => {
      if (!this.destroyed) this.connect(terminalId, profile, stored !== null, term);
    });
  }

  // The profile of the configuration's default shell, with a fresh session token; the configuration
  // has installed the integration files by the time it is published.
  private async startProfile(): Promise<ShellProfile> {
    await firstValueFrom(this.settings.config$);
    let configured: ShellProfile;
    try {
      configured = this.settings.getShellProfileOrDefault();
    } catch (e) {
      reportException(e, { source: 'Terminal', context: { operation: 'startProfile' } });
      return PLAIN_BASH;
    }
    return spawnProfile(configured, newSessionToken());
  }

  // The widget follows the configured font; the shell hears of the new size the fit gives.
  private applyFont(term: Terminal, config: ConfigTree): void {
    const family = getAt(config, ['font', 'family']);
    const size = getAt(config, ['font', 'size']);
    if (typeof family === 'string' && family !== term.options.fontFamily) term.options.fontFamily = family;
    if (typeof size === 'number' && size !== term.options.fontSize) term.options.fontSize = size;
    if (this.connector) this.throttle?.resize();
    else this.throttle?.fitTerminalWithoutPty();
  }

  private connect(terminalId: string, profile: ShellProfile, stored: boolean, term: Terminal): void {
    const pty = this.pty!;
    const throttle = this.throttle!;
    this.connector = new TerminalConnector(terminalId, pty, profile, {
      mode: stored ? 'attach' : 'spawn',
      listener: {
        onSpawned: () => this.state.set(this.connector?.isReplaying() ? 'replaying' : 'live'),
        onReplayed: () => {
          pty.replayed(this.shown() ? throttle.sizeAfterHold() : null);
          if (this.state() === 'replaying') this.state.set('live');
        },
        onFailed: (e, mode) => {
          const error = toHostError(e);
          // A shell that no longer runs after a reload: start a new one under the same id.
          if (mode === 'attach' && error.code === 'sessionNotFound') {
            void this.connector?.restart('spawn');
            return;
          }
          this.state.set('failed');
          this.notice.set(error.message);
        },
        onExited: (reason) => {
          this.closeReadAlong();
          this.showOwnWidget();
          this.state.set('exited');
          this.notice.set(exitText(reason));
        },
        onTakenOver: (by) => this.takenOver(by),
        onHandedBack: () => {
          this.closeReadAlong();
          this.showOwnWidget();
          this.notice.set('');
          this.state.set('replaying');
          // The replay brings the whole kept screen again; what this widget showed before the take-over goes.
          this.term?.reset();
          void this.connector?.restart('attach');
        },
      },
    });
    void this.connector.registerTerminal(term);
    term.focus();
  }

  // Shown when its container has a size; a hidden window still counts, its layout stays.
  private shown(): boolean {
    const el = this.host().nativeElement;
    return el.isConnected && el.clientWidth > 0 && el.clientHeight > 0;
  }

  private takenOver(by: OtherZelto): void {
    this.state.set('takenOver');
    this.notice.set(`Taken over by ${who(by)}; following it read-only.`);
    if (this.readAlong || !this.pty || this.destroyed) return;
    const renderer = new XtermReadAlongRenderer({ cols: this.term?.cols, rows: this.term?.rows });
    const connector = new ReadAlongConnector(this.pty, renderer, {
      onFailed: (e) => this.notice.set(`Taken over by ${who(by)}; it cannot be followed: ${toHostError(e).message}`),
      onStopped: () => this.notice.set(`Taken over by ${who(by)}, which stopped read-along.`),
    });
    this.readAlong = { connector, renderer };
    this.element.zeltoTerminal = renderer.terminal;
    void connector.open(this.readAlongArea().nativeElement, false);
  }

  private closeReadAlong(): void {
    if (!this.readAlong) return;
    this.readAlong.connector.dispose();
    this.readAlong = null;
    this.readAlongArea().nativeElement.hidden = true;
  }

  private showOwnWidget(): void {
    if (this.term) this.element.zeltoTerminal = this.term;
  }

  ngOnDestroy(): void {
    this.destroyed = true;
    this.fontFollower?.unsubscribe();
    this.closeReadAlong();
    this.connector?.dispose();
    this.throttle?.dispose();
    // A page that goes away (reload, closed window) lets go; the shell stays for the next attach.
    this.pty?.release();
    this.term?.dispose();
  }
}
