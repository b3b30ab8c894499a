// A read-only second widget that follows the output of a shell another window drives: no keys, no
// replay flag; it starts over when the watched stream ends and gives up when read-along is stopped.
import { isHostErrorCode, isRaced } from '../ports/host-error.js';
import { AckCoalescer, HIDDEN_UNPARSED_ALLOWANCE, OutputMessage } from '../ports/output-channel.js';
import type { Disposable, PtyClient } from './pty-client.js';
import { TerminalWidget, documentHidden, queueSizeCheck } from './terminal-connector.js';

/** The read-along widget as the connector sees it. */
export interface ReadAlongTerminal extends TerminalWidget {
  reset(): void;
  options: { disableStdin?: boolean };
}

/** Draws the read-along widget; the terminal view's renderer fits, a plain xterm one serves too. */
export interface ReadAlongRenderer<O = Record<string, unknown>> {
  readonly terminal: ReadAlongTerminal;
  /** Opens the widget in `container` and makes it visible. */
  open(container: HTMLElement, ligatures: boolean): void;
  setOptions(options: O): void;
  dispose(): void;
}

export interface ReadAlongListener {
  onFailed?(error: unknown): void;
  onStopped?(): void;
}

export class ReadAlongConnector<O = Record<string, unknown>> {
  private start = 0;
  private unparsed = 0;
  private fresh = false;
  private disposed = false;
  private subscriptions: Disposable[] = [];
  private readonly coalescer: AckCoalescer;

  constructor(
    private readonly pty: PtyClient,
    private readonly renderer: ReadAlongRenderer<O>,
    private readonly listener: ReadAlongListener = {},
    private readonly hidden: () => boolean = documentHidden,
  ) {
    this.coalescer = new AckCoalescer((seq) => this.pty.ackReadAlong(seq));
  }

  open(container: HTMLElement, ligatures: boolean): Promise<void> {
    this.renderer.terminal.options.disableStdin = true;
    this.renderer.open(container, ligatures);
    this.subscriptions.push(
      this.pty.onReadAlongEnded(() => this.startOver()),
      this.pty.onReadAlongStopped(() => this.listener.onStopped?.()),
    );
    return this.begin();
  }

  setOptions(options: O): void {
    this.renderer.setOptions(options);
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.coalescer.stop();
    for (const s of this.subscriptions) s.dispose();
    this.subscriptions = [];
    this.pty.stopReadingAlong();
    this.renderer.dispose();
  }

  private async begin(): Promise<void> {
    const start = ++this.start;
    this.coalescer.restart();
    this.unparsed = 0;
    this.fresh = true;
    try {
      await this.pty.readAlong((m) => this.message(start, m));
    } catch (e) {
      if (start !== this.start || this.disposed) return;
      if (isHostErrorCode(e, 'readAlongStopped')) this.listener.onStopped?.();
      else if (!isRaced(e)) this.listener.onFailed?.(e);
    }
  }

  // Starts again once what the ended stream wrote has been parsed, unless a newer start came first.
  private startOver(): void {
    if (this.disposed) return;
    const start = this.start;
    this.renderer.terminal.write('', () => {
      if (start === this.start && !this.disposed) void this.begin();
    });
  }

  private message(start: number, m: OutputMessage): void {
    if (start !== this.start || this.disposed) return;
    const term = this.renderer.terminal;
    // Every stream begins with the replay of the whole kept output: what was shown before goes.
    if (this.fresh) {
      this.fresh = false;
      term.reset();
    }
    const size = m.replayed?.size ?? m.resized;
    if (size) queueSizeCheck(term, size, () => start === this.start && !this.disposed);
    const length = m.data.length;
    this.unparsed += length;
    term.write(m.data, () => {
      if (start !== this.start) return;
      this.unparsed -= length;
      this.coalescer.parsed(m.seq);
    });
    if (this.hidden() && this.unparsed <= HIDDEN_UNPARSED_ALLOWANCE) this.coalescer.parsed(m.seq);
  }
}
