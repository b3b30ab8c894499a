// The terminal search panel's state: the query searched 120 ms after the last keystroke in the
// terminal the panel works on, results taken only when they answer the current question, more
// results on demand, the selection through the newest-first list, the reveal of a line, and the
// search within one command's block.
import { computed, signal } from '@angular/core';
import type { Observable, Subscription } from 'rxjs';
import type { SideMenuEntryRuntime, SideMenuLifecycle } from '../../actions/feature-definitions.js';

export const SEARCH_DEBOUNCE_MS = 120;
export const RESULT_LINE_LIMIT = 200;

import type {
  RevealRequest,
  SearchRequest,
  SearchResult,
  SearchResultLine,
} from '../../terminals/output/scrollback-search.js';

export type { SearchMatch } from '../../terminals/output/scrollback-search.js';
export type SearchLine = SearchResultLine;
export type TerminalSearchRequest = SearchRequest;
export type TerminalSearchResult = SearchResult;
export type TerminalRevealRequest = RevealRequest;

export interface SearchBlock {
  beginBufferLine: number;
  endBufferLine: number;
}

/** The workbench's side of the search: the terminals' results and blocks, and the requests to them. */
export interface TerminalSearchPort {
  readonly results$: Observable<TerminalSearchResult>;
  readonly filterBlock$: Observable<SearchBlock & { terminalId: string }>;
  focusedTerminal(): string | undefined;
  requestSearch(request: TerminalSearchRequest): void;
  requestSearchDecorationClear(): void;
  requestReveal(request: TerminalRevealRequest): void;
}

export interface SearchState {
  query: string;
  results: SearchLine[];
  caseSensitive: boolean;
  regularExpression: boolean;
  hasMoreResults: boolean;
  nextCursorBufferLine?: number;
  activeTerminalId?: string;
  block?: SearchBlock;
}

export const START_STATE: SearchState = {
  query: '',
  results: [],
  caseSensitive: false,
  regularExpression: false,
  hasMoreResults: false,
};

export const lineId = (line: SearchLine): string => `${line.lineNumber}:${line.lineText}`;

/** Whether a result answers the state: same terminal, trimmed query, switches and block. */
export function answers(state: SearchState, result: TerminalSearchResult): boolean {
  return (
    result.terminalId === state.activeTerminalId &&
    result.query.trim() === state.query.trim() &&
    result.caseSensitive === state.caseSensitive &&
    result.regularExpression === state.regularExpression &&
    result.beginBufferLine === state.block?.beginBufferLine &&
    result.endBufferLine === state.block?.endBufferLine
  );
}

/** The match colours: the settings' with "#" in front, else the highlight colour. */
export function matchColors(background: unknown, border: unknown): { background: string; border: string } {
  const hex = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? `#${v.trim()}` : null);
  return {
    background: hex(background) ?? 'color-mix(in srgb, var(--highlight-color) var(--menu-opacity-ct2), transparent)',
    border: hex(border) ?? 'var(--highlight-color)',
  };
}

export interface TerminalSearchDeps {
  port: TerminalSearchPort;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (id: unknown) => void;
}

export class TerminalSearchService {
  readonly state = signal<SearchState>(START_STATE);
  private readonly explicit = signal<string | null>(null);
  /** The results newest first, as the panel lists them. */
  readonly shownResults = computed(() => [...this.state().results].reverse());
  readonly selectedSearchResultId = computed<string | null>(() => {
    const results = this.state().results;
    const chosen = this.explicit();
    if (chosen !== null && results.some((l) => lineId(l) === chosen)) return chosen;
    const last = results[results.length - 1];
    return last ? lineId(last) : null;
  });
  readonly isBlockSearchActive = computed(() => this.state().block !== undefined);
  private timer: unknown = null;
  private following: Subscription | null = null;

  constructor(private readonly deps: TerminalSearchDeps) {}

  start(): void {
    if (this.following) return;
    const s = this.deps.port.results$.subscribe((r) => this.take(r));
    s.add(this.deps.port.filterBlock$.subscribe((b) => this.filterBlock(b)));
    this.following = s;
  }

  stop(): void {
    this.handleSideMenuClose();
    this.following?.unsubscribe();
    this.following = null;
  }

  submitSearchQuery(text: string): void {
    this.state.update((s) => ({ ...s, query: text }));
    this.cancel();
    this.timer = (this.deps.setTimer ?? setTimeout)(() => {
      this.timer = null;
      this.search();
    }, SEARCH_DEBOUNCE_MS);
  }

  repeatSearch(): void {
    this.cancel();
    this.search();
  }

  toggleCaseSensitive(): void {
    this.state.update((s) => ({ ...s, caseSensitive: !s.caseSensitive }));
    this.repeatSearch();
  }

  toggleRegularExpression(): void {
    this.state.update((s) => ({ ...s, regularExpression: !s.regularExpression }));
    this.repeatSearch();
  }

  loadMoreSearchResults(): void {
    const s = this.state();
    if (!s.hasMoreResults || s.nextCursorBufferLine === undefined) return;
    this.search(s.nextCursorBufferLine);
  }

  clearBlockSearch(): void {
    this.state.update((s) => ({ ...s, block: undefined }));
    this.repeatSearch();
  }

  revealSearchResult(line: SearchLine): void {
    const s = this.state();
    this.explicit.set(lineId(line));
    if (!s.activeTerminalId) return;
    const first = line.matches[0];
    this.deps.port.requestReveal({
      terminalId: s.activeTerminalId,
      query: s.query.trim(),
      caseSensitive: s.caseSensitive,
      regularExpression: s.regularExpression,
      lineNumber: line.lineNumber,
      matchStartIndex: first?.startIndex ?? 0,
      matchLength: first ? first.endIndex - first.startIndex : 0,
    });
  }

  /** Enter: reveals the selected line (true), or searches again when none is selected. */
  revealSelectedSearchResult(): boolean {
    const id = this.selectedSearchResultId();
    const line = this.state().results.find((l) => lineId(l) === id);
    if (!line) {
      this.repeatSearch();
      return false;
    }
    this.revealSearchResult(line);
    return true;
  }

  /** Moves through the newest-first list (down is older), wrapping. */
  move(step: number): void {
    const shown = this.shownResults();
    if (shown.length === 0) return;
    const at = Math.max(
      0,
      shown.findIndex((l) => lineId(l) === this.selectedSearchResultId()),
    );
    const next = (((at + step) % shown.length) + shown.length) % shown.length;
    this.explicit.set(lineId(shown[next]!));
  }

  handleSideMenuOpen(): void {
    if (this.state().query.trim() !== '') this.repeatSearch();
  }

  handleSideMenuClose(): void {
    this.cancel();
    this.deps.port.requestSearchDecorationClear();
    this.state.set(START_STATE);
    this.explicit.set(null);
  }

  private cancel(): void {
    if (this.timer !== null)
      (this.deps.clearTimer ?? ((id) => clearTimeout(id as ReturnType<typeof setTimeout>)))(this.timer);
    this.timer = null;
  }

  private search(cursorBufferLine?: number): void {
    let s = this.state();
    const terminalId = s.activeTerminalId ?? this.deps.port.focusedTerminal();
    if (terminalId !== s.activeTerminalId) {
      s = { ...s, activeTerminalId: terminalId };
      this.state.set(s);
    }
    const query = s.query.trim();
    if (!terminalId || query === '') {
      this.state.set({ ...s, results: [], hasMoreResults: false, nextCursorBufferLine: undefined });
      return;
    }
    this.deps.port.requestSearch({
      terminalId,
      query,
      caseSensitive: s.caseSensitive,
      regularExpression: s.regularExpression,
      ...(s.block ? { beginBufferLine: s.block.beginBufferLine, endBufferLine: s.block.endBufferLine } : {}),
      ...(cursorBufferLine !== undefined ? { cursorBufferLine } : {}),
      resultLineLimit: RESULT_LINE_LIMIT,
    });
  }

  private take(result: TerminalSearchResult): void {
    const s = this.state();
    if (!answers(s, result)) return;
    const continued = result.cursorBufferLine !== undefined;
    this.state.set({
      ...s,
      results: continued ? [...s.results, ...result.lines] : result.lines,
      hasMoreResults: result.hasMore,
      nextCursorBufferLine: result.nextCursorBufferLine,
    });
  }

  private filterBlock(block: SearchBlock & { terminalId: string }): void {
    this.cancel();
    this.explicit.set(null);
    this.state.update((s) => ({
      ...s,
      activeTerminalId: block.terminalId,
      results: [],
      hasMoreResults: false,
      nextCursorBufferLine: undefined,
      block: { beginBufferLine: block.beginBufferLine, endBufferLine: block.endBufferLine },
    }));
  }
}

export const SEARCH_KEYS = ['Enter', 'ArrowDown', 'ArrowUp'] as const;

export function terminalSearchLifecycle(
  search: TerminalSearchService,
  runtime: Pick<SideMenuEntryRuntime, 'registerKeybindListener'>,
): SideMenuLifecycle {
  return {
    onModeChange: (mode) => (mode === 'on' ? search.start() : search.stop()),
    onOpen: () => search.handleSideMenuOpen(),
    onClose: () => search.handleSideMenuClose(),
    onFocus: () =>
      runtime.registerKeybindListener(SEARCH_KEYS, (event) => {
        if (event.key === 'Enter') search.revealSelectedSearchResult();
        else search.move(event.key === 'ArrowDown' ? 1 : -1);
      }),
  };
}
