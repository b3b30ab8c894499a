import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/headless';
import {
  SearchHandler,
  SearchLines,
  collectLines,
  lineMatches,
  searchDecorationOptions,
  searchExpression,
} from './scrollback-search.js';

const lines = (texts: string[]): SearchLines => ({ length: texts.length, text: (n) => texts[n - 1] ?? '' });
const now = () => Promise.resolve();

describe('search expressions', () => {
  it.each([
    ['a.b', false, false, 'xa.b aXb', [[1, 4]]],
    [
      'a.b',
      false,
      true,
      'xa.b aXb',
      [
        [1, 4],
        [5, 8],
      ],
    ],
    ['A', true, false, 'aA', [[1, 2]]],
    ['a*', false, true, 'baab', [[1, 3]]],
    ['(?:)', false, true, '😀x', []],
  ])('%j (case %s, regex %s) in %j matches %j', (query, caseSensitive, regex, text, found) => {
    const re = searchExpression(query, caseSensitive, regex)!;
    expect(lineMatches(text, re).map((m) => [m.startIndex, m.endIndex])).toEqual(found);
  });

  it('an invalid expression is none', () => {
    expect(searchExpression('(', false, true)).toBeNull();
    expect(searchExpression('(', false, false)).not.toBeNull();
  });
});

describe('collecting lines', () => {
  const buffer = lines(['x1', 'no', 'x2', '', 'x3', 'x4', 'x5']);
  const re = searchExpression('x', false, false)!;

  it('stops at the limit, tells that more match and where to go on', async () => {
    expect(await collectLines(buffer, 1, 7, re, 2, now)).toEqual({
      lines: [
        { lineNumber: 1, lineText: 'x1', matches: [{ startIndex: 0, endIndex: 1 }] },
        { lineNumber: 3, lineText: 'x2', matches: [{ startIndex: 0, endIndex: 1 }] },
      ],
      hasMore: true,
      nextCursorBufferLine: 4,
    });
    const rest = await collectLines(buffer, 4, 7, re, 2, now);
    expect(rest.lines.map((l) => l.lineNumber)).toEqual([5, 6]);
    expect(rest.hasMore).toBe(true);
    const last = await collectLines(buffer, 7, 7, re, 2, now);
    expect([last.lines.length, last.hasMore]).toEqual([1, false]);
  });

  it('finishes over many lines of an expression that matches the empty text, yielding between slices', async () => {
    let yields = 0;
    const many = lines(Array.from({ length: 5000 }, () => 'bbb'));
    const result = await collectLines(many, 1, 5000, searchExpression('a*', false, true)!, undefined, async () => {
      yields++;
    });
    expect(result.lines).toEqual([]);
    expect(yields).toBe(2);
  });
});

it('match colours need both overview-ruler colours', () => {
  const settings: Record<string, string> = {
    'color.background': '2f8fda55',
    'color.overview_ruler': '2f8fda',
    'active_color.overview_ruler': 'f5e663',
  };
  const colour = (path: string[]) => settings[path.slice(2).join('.')];
  expect(searchDecorationOptions(colour)).toEqual({
    matchBackground: '#2f8fda55',
    matchOverviewRuler: '#2f8fda',
    activeMatchColorOverviewRuler: '#f5e663',
  });
  delete settings['active_color.overview_ruler'];
  expect(searchDecorationOptions(colour)).toBeUndefined();
});

describe('the search handler on a widget', () => {
  async function setUp() {
    const term = new Terminal({ cols: 20, rows: 5, allowProposedApi: true });
    await new Promise<void>((r) => term.write('a1\r\nb\r\na2\r\na3\r\nb\r\na4', r));
    const reported: unknown[] = [];
    const handler = new SearchHandler({
      terminalId: () => 't1',
      report: (r) => reported.push(r),
      decorationOptions: () => undefined,
    });
    handler.registerTerminal(term);
    return { term, handler, reported };
  }

  it('searches within a block from the cursor line, and reports an empty query only to the terminal it names', async () => {
    const { term, handler, reported } = await setUp();
    await handler.search({ query: ' a ', beginBufferLine: 2, endBufferLine: 5, cursorBufferLine: 4 });
    expect(reported).toMatchObject([
      {
        terminalId: 't1',
        query: 'a',
        beginBufferLine: 2,
        endBufferLine: 5,
        cursorBufferLine: 4,
        hasMore: false,
        lines: [{ lineNumber: 4, lineText: 'a3' }],
      },
    ]);
    await handler.search({ query: '' });
    await handler.search({ query: '', terminalId: 't1' });
    await handler.search({ query: '[', regularExpression: true });
    expect(reported.slice(1)).toMatchObject([
      { query: '', lines: [] },
      { query: '[', hasMore: false, lines: [] },
    ]);
    term.dispose();
  });
});
