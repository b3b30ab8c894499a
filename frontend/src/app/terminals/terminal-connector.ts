// The owner's connection of one terminal widget to its shell: opens the output stream through the
// PTY client (spawn or attach), writes output to the widget in order, acknowledges after the widget
// parsed it, and drops keys while a replay runs. No Angular here: the widget is handed in.
import type { ExitNotice, OtherZelto, ShellProfile, TerminalExit } from '../ports/pty.port.js';
import { AckCoalescer, HIDDEN_UNPARSED_ALLOWANCE, OutputMessage, TerminalSize } from '../ports/output-channel.js';
import type { Disposable, PtyClient } from './pty-client.js';

/** What the connectors need of a terminal widget (xterm's Terminal, browser or headless, fits). */
export interface TerminalWidget {
  readonly cols: number;
  readonly rows: number;
  write(data: Uint8Array | string, parsed?: () => void): void;
  resize(cols: number, rows: number): void;
  onData(fn: (data: string) => void): Disposable;
}

export type ConnectorMode = 'spawn' | 'attach';

export interface TerminalConnectorListener {
  onSpawned?(mode: ConnectorMode): void;
  onReplayed?(): void;
  onFailed?(error: unknown, mode: ConnectorMode): void;
  onExited?(reason: TerminalExit): void;
  onTakenOver?(by: OtherZelto): void;
  onHandedBack?(): void;
  onOutput?(message: OutputMessage): void;
}

export interface TerminalConnectorOptions {
  mode: ConnectorMode;
  listener?: TerminalConnectorListener;
  /** True while the window is hidden; its widget may parse late, so it acknowledges on receipt. */
  hidden?: () => boolean;
  /** Whether it takes the widget's input itself; otherwise its owner hands input to `write`. */
  takesInput?: boolean;
}

export const documentHidden = (): boolean => typeof document !== 'undefined' && document.visibilityState === 'hidden';

/**
 * Resizes the widget to a replayed size between the output written before and the bytes after: an
 * empty write's completion runs once everything queued before it was parsed.
 */
export function queueSizeCheck(widget: TerminalWidget, size: TerminalSize, current: () => boolean): void {
  widget.write('', () => {
    if (!current()) return;
    const { cols, rows } = size;
    if (cols > 0 && rows > 0 && (cols !== widget.cols || rows !== widget.rows)) widget.resize(cols, rows);
  });
}

// Live messages that arrive in one task (one WebSocket frame carries many) go to the widget as one
// write: the widget's cost is per write far more than per byte.
// A write is kept at most this large, so that the widget's parse callbacks, and with them the
// acknowledgements, come often enough to keep the shell's output flowing (a quarter of the 1 MiB
// the host keeps in flight).
export const MAX_JOINED_BYTES = 256 * 1024;

interface PendingWrite {
  start: number;
  widget: TerminalWidget;
  pieces: Uint8Array[];
  bytes: number;
  lastSeq: number;
}

export class TerminalConnector {
  private start = 0;
  private pending: PendingWrite | null = null;
  private unparsed = 0;
  private replaying = false;
  private disposed = false;
  private widget: TerminalWidget | null = null;
  private subscriptions: Disposable[] = [];
  private readonly coalescer: AckCoalescer;
  private readonly listener: TerminalConnectorListener;
  private readonly hidden: () => boolean;

  constructor(
    private readonly terminalId: string,
    private readonly pty: PtyClient,
    private readonly profile: ShellProfile,
    private readonly options: TerminalConnectorOptions,
  ) {
    this.listener = options.listener ?? {};
    this.hidden = options.hidden ?? documentHidden;
    this.coalescer = new AckCoalescer((seq) => this.pty.ack(seq));
  }

  isReplaying(): boolean {
    return this.replaying;
  }

  /** Wires the widget's input and the PTY client's notices, then starts in the configured mode. */
  registerTerminal(widget: TerminalWidget): Promise<void> {
    this.widget = widget;
    if (this.options.takesInput !== false) this.subscriptions.push(widget.onData((data) => this.write(data)));
    this.subscriptions.push(
      this.pty.onExit((notice: ExitNotice) => this.listener.onExited?.(notice.reason)),
      this.pty.onTakenOver((by) => this.listener.onTakenOver?.(by)),
      this.pty.onHandedBack(() => this.listener.onHandedBack?.()),
    );
    return this.begin(this.options.mode);
  }

  /** Input for the shell. */
  write(data: string): void {
    // Keys typed during a replay would reach a shell whose screen the user has not seen yet.
    if (!this.replaying && !this.disposed) this.pty.write(data);
  }

  /** Starts again (Retry, reconnect, taking a handed-back shell back); earlier output is stale. */
  restart(mode: ConnectorMode): Promise<void> {
    return this.begin(mode);
  }

  dispose(): void {
    this.disposed = true;
    this.coalescer.stop();
    for (const s of this.subscriptions) s.dispose();
    this.subscriptions = [];
  }

  private async begin(mode: ConnectorMode): Promise<void> {
    const widget = this.widget;
    if (!widget) throw new Error('The connector has no terminal yet.');
    const start = ++this.start;
    this.coalescer.restart();
    this.unparsed = 0;
    this.replaying = mode === 'attach';
    const onMessage = (m: OutputMessage) => this.message(start, widget, m);
    try {
      if (mode === 'attach') await this.pty.attach(this.terminalId, onMessage);
      else await this.pty.spawn(this.terminalId, this.profile, { cols: widget.cols, rows: widget.rows }, onMessage);
    } catch (e) {
      if (start !== this.start) return;
      this.endReplay();
      this.listener.onFailed?.(e, mode);
      return;
    }
    if (start === this.start && this.pty.isLive) this.listener.onSpawned?.(mode);
  }

  private message(start: number, widget: TerminalWidget, m: OutputMessage): void {
    if (this.disposed) return;
    this.listener.onOutput?.(m);
    const length = m.data.length;
    this.unparsed += length;
    const replay = m.replayed;
    if (replay) {
      this.flush();
      queueSizeCheck(widget, replay.size, () => start === this.start && !this.disposed);
      widget.write(m.data, () => {
        if (start !== this.start) return;
        this.unparsed -= length;
        if (replay.last) this.endReplay();
        this.coalescer.parsed(m.seq, length);
      });
    } else {
      const p = this.pending;
      if (p && (p.start !== start || p.widget !== widget || p.bytes + length > MAX_JOINED_BYTES)) this.flush();
      if (!this.pending) {
        this.pending = { start, widget, pieces: [], bytes: 0, lastSeq: m.seq };
        queueMicrotask(() => this.flush());
      }
      this.pending.pieces.push(m.data);
      this.pending.bytes += length;
      this.pending.lastSeq = m.seq;
    }
    if (this.hidden() && this.unparsed <= HIDDEN_UNPARSED_ALLOWANCE) this.coalescer.parsed(m.seq);
  }

  // Writes the live messages gathered so far, in one piece, acknowledged together once parsed.
  private flush(): void {
    const p = this.pending;
    if (!p) return;
    this.pending = null;
    if (this.disposed) return;
    let data: Uint8Array;
    if (p.pieces.length === 1) data = p.pieces[0]!;
    else {
      data = new Uint8Array(p.bytes);
      let at = 0;
      for (const piece of p.pieces) {
        data.set(piece, at);
        at += piece.length;
      }
    }
    p.widget.write(data, () => {
      if (p.start !== this.start) return;
      this.unparsed -= p.bytes;
      this.endReplay();
      this.coalescer.parsed(p.lastSeq, p.bytes);
    });
  }

  private endReplay(): void {
    if (!this.replaying) return;
    this.replaying = false;
    this.listener.onReplayed?.();
  }
}
