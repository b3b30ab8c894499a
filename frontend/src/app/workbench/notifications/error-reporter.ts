// The window's error reporter: it takes over the static report entry once initialized, logs every
// report, drops repeats of the same failure within a second, and turns reports into notifications
// (shown only when the user switched the matching `errors` event on). Uncaught errors and unhandled
// promise rejections of the window are reported as unhandled exceptions.
import type { Logger } from '../../ports/log.js';
import {
  ErrorReportRuntime,
  ExceptionReport,
  ReportContext,
  WarningReport,
  exceptionLogLine,
  reportErrorText,
  setErrorReportRuntime,
  warningLogLine,
} from '../../ground/error-report.js';
import type { NotificationRecord } from '../../ground/notification-record.js';

export const FINGERPRINT_WINDOW_MS = 1000;
export const BODY_LIMIT = 2000;

/** URLs without their user part: "https://user:secret@host" becomes "https://***@host". */
export function redactUrls(text: string): string {
  return text.replace(/\b([a-zA-Z][a-zA-Z0-9+.-]*:\/\/)[^\s/@]+@/g, '$1***@');
}

/** A text of at most 2,000 characters: a longer one keeps its first 1,999 and ends in "…". */
export function cutText(text: string, limit = BODY_LIMIT): string {
  return text.length > limit ? `${text.slice(0, limit - 1)}…` : text;
}

function contextJson(context: ReportContext | undefined): string {
  if (!context || Object.keys(context).length === 0) return '';
  try {
    return JSON.stringify(context) ?? String(context);
  } catch {
    return String(context);
  }
}

/** The notification body of an exception: its text, then its source and context, one per line. */
export function exceptionBody(report: ExceptionReport): string {
  const lines = [cutText(redactUrls(reportErrorText(report.error)))];
  if (report.source) lines.push(`Source: ${report.source}`);
  const context = contextJson(report.context);
  if (context) lines.push(`Context: ${redactUrls(context)}`);
  return cutText(lines.join('\n'));
}

/** The window's uncaught-error hooks, as the reporter needs them. */
export interface ErrorEventTarget {
  addEventListener(type: 'error', listener: (event: ErrorEventLike) => void): void;
  addEventListener(type: 'unhandledrejection', listener: (event: { reason: unknown }) => void): void;
}

export interface ErrorEventLike {
  error?: unknown;
  message?: string;
  colno?: number;
  filename?: string;
  lineno?: number;
}

export interface ErrorReporterDeps {
  log: Pick<Logger, 'warn' | 'error'>;
  publish: (notification: NotificationRecord) => void;
  now?: () => number;
}

export class ErrorReportingRuntimeService implements ErrorReportRuntime {
  private readonly seen = new Map<string, number>();
  private initialized = false;

  constructor(private readonly deps: ErrorReporterDeps) {}

  /** Becomes the static entry's runtime and listens to the window's uncaught failures (once). */
  initialize(target: ErrorEventTarget | null): void {
    if (this.initialized) return;
    this.initialized = true;
    setErrorReportRuntime(this);
    if (!target) return;
    target.addEventListener('error', (event: ErrorEventLike) => {
      this.reportException({
        error: event.error ?? event.message,
        handled: false,
        notify: true,
        source: 'window.onerror',
        context: { columnNumber: event.colno, fileName: event.filename, lineNumber: event.lineno },
      });
    });
    target.addEventListener('unhandledrejection', (event: { reason: unknown }) => {
      this.reportException({
        error: event.reason,
        handled: false,
        notify: true,
        source: 'window.onunhandledrejection',
      });
    });
  }

  reportException(report: ExceptionReport): void {
    try {
      const kind = report.handled ? 'handled' : 'unhandled';
      const print = [
        'exception',
        kind,
        report.source ?? '',
        reportErrorText(report.error),
        contextJson(report.context),
      ].join('|');
      if (this.repeated(print)) return;
      this.deps.log.error(redactUrls(exceptionLogLine(report)));
      if (report.notify === false) return;
      this.deps.publish({
        header: report.handled ? 'Handled exception' : 'Unhandled exception',
        body: exceptionBody(report),
        type: 'error',
        source: report.source || 'ErrorReporting',
        event: { source: 'errors', id: kind },
      });
    } catch (e) {
      this.failed('exception', e);
    }
  }

  reportWarning(report: WarningReport): void {
    try {
      const print = ['warning', report.source ?? '', report.message, contextJson(report.context)].join('|');
      if (this.repeated(print)) return;
      this.deps.log.warn(redactUrls(warningLogLine(report)));
      if (report.notify !== true) return;
      this.deps.publish({
        header: 'Warning',
        body: cutText(redactUrls(report.message)),
        type: 'warning',
        source: report.source || 'ErrorReporting',
      });
    } catch (e) {
      this.failed('warning', e);
    }
  }

  // Forgets the prints older than a second, then tells whether this one was seen within it.
  private repeated(print: string): boolean {
    const now = (this.deps.now ?? Date.now)();
    for (const [key, at] of this.seen) if (now - at >= FINGERPRINT_WINDOW_MS) this.seen.delete(key);
    const seen = this.seen.has(print);
    this.seen.set(print, now);
    return seen;
  }

  private failed(kind: 'exception' | 'warning', e: unknown): void {
    try {
      this.deps.log.error(`[ErrorReportingRuntimeService] Failed to report ${kind}: ${reportErrorText(e)}`);
    } catch {
      // the reporter never throws to its caller
    }
  }
}
