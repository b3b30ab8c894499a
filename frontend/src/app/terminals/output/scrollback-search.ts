// Search in a terminal's scrollback: the expression of a query, the matches of each line, and the
// matching lines collected from a starting line up to a limit, in slices that yield to the page.
// No Angular here.

export interface SearchRequest {
  /** Absent: every terminal. */
  terminalId?: string;
  query: string;
  caseSensitive?: boolean;
  regularExpression?: boolean;
  beginBufferLine?: number;
  endBufferLine?: number;
  cursorBufferLine?: number;
  resultLineLimit?: number;
}

export interface SearchMatch {
  startIndex: number;
  endIndex: number;
}

export interface SearchResultLine {
  lineNumber: number;
  lineText: string;
  matches: SearchMatch[];
}

export interface SearchResult {
  terminalId: string;
  query: string;
  caseSensitive: boolean;
  regularExpression: boolean;
  beginBufferLine?: number;
  endBufferLine?: number;
  cursorBufferLine?: number;
  hasMore: boolean;
  nextCursorBufferLine?: number;
  lines: SearchResultLine[];
}

export interface RevealRequest {
  terminalId: string;
  query: string;
  caseSensitive?: boolean;
  regularExpression?: boolean;
  lineNumber: number;
  matchStartIndex: number;
  matchLength: number;
}

/** Lines read between two yields to the page. */
export const SEARCH_SLICE_LINES = 2000;

/** The query's expression (global; ignoring case unless asked), or null when it is no valid expression. */
export function searchExpression(query: string, caseSensitive: boolean, regularExpression: boolean): RegExp | null {
  const source = regularExpression ? query : query.replace(/[.*+?^${}()|[\]\\/-]/g, '\\$&');
  try {
    return new RegExp(source, caseSensitive ? 'g' : 'gi');
  } catch {
    return null;
  }
}

/** Every match of a line; a match of the empty text steps on by one code point, so this always ends. */
export function lineMatches(text: string, expression: RegExp): SearchMatch[] {
  const re = new RegExp(expression.source, expression.flags.includes('g') ? expression.flags : `${expression.flags}g`);
  const out: SearchMatch[] = [];
  let m: RegExpExecArray | null;
  while ((m = re.exec(text)) !== null) {
    if (m[0].length === 0) {
      const cp = text.codePointAt(m.index);
      re.lastIndex = m.index + (cp !== undefined && cp > 0xffff ? 2 : 1);
      if (m.index >= text.length) break;
      continue;
    }
    out.push({ startIndex: m.index, endIndex: m.index + m[0].length });
  }
  return out;
}

export interface SearchLines {
  readonly length: number;
  /** The text of 1-based buffer line `n`, trimmed on the right. */
  text(n: number): string;
}

export interface Collected {
  lines: SearchResultLine[];
  hasMore: boolean;
  nextCursorBufferLine?: number;
}

/**
 * The matching lines from `from` to `to` (1-based, inclusive), empty lines skipped, up to `limit`
 * lines; `hasMore` tells whether a later line of the range matches.
 */
export async function collectLines(
  lines: SearchLines,
  from: number,
  to: number,
  expression: RegExp,
  limit: number | undefined,
  yieldToPage: () => Promise<void> = () => new Promise((r) => setTimeout(r, 0)),
): Promise<Collected> {
  const max = limit === undefined ? Infinity : Math.max(1, Math.floor(limit));
  const found: SearchResultLine[] = [];
  let read = 0;
  for (let n = from; n <= to; n++) {
    if (++read % SEARCH_SLICE_LINES === 0) await yieldToPage();
    const text = lines.text(n);
    if (!text) continue;
    const matches = lineMatches(text, expression);
    if (matches.length === 0) continue;
    if (found.length >= max) {
      return { lines: found, hasMore: true, nextCursorBufferLine: found[found.length - 1]!.lineNumber + 1 };
    }
    found.push({ lineNumber: n, lineText: text, matches });
  }
  const last = found[found.length - 1];
  return {
    lines: found,
    hasMore: false,
    ...(found.length >= max && last ? { nextCursorBufferLine: last.lineNumber + 1 } : {}),
  };
}

/** The match colours of the settings, each with "#"; none without both overview-ruler colours. */
export function searchDecorationOptions(colour: (path: string[]) => unknown): Record<string, string> | undefined {
  const hex = (path: string[]) => {
    const v = colour(path);
    return typeof v === 'string' && v ? `#${v.replace(/^#/, '')}` : undefined;
  };
  const ruler = hex(['terminal', 'decoration', 'color', 'overview_ruler']);
  const activeRuler = hex(['terminal', 'decoration', 'active_color', 'overview_ruler']);
  if (!ruler || !activeRuler) return undefined;
  const out: Record<string, string> = { matchOverviewRuler: ruler, activeMatchColorOverviewRuler: activeRuler };
  const set = (key: string, path: string[]) => {
    const v = hex(path);
    if (v) out[key] = v;
  };
  set('matchBackground', ['terminal', 'decoration', 'color', 'background']);
  set('matchBorder', ['terminal', 'decoration', 'color', 'border']);
  set('activeMatchBackground', ['terminal', 'decoration', 'active_color', 'background']);
  set('activeMatchBorder', ['terminal', 'decoration', 'active_color', 'border']);
  return out;
}

export interface SearchAddonLike {
  findNext(term: string, options?: Record<string, unknown>): boolean;
  clearDecorations(): void;
}

interface Marker {
  readonly line: number;
  dispose(): void;
}

export interface SearchWidget {
  readonly rows: number;
  readonly buffer: {
    readonly active: {
      readonly length: number;
      readonly baseY: number;
      readonly cursorY: number;
      getLine(y: number): { translateToString(trimRight?: boolean): string } | undefined;
    };
  };
  select(column: number, row: number, length: number): void;
  scrollToLine(line: number): void;
  getSelectionPosition?(): { start: { x: number; y: number } } | undefined;
  registerMarker?(offset?: number): Marker | undefined;
  registerDecoration?(options: {
    marker: Marker;
    x?: number;
    width?: number;
    backgroundColor?: string;
    overviewRulerOptions?: { color: string; position?: 'left' | 'center' | 'right' };
  }): { onRender(fn: (el: HTMLElement) => void): unknown; dispose(): void } | undefined;
}

/** The widget's class for the elements of search-result decorations. */
export const SEARCH_RESULT_CLASS = 'xterm-find-result-decoration';

export interface SearchHandlerDeps {
  terminalId(): string | undefined;
  report(result: SearchResult): void;
  decorationOptions(): Record<string, string> | undefined;
}

/** The `search` slot of a session: searches and reveals in its widget. */
export class SearchHandler {
  private addon: SearchAddonLike | null = null;
  private widget: SearchWidget | null = null;
  private blockDecorations: { dispose(): void }[] = [];

  constructor(private readonly deps: SearchHandlerDeps) {}

  registerSearchAddon(addon: unknown): void {
    this.addon = addon as SearchAddonLike;
  }

  registerTerminal(widget: unknown): { dispose(): void } {
    this.widget = widget as SearchWidget;
    return {
      dispose: () => {
        this.clearBlock();
        this.widget = null;
        this.addon = null;
      },
    };
  }

  async search(request: SearchRequest): Promise<void> {
    const widget = this.widget;
    const id = this.deps.terminalId();
    if (!widget || !id) return;
    const query = request.query.trim();
    const caseSensitive = request.caseSensitive === true;
    const regularExpression = request.regularExpression === true;
    const length = widget.buffer.active.length;
    const clamp = (n: number | undefined) =>
      n === undefined ? undefined : Math.min(Math.max(1, Math.floor(n)), length);
    const begin = clamp(request.beginBufferLine);
    const end = clamp(request.endBufferLine);
    const block = begin !== undefined || end !== undefined;
    const empty = (): SearchResult => ({
      terminalId: id,
      query,
      caseSensitive,
      regularExpression,
      ...(begin !== undefined ? { beginBufferLine: begin } : {}),
      ...(end !== undefined ? { endBufferLine: end } : {}),
      ...(request.cursorBufferLine !== undefined ? { cursorBufferLine: request.cursorBufferLine } : {}),
      hasMore: false,
      lines: [],
    });
    const clear = () => {
      this.clearBlock();
      try {
        this.addon?.clearDecorations();
      } catch {
        /* nothing drawn */
      }
    };
    if (!query) {
      clear();
      if (request.terminalId === id) this.deps.report(empty());
      return;
    }
    const expression = searchExpression(query, caseSensitive, regularExpression);
    if (!expression) {
      clear();
      this.deps.report(empty());
      return;
    }
    if (block) {
      try {
        this.addon?.clearDecorations();
      } catch {
        /* nothing drawn */
      }
      if (request.cursorBufferLine === undefined) this.clearBlock();
    } else {
      this.clearBlock();
      const decorations = this.deps.decorationOptions();
      try {
        this.addon?.findNext(query, {
          regex: regularExpression,
          caseSensitive,
          ...(decorations ? { decorations } : {}),
        });
      } catch {
        // the widget's own highlighting is a convenience; the result below is what counts
      }
    }
    const from = Math.max(begin ?? 1, request.cursorBufferLine ?? 1);
    const to = end ?? length;
    const lines: SearchLines = {
      length,
      text: (n) => widget.buffer.active.getLine(n - 1)?.translateToString(true) ?? '',
    };
    const collected = await collectLines(lines, from, to, expression, request.resultLineLimit);
    if (block) this.decorateBlock(widget, collected.lines);
    this.deps.report({ ...empty(), ...collected });
  }

  // A decoration for each match of a block: as wide as the match, with the match colours.
  private decorateBlock(widget: SearchWidget, found: SearchResultLine[]): void {
    const options = this.deps.decorationOptions();
    if (!options || !widget.registerMarker || !widget.registerDecoration) return;
    const b = widget.buffer.active;
    for (const line of found) {
      for (const match of line.matches) {
        const marker = widget.registerMarker(line.lineNumber - 1 - (b.baseY + b.cursorY));
        if (!marker) continue;
        const decoration = widget.registerDecoration({
          marker,
          x: match.startIndex,
          width: Math.max(1, match.endIndex - match.startIndex),
          ...(options['matchBackground'] ? { backgroundColor: options['matchBackground'] } : {}),
          overviewRulerOptions: { color: options['matchOverviewRuler']!, position: 'center' },
        });
        if (!decoration) {
          marker.dispose();
          continue;
        }
        const border = options['matchBorder'];
        decoration.onRender((el) => {
          el.classList.add(SEARCH_RESULT_CLASS);
          if (border) el.style.outline = `1px solid ${border}`;
        });
        this.blockDecorations.push(decoration, marker);
      }
    }
  }

  private clearBlock(): void {
    for (const d of this.blockDecorations.splice(0)) d.dispose();
  }

  /**
   * Makes the wanted match the search facility's current one, stepping through its matches until
   * the selection starts there (at most buffer length + rows steps, or until the first match seen
   * comes round again); when none fits, selects the wanted range itself. Then the line is centred.
   */
  reveal(request: RevealRequest): void {
    const widget = this.widget;
    const query = request.query.trim();
    if (!widget || !query || !(request.lineNumber >= 1)) return;
    const row = request.lineNumber - 1;
    const column = Math.max(0, request.matchStartIndex);
    let found = false;
    try {
      const addon = this.addon;
      if (addon && widget.getSelectionPosition) {
        const options = { regex: request.regularExpression === true, caseSensitive: request.caseSensitive === true };
        let first: string | null = null;
        const steps = widget.buffer.active.length + widget.rows;
        for (let i = 0; i < steps && addon.findNext(query, options); i++) {
          const at = widget.getSelectionPosition()?.start;
          if (!at) break;
          if (at.y === row && at.x === column) {
            found = true;
            break;
          }
          const key = `${at.x},${at.y}`;
          if (first === key) break;
          first ??= key;
        }
      }
    } catch {
      found = false;
    }
    try {
      if (!found) widget.select(column, row, Math.max(1, request.matchLength));
      widget.scrollToLine(Math.max(0, row - Math.floor(widget.rows / 2)));
    } catch {
      // a line that is gone meanwhile shows nothing
    }
  }
}
