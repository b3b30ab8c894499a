// The shells this machine's terminal host already runs when the window starts, each handed to the
// first pane that claims its terminal id.
import type { SessionInfo } from '../ports/hosts.port.js';
import { reportException, type ReportOptions } from '../ground/error-report.js';

export class ShellsFoundAtStart {
  private readonly found = new Map<string, SessionInfo>();
  private finding: Promise<void> | undefined;

  constructor(
    private readonly sessions: () => Promise<SessionInfo[]>,
    private readonly report: (error: unknown, options: ReportOptions) => void = reportException,
  ) {}

  /** Reads the host's sessions once; a failure is reported and leaves the list empty. */
  find(): Promise<void> {
    this.finding ??= this.sessions().then(
      (list) => {
        for (const s of list) this.found.set(s.terminalId, s);
      },
      (e: unknown) => this.report(e, { source: 'ShellsFoundAtStart', context: { operation: 'find' } }),
    );
    return this.finding;
  }

  /** The running session of that terminal, given once. */
  claim(terminalId: string): SessionInfo | undefined {
    const session = this.found.get(terminalId);
    this.found.delete(terminalId);
    return session;
  }
}
