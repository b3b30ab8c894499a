// The terminal actions that belong to no other module: copy, cut, paste, clearing the buffer,
// typing a text, ending the foreground job and the line-editor actions. Each finds its target
// terminals (the one the event names, else every session of the window or of the workspace on
// screen, else the focused terminal), keeps those its kind of action can act on, and answers
// false when none is left.
import type { ActionContext, ActionHandler, ActionHandlers } from './action-handlers.js';
import { LINE_EDITOR_ACTIONS, LineEditorOperation } from './catalog.js';
import { reportWarning } from '../ground/error-report.js';

/** What these actions need of a terminal's session host. */
export interface ActionSession {
  /** The run-time status, such as "running". */
  readonly runtimeStatus: string;
  readonly hasSelection: boolean;
  /** The selected text. */
  copy(): string;
  /** The selected text, removed from the input line where it lies there. */
  cut(): string;
  paste(text: string): void;
  clearBuffer(): void;
  /** Writes the text to the shell as typed input. */
  writeRaw(text: string): void;
  /** Whether the session's command-line editor carried the operation out. */
  runEditorAction(operation: LineEditorOperation): boolean;
  terminateForegroundJob(): Promise<void>;
}

/** The window's terminals as the actions see them. */
export interface ActionTargetSource {
  /** Every terminal of the window that has a session. */
  windowTerminals(): readonly string[];
  /** The terminals of the workspace on screen. */
  workspaceTerminals(): readonly string[];
  focusedTerminal(): string | undefined;
  /** Whether the terminal's pane is in the active tab. */
  inActiveTab(terminalId: string): boolean;
  session(terminalId: string): ActionSession | undefined;
  /** The terminal's name for messages. */
  title(terminalId: string): string;
}

export interface Clipboard {
  writeText(text: string): Promise<void>;
  readText(): Promise<string>;
  /** Saves an image on the clipboard to a file: its path, or null when the clipboard holds none. */
  readImageFromClipboard?(): Promise<string | null>;
}

/** What pasting an image saved to `path` types: the path, in double quotes when it holds a blank. */
export function pastedImagePath(path: string): string {
  return /\s/.test(path) ? `"${path}"` : path;
}

/** The terminals an event is meant for, before the action's own filter. */
export function targetTerminals(source: ActionTargetSource, context: ActionContext): readonly string[] {
  if (context.terminalId) return [context.terminalId];
  if (context.trigger?.broadcast) return source.windowTerminals();
  if (context.trigger?.workspace) return source.workspaceTerminals();
  const focused = source.focusedTerminal();
  return focused ? [focused] : [];
}

export type TargetKind = 'pane' | 'session' | 'running' | 'selection';

export interface Target {
  terminalId: string;
  session: ActionSession | undefined;
}

/** The targets an action of a kind can act on. */
export function filterTargets(source: ActionTargetSource, context: ActionContext, kind: TargetKind): Target[] {
  const targets: Target[] = [];
  for (const terminalId of targetTerminals(source, context)) {
    const session = source.session(terminalId);
    switch (kind) {
      case 'pane':
        if (!source.inActiveTab(terminalId)) continue;
        break;
      case 'session':
        if (!session) continue;
        break;
      case 'running':
        if (session?.runtimeStatus !== 'running') continue;
        break;
      case 'selection':
        if (!session) continue;
        if (context.trigger?.performable && !session.hasSelection) continue;
        break;
    }
    targets.push({ terminalId, session });
  }
  return targets;
}

/** Runs the operation on each target of the kind; false when there is none. */
export function onTargets(
  source: ActionTargetSource,
  kind: TargetKind,
  run: (target: Target, context: ActionContext) => void,
): ActionHandler {
  return (context) => {
    const targets = filterTargets(source, context, kind);
    if (targets.length === 0) return false;
    for (const target of targets) run(target, context);
    return true;
  };
}

/**
 * The text `send_text` types: the arguments joined back with ":", then `\xHH` (00 to 7F), `\e`,
 * `\r`, `\n`, `\t` and `\\` replaced; any other backslash stays.
 */
export function unescapeSendText(args: readonly string[]): string {
  const text = args.join(':');
  return text.replace(/\\(x[0-7][0-9A-Fa-f]|[ernt\\])/g, (_, seq: string) => {
    switch (seq[0]) {
      case 'x':
        return String.fromCharCode(parseInt(seq.slice(1), 16));
      case 'e':
        return '\x1b';
      case 'r':
        return '\r';
      case 'n':
        return '\n';
      case 't':
        return '\t';
      default:
        return '\\';
    }
  });
}

export function terminateFailedText(terminal: string, error: unknown): string {
  return `Could not terminate the processes of ${terminal}: ${error instanceof Error ? error.message : String(error)}`;
}

export interface TerminalActionDeps {
  handlers: Pick<ActionHandlers, 'handle'>;
  targets: ActionTargetSource;
  clipboard: Clipboard;
}

function clipboardFailed(operation: string) {
  return (e: unknown) =>
    reportWarning(`Clipboard ${operation} failed: ${e instanceof Error ? e.message : String(e)}`, {
      source: 'TerminalActions',
      context: { operation },
    });
}

/** Registers the handlers of these actions. */
export function registerTerminalActions({ handlers, targets, clipboard }: TerminalActionDeps): void {
  handlers.handle(
    'copy',
    onTargets(targets, 'selection', ({ session }) => {
      const text = session!.copy();
      if (text) clipboard.writeText(text).catch(clipboardFailed('write'));
    }),
  );
  handlers.handle(
    'cut',
    onTargets(targets, 'selection', ({ session }) => {
      const text = session!.cut();
      if (text) clipboard.writeText(text).catch(clipboardFailed('write'));
    }),
  );
  handlers.handle(
    'paste',
    onTargets(targets, 'session', ({ session }) => {
      const image = clipboard.readImageFromClipboard?.().catch(() => null) ?? Promise.resolve(null);
      void image.then((path) => {
        if (path) return session!.paste(pastedImagePath(path));
        return clipboard.readText().then((text) => {
          if (text) session!.paste(text);
        }, clipboardFailed('read'));
      });
    }),
  );
  handlers.handle(
    'clear_buffer',
    onTargets(targets, 'session', ({ session }) => session!.clearBuffer()),
  );
  handlers.handle('send_text', (context) => {
    const text = unescapeSendText(context.args);
    if (!text) return false;
    return onTargets(targets, 'running', ({ session }) => session!.writeRaw(text))(context);
  });
  handlers.handle(
    'terminate_processes',
    onTargets(targets, 'running', ({ terminalId, session }) => {
      session!.terminateForegroundJob().catch((e: unknown) =>
        reportWarning(terminateFailedText(targets.title(terminalId), e), {
          source: 'TerminalActions',
          context: { operation: 'terminate_processes', terminalId },
        }),
      );
    }),
  );
  // Performed only where an editor did something, so that Home, Ctrl+A, Ctrl+K, ... reach the
  // shell when no command-line editor takes them.
  for (const { name, operation } of LINE_EDITOR_ACTIONS) {
    handlers.handle(name, (context) => {
      let performed = false;
      for (const { session } of filterTargets(targets, context, 'session')) {
        if (session!.runEditorAction(operation)) performed = true;
      }
      return performed;
    });
  }
}
