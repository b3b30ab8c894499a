import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Subject } from 'rxjs';
import {
  SEARCH_DEBOUNCE_MS,
  SearchLine,
  TerminalRevealRequest,
  TerminalSearchRequest,
  TerminalSearchResult,
  TerminalSearchService,
  matchColors,
} from './terminal-search';

const line = (n: number): SearchLine => ({
  lineNumber: n,
  lineText: `needle ${n}`,
  matches: [{ startIndex: 0, endIndex: 6 }],
});

function search(focused: string | null = 'TE-1') {
  const results = new Subject<TerminalSearchResult>();
  const blocks = new Subject<{ terminalId: string; beginBufferLine: number; endBufferLine: number }>();
  const requests: TerminalSearchRequest[] = [];
  const reveals: TerminalRevealRequest[] = [];
  let clears = 0;
  const service = new TerminalSearchService({
    port: {
      results$: results,
      filterBlock$: blocks,
      focusedTerminal: () => focused ?? undefined,
      requestSearch: (r) => requests.push(r),
      requestSearchDecorationClear: () => clears++,
      requestReveal: (r) => reveals.push(r),
    },
  });
  service.start();
  const answer = (r: Partial<TerminalSearchResult>) =>
    results.next({
      terminalId: 'TE-1',
      query: 'needle',
      caseSensitive: false,
      regularExpression: false,
      hasMore: false,
      lines: [],
      ...r,
    });
  return { service, requests, reveals, answer, blocks, clears: () => clears };
}

describe('terminal search', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('typing "abc" quickly sends one request, 120 ms after the last letter, with the line limit', () => {
    const { service, requests } = search();
    for (const text of ['a', 'ab', 'abc']) {
      service.submitSearchQuery(text);
      vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS - 1);
    }
    expect(requests).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(requests).toEqual([
      { terminalId: 'TE-1', query: 'abc', caseSensitive: false, regularExpression: false, resultLineLimit: 200 },
    ]);
  });

  it('takes only results for the current question; "Load more" appends; a switch searches at once', () => {
    const { service, requests, answer } = search();
    service.submitSearchQuery('needle');
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
    answer({ query: 'needl', lines: [line(1)] });
    answer({ terminalId: 'TE-2', lines: [line(1)] });
    expect(service.state().results).toEqual([]);
    answer({ lines: [line(1), line(2)], hasMore: true, nextCursorBufferLine: 2 });
    service.loadMoreSearchResults();
    expect(requests.at(-1)).toMatchObject({ cursorBufferLine: 2 });
    answer({ lines: [line(3)], cursorBufferLine: 2, hasMore: false });
    expect(service.state().results.map((l) => l.lineNumber)).toEqual([1, 2, 3]);
    expect(service.state().hasMoreResults).toBe(false);

    service.toggleCaseSensitive();
    expect(requests.at(-1)).toMatchObject({ caseSensitive: true });
    answer({ lines: [line(9)] });
    expect(service.state().results.map((l) => l.lineNumber)).toEqual([1, 2, 3]);
  });

  it('selects the newest line, moves towards older ones with wrapping, and reveals the selected match', () => {
    const { service, reveals, answer } = search();
    service.submitSearchQuery('needle');
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
    answer({ lines: [line(1), line(2), line(3)] });
    expect(service.shownResults().map((l) => l.lineNumber)).toEqual([3, 2, 1]);
    expect(service.selectedSearchResultId()).toBe('3:needle 3');
    service.move(1);
    expect(service.selectedSearchResultId()).toBe('2:needle 2');
    service.move(-2);
    expect(service.selectedSearchResultId()).toBe('1:needle 1');
    expect(service.revealSelectedSearchResult()).toBe(true);
    expect(reveals).toEqual([
      {
        terminalId: 'TE-1',
        query: 'needle',
        caseSensitive: false,
        regularExpression: false,
        lineNumber: 1,
        matchStartIndex: 0,
        matchLength: 6,
      },
    ]);
  });

  it('a block keeps searches in its lines until cleared; closing clears the marks and the state', () => {
    const { service, requests, blocks, clears } = search('TE-9');
    blocks.next({ terminalId: 'TE-1', beginBufferLine: 10, endBufferLine: 20 });
    expect(service.isBlockSearchActive()).toBe(true);
    service.submitSearchQuery('x');
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
    expect(requests.at(-1)).toMatchObject({ terminalId: 'TE-1', beginBufferLine: 10, endBufferLine: 20 });
    service.clearBlockSearch();
    expect(requests.at(-1)).not.toHaveProperty('beginBufferLine');
    service.submitSearchQuery('y');
    service.handleSideMenuClose();
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
    expect(requests.at(-1)?.query).toBe('x');
    expect(clears()).toBe(1);
    expect(service.state()).toMatchObject({ query: '', results: [] });
    expect(service.state().activeTerminalId).toBeUndefined();
  });

  it('without a terminal the results are emptied and nothing is asked', () => {
    const { service, requests } = search(null);
    service.submitSearchQuery('needle');
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
    expect(requests).toEqual([]);
    expect(service.state().results).toEqual([]);
  });
});

describe('match colours', () => {
  it.each([
    ['ff0000', '00ff00', '#ff0000', '#00ff00'],
    [
      undefined,
      '  ',
      'color-mix(in srgb, var(--highlight-color) var(--menu-opacity-ct2), transparent)',
      'var(--highlight-color)',
    ],
  ])('%s / %s', (bg, border, wantBg, wantBorder) => {
    expect(matchColors(bg, border)).toEqual({ background: wantBg, border: wantBorder });
  });
});
