// The link handlers of a terminal: web addresses and paths in each logical line, agent-resume
// commands in each line, and OSC 8 hyperlinks. A click copies, Ctrl+click (Cmd on macOS) opens
// through the system's opener or, for an agent-resume command, runs it. Opening errors are ignored.
import { LinkMatch, agentResumeMatches, hyperlinkTarget, linkHoverText, linkMatches } from './link-rules.js';

/** Rows joined into one logical line at most, each way. */
export const LOGICAL_LINE_ROWS = 50;

interface Row {
  readonly isWrapped: boolean;
  translateToString(trimRight?: boolean, start?: number, end?: number): string;
}

interface Position {
  x: number;
  y: number;
}

export interface WidgetLink {
  range: { start: Position; end: Position };
  text: string;
  decorations?: { underline: boolean; pointerCursor: boolean };
  activate(event: MouseEvent, text: string): void;
  hover?(event: MouseEvent, text: string): void;
  leave?(event: MouseEvent, text: string): void;
}

export interface LinkWidget {
  readonly element?: HTMLElement;
  readonly buffer: { readonly active: { readonly length: number; getLine(y: number): Row | undefined } };
  registerLinkProvider(provider: {
    provideLinks(line: number, callback: (links: WidgetLink[] | undefined) => void): void;
  }): { dispose(): void };
  options: { linkHandler?: unknown };
}

export interface LinkDeps {
  mac: boolean;
  /** The shell runs on a paired machine: its paths are not opened here. */
  remote(): boolean;
  copy(text: string): void;
  openUrl(url: string): Promise<void>;
  openPath(path: string): Promise<void>;
  /** The path of a link text on the backend's file system, or null. */
  resolvePath(text: string): string | null;
  /** This computer's host name (OSC 8 file addresses). */
  hostname(): string | null;
  /** Writes text to the shell as typed. */
  run(text: string): void;
}

/** The rows of the logical line holding buffer row `y` (0-based), joined, and where each row starts. */
export function logicalLine(
  buffer: LinkWidget['buffer']['active'],
  y: number,
): { text: string; first: number; starts: number[] } {
  let first = y;
  for (let i = 0; i < LOGICAL_LINE_ROWS && first > 0 && buffer.getLine(first)?.isWrapped; i++) first--;
  const rows: string[] = [];
  const starts: number[] = [];
  let length = 0;
  for (let row = first; row < buffer.length && rows.length < LOGICAL_LINE_ROWS; row++) {
    const line = buffer.getLine(row);
    if (!line || (row > first && !line.isWrapped)) break;
    const next = buffer.getLine(row + 1);
    const last = !next || !next.isWrapped || rows.length + 1 === LOGICAL_LINE_ROWS;
    const text = line.translateToString(last);
    starts.push(length);
    rows.push(text);
    length += text.length;
  }
  return { text: rows.join(''), first, starts };
}

function position(offset: number, first: number, starts: number[]): Position {
  let row = 0;
  while (row + 1 < starts.length && starts[row + 1]! <= offset) row++;
  return { x: offset - starts[row]! + 1, y: first + row + 1 };
}

const opens = (event: MouseEvent, mac: boolean) => (mac ? event.metaKey : event.ctrlKey);

export function registerLinks(widget: LinkWidget, deps: LinkDeps): { dispose(): void } {
  const setTitle = (text: string | null) => {
    const el = widget.element;
    if (!el) return;
    if (text === null) el.removeAttribute('title');
    else el.title = text;
  };
  const ignore = () => undefined;

  const open = (match: LinkMatch) => {
    if (match.kind === 'url') {
      deps.openUrl(match.text).catch(ignore);
      return;
    }
    if (deps.remote()) return;
    const path = deps.resolvePath(match.text);
    if (path) deps.openPath(path).catch(ignore);
  };

  const links = widget.registerLinkProvider({
    provideLinks: (line, callback) => {
      try {
        const { text, first, starts } = logicalLine(widget.buffer.active, line - 1);
        const found = linkMatches(text, (p) => deps.resolvePath(p) !== null)
          .map((m): WidgetLink => ({
            range: { start: position(m.start, first, starts), end: position(m.end - 1, first, starts) },
            text: m.text,
            decorations: { underline: true, pointerCursor: true },
            activate: (event) => (opens(event, deps.mac) ? open(m) : deps.copy(m.text)),
            hover: () => setTitle(linkHoverText(m.kind, deps.mac, deps.remote())),
            leave: () => setTitle(null),
          }))
          // a logical line is offered once per row: only the links touching this row
          .filter((l) => l.range.start.y <= line && l.range.end.y >= line);
        callback(found.length ? found : undefined);
      } catch {
        callback(undefined);
      }
    },
  });

  const resume = widget.registerLinkProvider({
    provideLinks: (line, callback) => {
      const text = widget.buffer.active.getLine(line - 1)?.translateToString(true) ?? '';
      const found = agentResumeMatches(text).map((m): WidgetLink => ({
        range: { start: { x: m.start + 1, y: line }, end: { x: m.end, y: line } },
        text: m.text,
        decorations: { underline: true, pointerCursor: true },
        activate: (event) => (opens(event, deps.mac) ? deps.run(`${m.text}\r`) : deps.copy(m.text)),
        hover: () => setTitle(linkHoverText('resume', deps.mac, false)),
        leave: () => setTitle(null),
      }));
      callback(found.length ? found : undefined);
    },
  });

  widget.options.linkHandler = {
    allowNonHttpProtocols: true,
    activate: (event: MouseEvent, uri: string) => {
      if (!opens(event, deps.mac)) {
        deps.copy(uri);
        return;
      }
      const target = hyperlinkTarget(uri, deps.hostname());
      if (!target) return;
      if ('url' in target) {
        deps.openUrl(target.url).catch(ignore);
        return;
      }
      if (deps.remote()) return;
      const path = deps.resolvePath(target.path);
      if (path) deps.openPath(path).catch(ignore);
    },
    hover: (_event: MouseEvent, uri: string) => setTitle(`${uri}\n${linkHoverText('url', deps.mac, deps.remote())}`),
    leave: () => setTitle(null),
  };

  return {
    dispose: () => {
      links.dispose();
      resume.dispose();
      widget.options.linkHandler = null;
    },
  };
}
