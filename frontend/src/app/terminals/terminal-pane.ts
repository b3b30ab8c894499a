import {
  ChangeDetectionStrategy, Component, ElementRef, OnDestroy, afterNextRender, inject, signal, viewChild,
} from '@angular/core';
import { Terminal } from '@xterm/xterm';
import { NativeChannel, bridgeNative } from '../ports/native.js';
import { toHostError } from '../ports/host-error.js';
import { PtyPort } from '../ports/pty.port.js';
import { typed } from '../ports/invoke.js';
import { TerminalConnector } from './terminal-connector.js';

// The window's one terminal: a bash spawned on first load, attached again (with its replay) after a
// reload, since the terminal id lives in the page's session storage.
const TERMINAL_KEY = 'zelto.terminal.id';

function newTerminalId(): string {
  const random = Math.random().toString(36).slice(2, 8);
  return `TE${Date.now().toString(36)}-${random}`;
}

@Component({
  selector: 'app-terminal-pane',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `<div #host class="terminal" [attr.data-state]="state()"></div>
    @if (error()) { <p class="error">{{ error() }}</p> }`,
  styles: `:host { display: block; height: 100%; } .terminal { height: 100%; } .error { color: #f66; }`,
})
export class TerminalPane implements OnDestroy {
  readonly state = signal<'starting' | 'replaying' | 'live' | 'failed'>('starting');
  readonly error = signal('');
  private readonly host = viewChild.required<ElementRef<HTMLElement>>('host');
  private connector: TerminalConnector | null = null;
  private term: Terminal | null = null;
  private readonly element = inject(ElementRef);

  constructor() {
    afterNextRender(() => this.open());
  }

  private open(): void {
    const native = bridgeNative();
    const pty = new PtyPort(native);
    const stored = sessionStorage.getItem(TERMINAL_KEY);
    const terminalId = stored ?? newTerminalId();
    sessionStorage.setItem(TERMINAL_KEY, terminalId);
    const term = new Terminal({ cols: 100, rows: 30, scrollback: 5000 });
    this.term = term;
    term.open(this.host().nativeElement);
    const channels = new Map<number, NativeChannel>();
    (this.element.nativeElement as HTMLElement & { zeltoTerminal?: Terminal }).zeltoTerminal = term;
    this.connector = new TerminalConnector(
      {
        get cols() { return term.cols; },
        get rows() { return term.rows; },
        write: (data, parsed) => term.write(data, parsed),
        resize: (cols, rows) => term.resize(cols, rows),
        onInput: (fn) => { const d = term.onData(fn); return () => d.dispose(); },
      },
      {
        open: async (mode, size, onData) => {
          const channel = native.channel((m) => { if (m instanceof Uint8Array) onData(m); }, () => onData(null));
          channels.set(channel.id, channel);
          if (mode === 'attach') await typed(native, 'pty_attach', { terminalId, host: null, onData: channel });
          else await typed(native, 'pty_spawn', { onData: channel, options: {
            terminal_id: terminalId, size, integration_version: '1',
            profile: { shell_type: 'Bash', path: '/bin/bash', args: ['--norc', '--noprofile'],
                       enable_shell_integration: false, inject_zelto_cli: false, load_user_rc: false },
          } });
          return channel.id;
        },
        write: (data) => pty.write(terminalId, data),
        ack: (channel, seq) => pty.ack(terminalId, channel, seq),
        replayed: (size) => pty.replayed(terminalId, size),
        closeChannel: (id) => { channels.get(id)?.close(); channels.delete(id); },
      },
      {
        onSpawned: (mode) => this.state.set(mode === 'attach' ? 'replaying' : 'live'),
        onReplayed: () => this.state.set('live'),
        onFailed: (e, mode) => {
          const error = toHostError(e);
          // A terminal that no longer exists after a reload: start a new shell.
          if (mode === 'attach' && error.code === 'sessionNotFound') {
            void this.connector?.restart('spawn');
            return;
          }
          this.state.set('failed');
          this.error.set(error.message);
        },
      },
    );
    void this.connector.register(stored ? 'attach' : 'spawn');
    term.focus();
  }

  ngOnDestroy(): void {
    this.connector?.dispose();
    this.term?.dispose();
  }
}
