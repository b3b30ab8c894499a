// This window's own service, one per page. Creating it is what starts the configuration's first
// load, so it comes among the services created after the first view is set up. It answers the
// application's quit negotiation for this window, and quits, opens, closes and minimizes windows.
import { Subscription, type Observable } from 'rxjs';
import type { AppBus } from '../ground/app-bus.js';
import { INIT_CONFIG_COMMAND } from '../config/config-load-reporter.js';
import { errorText } from '../ports/log.js';
import type { CloseRequest, QuitAnswer, QuitPhase, QuitStep } from '../ports/window.port.js';
import type { ReportOptions } from '../ground/error-report.js';
import { NOTIFICATION } from '../ground/notification-record.js';

/** How long a window waits for its saves before it lets the quit or the close go on. */
export const PERSIST_LIMIT_MS = 3_000;

export interface WindowServiceDeps {
  bus: Pick<AppBus, 'publish'>;
  window?: {
    answerQuitRequests(step: QuitStep): Observable<QuitAnswer>;
    readonly onCloseRequested$: Observable<CloseRequest>;
    prepareQuit(): Promise<boolean>;
    reveal(): Promise<void>;
    close(): Promise<void>;
    minimize(): Promise<void>;
  };
  newWindow?(): Promise<void>;
  /** True when the window was hidden to the tray instead of closed. */
  hideWindow?(): Promise<boolean>;
  busy?: {
    hasBusyTerminals(): boolean;
    confirmProceedIfNoBusyTerminals(action: string): Promise<boolean>;
  };
  workspaces?: {
    persistOpenWorkspaces(): Promise<void>;
    recordAbortedCommands(): Promise<void>;
  };
  warn?(line: string): void;
  report?(error: unknown, options: ReportOptions): void;
}

export class WindowService {
  private readonly subscription = new Subscription();
  private closing = false;
  private closeRun: Promise<void> | undefined;

  constructor(private readonly deps: WindowServiceDeps) {
    deps.bus.publish({ type: INIT_CONFIG_COMMAND });
    const window = deps.window;
    if (!window) return;
    this.subscription.add(window.answerQuitRequests((phase) => this.quitPhase(phase)).subscribe());
    this.subscription.add(
      window.onCloseRequested$.subscribe((request) => {
        if (this.closing) return;
        request.preventDefault();
        void this.closeWindow();
      }),
    );
  }

  /** One phase of the quit negotiation; the answer is whether this window agrees. */
  async quitPhase(phase: QuitPhase): Promise<boolean> {
    if (phase === 'confirm') return this.confirmQuit();
    await this.saveAll();
    return true;
  }

  async quit(): Promise<void> {
    try {
      await this.deps.window?.prepareQuit();
    } catch (e) {
      this.failed(e, 'quit', 'Could not quit Zelto');
    }
  }

  async newWindow(): Promise<void> {
    try {
      await this.deps.newWindow?.();
    } catch (e) {
      this.deps.report?.(e, { source: 'WindowService', context: { action: 'new_window' } });
    }
  }

  async minimizeWindow(): Promise<void> {
    await this.deps.window?.minimize();
  }

  /** A second call while one runs joins it. */
  closeWindow(): Promise<void> {
    this.closeRun ??= this.runClose().finally(() => (this.closeRun = undefined));
    return this.closeRun;
  }

  dispose(): void {
    this.subscription.unsubscribe();
  }

  private async confirmQuit(): Promise<boolean> {
    const busy = this.deps.busy;
    if (!busy?.hasBusyTerminals()) return true;
    try {
      await this.deps.window?.reveal();
    } catch (e) {
      this.deps.warn?.(`Could not bring the window forward: ${errorText(e)}`);
    }
    return busy.confirmProceedIfNoBusyTerminals('quit the application');
  }

  private async runClose(): Promise<void> {
    let hidden: boolean;
    try {
      hidden = (await this.deps.hideWindow?.()) === true;
    } catch (e) {
      this.failed(e, 'close_window', 'Could not close the window');
      return;
    }
    if (hidden) {
      await this.deps.workspaces?.persistOpenWorkspaces();
      return;
    }
    if (this.deps.busy && !(await this.deps.busy.confirmProceedIfNoBusyTerminals('close the application window')))
      return;
    await this.saveAll();
    this.closing = true;
    try {
      await this.deps.window?.close();
    } catch (e) {
      this.closing = false;
      this.failed(e, 'close_window', 'Could not close the window');
    }
  }

  // Every open workspace and the running commands, waited for at most the limit; a save still
  // running then goes on by itself.
  private async saveAll(): Promise<void> {
    const w = this.deps.workspaces;
    if (!w) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<void>((resolve) => (timer = setTimeout(resolve, PERSIST_LIMIT_MS)));
    const work = Promise.all([w.persistOpenWorkspaces(), w.recordAbortedCommands()]).then(
      () => undefined,
      (e: unknown) => this.deps.report?.(e, { source: 'WindowService', context: { operation: 'persist' } }),
    );
    await Promise.race([work, limit]);
    clearTimeout(timer);
  }

  private failed(error: unknown, action: string, header: string): void {
    this.deps.report?.(error, { source: 'WindowService', context: { action } });
    this.deps.bus.publish({
      type: NOTIFICATION,
      payload: { type: 'error', header, body: errorText(error), source: 'Window' },
    });
  }
}
