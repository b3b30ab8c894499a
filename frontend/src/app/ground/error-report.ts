// The one entry for failures the front end handled: every module reports through these two
// functions. Until the window's error reporter takes over the runtime, reports go to the log.
import { errorText as plainErrorText, Logger } from '../ports/log.js';

export type ReportContext = Record<string, unknown>;

export interface ReportOptions {
  source?: string;
  context?: ReportContext;
  /** Whether the user is told (when the matching notification event is on). */
  notify?: boolean;
}

export interface ExceptionReport extends ReportOptions {
  error: unknown;
  handled: boolean;
}

export interface WarningReport extends ReportOptions {
  message: string;
}

/** What the static entry hands reports to. */
export interface ErrorReportRuntime {
  reportException(report: ExceptionReport): void;
  reportWarning(report: WarningReport): void;
}

/** An exception as text: name, message and stack; a text as it is; anything else as JSON. */
export function reportErrorText(error: unknown): string {
  if (error instanceof Error) {
    const head = `${error.name}: ${error.message}`;
    const stack = error.stack ?? '';
    // the stack's first line repeats name and message
    const frames = stack.startsWith(head) ? stack.slice(head.length).replace(/^\n/, '') : stack;
    return frames ? `${head}\n${frames}` : head;
  }
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error, null, 2) ?? String(error);
  } catch {
    return plainErrorText(error);
  }
}

export function reportContextText(context: ReportContext | undefined): string {
  if (!context || Object.keys(context).length === 0) return '';
  let json: string;
  try {
    json = JSON.stringify(context) ?? String(context);
  } catch {
    json = String(context);
  }
  return `\nContext: ${json}`;
}

export function exceptionLogLine(report: ExceptionReport): string {
  const prefix = report.source ? `[${report.source}] ` : '';
  const kind = report.handled ? 'handled exception: ' : 'unhandled exception: ';
  return `${prefix}${kind}${reportErrorText(report.error)}${reportContextText(report.context)}`;
}

export function warningLogLine(report: WarningReport): string {
  const prefix = report.source ? `[${report.source}] ` : '';
  return `${prefix}warning: ${report.message}${reportContextText(report.context)}`;
}

/** Reports as log lines only: exceptions as errors, warnings as warnings. */
export class LogOnlyReportRuntime implements ErrorReportRuntime {
  constructor(private readonly log: Logger | null) {}

  reportException(report: ExceptionReport): void {
    this.write('error', exceptionLogLine(report));
  }

  reportWarning(report: WarningReport): void {
    this.write('warn', warningLogLine(report));
  }

  private write(level: 'warn' | 'error', line: string): void {
    if (this.log) this.log[level](line);
    else console[level](line);
  }
}

let runtime: ErrorReportRuntime = new LogOnlyReportRuntime(null);

/** Where reports go from now on: the native log at start-up, the window's reporter later. */
export function setErrorReportRuntime(next: ErrorReportRuntime): void {
  runtime = next;
}

export function reportException(error: unknown, options: ReportOptions = {}): void {
  try {
    runtime.reportException({ ...options, error, handled: true });
  } catch (e) {
    console.error('[ErrorReporting] Failed to report exception:', e);
  }
}

/** A failure that nobody caught (the framework's error handler, the window's error hooks). */
export function reportUnhandledException(error: unknown, options: ReportOptions = {}): void {
  try {
    runtime.reportException({ ...options, error, handled: false });
  } catch (e) {
    console.error('[ErrorReporting] Failed to report exception:', e);
  }
}

export function reportWarning(message: string, options: ReportOptions = {}): void {
  try {
    runtime.reportWarning({ ...options, message });
  } catch (e) {
    console.error('[ErrorReporting] Failed to report warning:', e);
  }
}
