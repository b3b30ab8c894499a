// The owner's connection of one terminal widget to its shell: opens the output stream (spawn or
// attach), writes output to the widget in order, acknowledges after the widget parsed it, and drops
// keys while a replay runs. No Angular here: the widget and the native calls are handed in.
import { AckCoalescer, HIDDEN_UNPARSED_ALLOWANCE, OutputChannel, OutputMessage, TerminalSize } from './output-channel.js';

export interface Widget {
  readonly cols: number;
  readonly rows: number;
  write(data: Uint8Array, parsed: () => void): void;
  resize(cols: number, rows: number): void;
  onInput(fn: (data: string) => void): () => void;
}

export interface PtyCalls {
  // Opens the stream on a new channel; resolves to the channel's id when the command succeeded.
  open(mode: 'spawn' | 'attach', size: TerminalSize, onData: (bytes: Uint8Array | null) => void): Promise<number>;
  write(data: string): Promise<unknown>;
  ack(channel: number, seq: number): Promise<unknown>;
  replayed(size: TerminalSize | null): Promise<unknown>;
  closeChannel(channel: number): void;
}

export interface ConnectorListener {
  onSpawned?(mode: 'spawn' | 'attach'): void;
  onReplayed?(): void;
  onFailed?(error: unknown, mode: 'spawn' | 'attach'): void;
  onOutput?(message: OutputMessage): void;
  onChunksLost?(from: number, resume: number): void;
}

export class TerminalConnector {
  private start = 0;
  private unparsed = 0;
  private replaying = false;
  private disposed = false;
  private channelId: number | null = null;
  private coalescer: AckCoalescer;
  private unsubscribe: (() => void) | null = null;

  constructor(
    private readonly widget: Widget,
    private readonly pty: PtyCalls,
    private readonly listener: ConnectorListener = {},
    private readonly hidden: () => boolean = () =>
      typeof document !== 'undefined' && document.visibilityState === 'hidden',
  ) {
    this.coalescer = new AckCoalescer((seq) => {
      if (this.channelId !== null) void this.pty.ack(this.channelId, seq).catch(() => {});
    });
  }

  isReplaying(): boolean {
    return this.replaying;
  }

  register(mode: 'spawn' | 'attach'): Promise<void> {
    this.unsubscribe = this.widget.onInput((data) => {
      if (!this.replaying && !this.disposed) void this.pty.write(data).catch(() => {});
    });
    return this.restart(mode);
  }

  async restart(mode: 'spawn' | 'attach'): Promise<void> {
    const start = ++this.start;
    if (this.channelId !== null) this.pty.closeChannel(this.channelId);
    this.channelId = null;
    this.coalescer.restart();
    this.unparsed = 0;
    this.replaying = mode === 'attach';
    const channel = new OutputChannel({
      onChunk: (m) => this.message(start, m),
      onChunksLost: (from, resume) => this.listener.onChunksLost?.(from, resume),
    });
    try {
      const id = await this.pty.open(mode, { cols: this.widget.cols, rows: this.widget.rows }, (b) => channel.deliver(b));
      if (start !== this.start) return;
      this.channelId = id;
      this.listener.onSpawned?.(mode);
    } catch (e) {
      if (start !== this.start) return;
      this.endReplay();
      this.listener.onFailed?.(e, mode);
    }
  }

  dispose(): void {
    this.disposed = true;
    this.coalescer.stop();
    this.unsubscribe?.();
    if (this.channelId !== null) this.pty.closeChannel(this.channelId);
  }

  private message(start: number, m: OutputMessage): void {
    if (this.disposed) return;
    this.listener.onOutput?.(m);
    if (m.resized) return;
    const length = m.data.length;
    this.unparsed += length;
    const replay = m.replayed;
    if (replay) {
      // Resized between the output written before and this piece's own bytes.
      this.widget.write(new Uint8Array(0), () => {
        if (start !== this.start || this.disposed) return;
        const { cols, rows } = replay.size;
        if (cols > 0 && rows > 0 && (cols !== this.widget.cols || rows !== this.widget.rows)) this.widget.resize(cols, rows);
      });
    }
    this.widget.write(m.data, () => {
      if (start !== this.start) return;
      this.unparsed -= length;
      if (!replay || replay.last) this.endReplay();
      this.coalescer.parsed(m.seq);
    });
    if (this.hidden() && this.unparsed <= HIDDEN_UNPARSED_ALLOWANCE) this.coalescer.parsed(m.seq);
  }

  private endReplay(): void {
    if (!this.replaying) return;
    this.replaying = false;
    this.listener.onReplayed?.();
    void this.pty.replayed({ cols: this.widget.cols, rows: this.widget.rows }).catch(() => {});
  }
}
