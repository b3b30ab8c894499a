// The prompt pop-ups' rules: placement of the lists and the composer, the filter modes with merging,
// the suggestors' limits and request numbers, the failure throttle, relative times and scopes.
import { describe, expect, it } from 'vitest';
import type { ShellContext } from '../../shell-integration/shell-context';
import type { Suggestion } from '../suggest/history-suggestions';
import {
  FailureReporter,
  FilterMode,
  Suggestor,
  applySuggestion,
  filterByMode,
  nextFilterMode,
  queryContext,
  runSuggestors,
  suggestorLimitMs,
} from './autocomplete-rules';
import { TerminalAutocomplete } from './autocomplete';
import { DropdownCoordinator } from './dropdown-coordinator';
import { HistoryScopeStore, TerminalComposer, TerminalHistoryPanel } from './history-panel';
import { HistoryScope, moveHistorySelection, nextScope, relativeTime } from './history-panel-rules';
import { PlacementFrame, placeComposer, placePanel, withHeight } from './placement';

const bash: ShellContext = { shellType: 'Bash', backendOs: 'linux' };
const win = { left: 0, top: 0, right: 1000, bottom: 600 };
const frame = (over: Partial<PlacementFrame> = {}): PlacementFrame => ({
  window: win,
  terminal: { left: 10, top: 30 },
  cellWidth: 9,
  cellHeight: 18,
  cursorColumn: 5,
  cursorRow: 3,
  coverLefts: [],
  ...over,
});

describe('placement of the lists', () => {
  it.each([
    // two short items at row 3: below the cursor's row, at its column
    ['below', frame(), [100, 120], { x: 46, y: 88, width: 280, placement: 'below' }],
    // row 30 leaves no room below: above, drawn upward from one row over the cursor
    ['above', frame({ cursorRow: 30 }), [100], { x: 46, y: 534, width: 280, placement: 'above' }],
    // an open side panel at 700: the column is pulled left of it
    [
      'beside a side panel',
      frame({ cursorColumn: 90, coverLefts: [700, 850] }),
      [100],
      { x: 416, y: 88, width: 280, placement: 'below' },
    ],
    // long labels: 920 at most
    ['widest', frame(), [5000], { x: 46, y: 88, width: 920, placement: 'below' }],
    // and never wider than the room left of a panel, less 8
    ['widest beside a panel', frame({ coverLefts: [500] }), [5000], { x: 4, y: 88, width: 492, placement: 'below' }],
    [
      'no cell size known',
      frame({ cellWidth: undefined, cellHeight: undefined }),
      [100],
      { x: 46, y: 88, width: 280, placement: 'below' },
    ],
  ] as const)('%s', (_name, f, widths, expected) => {
    expect(placePanel(f, widths)).toEqual(expected);
  });

  it('is placed again with its real height: below moved up, above moved down', () => {
    expect(withHeight({ x: 0, y: 500, width: 280, placement: 'below' }, 150, win).y).toBe(446);
    expect(withHeight({ x: 0, y: 300, width: 280, placement: 'below' }, 150, win).y).toBe(300);
    expect(withHeight({ x: 0, y: 100, width: 280, placement: 'above' }, 150, win).y).toBe(154);
    expect(withHeight({ x: 0, y: 400, width: 280, placement: 'above' }, 150, win).y).toBe(400);
  });
});

describe('placement of the composer', () => {
  it.each([
    ['below, across the window', frame(), { x: 14, y: 88, width: 920, placement: 'below' }],
    [
      'beside a side panel: 320 at least',
      frame({ coverLefts: [300] }),
      { x: 14, y: 88, width: 320, placement: 'below' },
    ],
    ['beside a wide free room', frame({ coverLefts: [600] }), { x: 14, y: 88, width: 582, placement: 'below' }],
    ['no 120 px below: above the row', frame({ cursorRow: 28 }), { x: 14, y: 512, width: 920, placement: 'above' }],
    [
      'at the top of a short window',
      frame({ window: { ...win, bottom: 150 }, cursorRow: 1 }),
      { x: 14, y: 124, width: 920, placement: 'above' },
    ],
  ] as const)('%s', (_name, f, expected) => {
    expect(placeComposer(f)).toEqual(expected);
  });
});

const s = (label: string, source: string, score: number, over: Partial<Suggestion> = {}): Suggestion => ({
  label,
  description: '',
  insertText: label,
  score,
  source,
  replaceStart: 0,
  replaceEnd: 6,
  ...over,
});

describe('filter modes', () => {
  const list = [
    s('git checkout main', 'history-cmd', 90, { selectedCommand: 'git checkout main' }),
    s('git checkout topic', 'history-cmd-local', 80),
    s('checkout', 'spec-sub', 70, { description: 'Switch branches' }),
    s('Git Checkout main', 'spec-sub', 60, { description: 'from the spec' }),
    s('git commit', 'history-cmd', 50),
    s('git cherry-pick', 'history-cmd', 40),
    s('cherry', 'spec-sub', 30),
  ];
  const labels = (mode: FilterMode) => filterByMode(list, mode).map((x) => `${x.label}|${x.source}|${x.score}`);

  it('"all" merges duplicates and puts three history lines first, then the context, then the rest', () => {
    expect(labels('all')).toEqual([
      'git checkout main|history-cmd + spec-sub|98',
      'git checkout topic|history-cmd-local|80',
      'git commit|history-cmd|50',
      'checkout|spec-sub|70',
      'cherry|spec-sub|30',
      'git cherry-pick|history-cmd|40',
    ]);
    const merged = filterByMode(list, 'all')[0]!;
    expect(merged.description).toBe('from the spec');
    expect(merged.selectedCommand).toBe('git checkout main');
  });

  it('the other modes keep their side unmerged', () => {
    expect(labels('history-only')).toEqual([
      'git checkout main|history-cmd|90',
      'git checkout topic|history-cmd-local|80',
      'git commit|history-cmd|50',
      'git cherry-pick|history-cmd|40',
    ]);
    expect(labels('context-only')).toEqual([
      'checkout|spec-sub|70',
      'Git Checkout main|spec-sub|60',
      'cherry|spec-sub|30',
    ]);
  });

  it('a different range does not merge, and every mode shows 100 at most', () => {
    const twice = [s('ls', 'history-cmd', 10), s('ls', 'spec-command', 9, { replaceStart: 3 })];
    expect(filterByMode(twice, 'all')).toHaveLength(2);
    const many = Array.from({ length: 150 }, (_, i) => s(`c${i}`, i % 2 ? 'history-cmd' : 'spec-sub', i));
    for (const mode of ['all', 'history-only', 'context-only'] as const)
      expect(filterByMode(many, mode).length).toBeLessThanOrEqual(100);
    expect(filterByMode(many, 'all')).toHaveLength(100);
  });

  it('cycle through all, context, history; scopes through global, directory, this tab', () => {
    expect([nextFilterMode('all'), nextFilterMode('context-only'), nextFilterMode('history-only')]).toEqual([
      'context-only',
      'history-only',
      'all',
    ]);
    const scopes: HistoryScope[] = ['global'];
    for (let i = 0; i < 3; i++) scopes.push(nextScope(scopes[i]!));
    expect(scopes).toEqual(['global', 'cwd', 'session', 'global']);
  });
});

describe('query context and applying a pick', () => {
  const state = (inputText: string, cursorIndex = inputText.length) => ({
    inputText,
    cursorIndex,
    cwd: '/r',
    shellContext: bash,
    terminalId: 't',
  });
  it.each([
    ['git ch', 6, false, { mode: 'command', query: 'git ch', replaceStart: 0, replaceEnd: 6 }],
    ['git checkout', 3, false, { mode: 'command', query: 'git', beforeCursor: 'git', replaceEnd: 3 }],
    ['  cd  src/a', 11, false, { mode: 'cd', fragment: 'src/a', replaceStart: 6, replaceEnd: 11 }],
    ['cd', 2, false, { mode: 'command', query: 'cd' }],
    ['ls', 4, false, { mode: 'command', beforeCursor: 'ls  ', query: 'ls', replaceEnd: 4 }],
    ['   ', 3, true, { mode: 'command', query: '', replaceStart: 0, replaceEnd: 3 }],
  ] as const)('%j at %i', (text, cursor, manual, expected) => {
    expect(queryContext(state(text, cursor), manual)).toMatchObject(expected);
  });

  it('a blank prompt has no context unless asked for', () => {
    expect(queryContext(state('   '))).toBeNull();
    expect(queryContext(state(''))).toBeNull();
  });

  it.each([
    ['git ch', { insertText: 'git checkout main', replaceStart: 0, replaceEnd: 6 }, 'git checkout main', 17],
    ['cd', { insertText: 'src/', replaceStart: 3, replaceEnd: 3 }, 'cd src/', 7],
    ['git checkout x', { insertText: 'switch', replaceStart: 4, replaceEnd: 12 }, 'git switch x', 10],
    ['ab', { insertText: 'abc', replaceStart: 0, replaceEnd: 99 }, 'abc', 3],
  ] as const)('%j picked', (input, pick, text, cursorIndex) => {
    expect(applySuggestion(input, pick)).toEqual({ text, cursorIndex });
  });
});

// Timers the test fires by hand: nothing here waits on the clock.
function manualTimers() {
  const pending = new Map<number, { fn: () => void; ms: number }>();
  let next = 1;
  return {
    setTimer: (fn: () => void, ms: number) => (pending.set(next, { fn, ms }), next++),
    clearTimer: (h: unknown) => void pending.delete(h as number),
    fire(ms: number) {
      for (const [h, t] of [...pending]) {
        if (t.ms === ms) {
          pending.delete(h);
          t.fn();
        }
      }
    },
  };
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const suggestor = (id: string, suggest: Suggestor['suggest']): Suggestor => ({ id, matches: () => true, suggest });

describe('running the suggestors', () => {
  const ctx = queryContext({ inputText: 'git ch', cursorIndex: 6, cwd: '/r', shellContext: bash, terminalId: 't' })!;

  it('one slower than its limit adds nothing and reports nothing; a failure is reported', async () => {
    const timers = manualTimers();
    const slow = deferred<Suggestion[]>();
    const failures: string[] = [];
    const inFlight = new Set<string>();
    const run = runSuggestors(
      [
        suggestor('history-command', async () => [s('git checkout main', 'history-cmd', 90)]),
        suggestor('spec-command', () => slow.promise),
        suggestor('history-directory', async () => {
          throw new Error('disk gone');
        }),
      ],
      ctx,
      { inFlight, limitMs: (id) => suggestorLimitMs(id, 300), failed: (id, m) => failures.push(`${id}: ${m}`), timers },
    );
    await Promise.resolve();
    timers.fire(180);
    timers.fire(320);
    const results = await run;
    expect(results.map((r) => r.label)).toEqual(['git checkout main']);
    expect(failures).toEqual(['history-directory: disk gone']);
    // the slow call is still running: the next request gets nothing from it until it ends
    expect(inFlight).toEqual(new Set(['spec-command']));
    slow.resolve([s('checkout', 'spec-sub', 70)]);
    await slow.promise;
    await Promise.resolve();
    expect(inFlight.size).toBe(0);
  });

  it("the spec suggestor waits 20 ms past the providers' limit, at least 180 ms; the others 180 ms", () => {
    expect([
      suggestorLimitMs('spec-command', 100),
      suggestorLimitMs('spec-command', 160),
      suggestorLimitMs('spec-command', 500),
      suggestorLimitMs('history-command', 500),
    ]).toEqual([180, 180, 520, 180]);
  });

  it('a result for an older request is dropped', async () => {
    const timers = manualTimers();
    const first = deferred<Suggestion[]>();
    let input = { text: 'git c', cursorIndex: 5, maxCursorIndex: 5 };
    const ac = new TerminalAutocomplete({
      terminal: {
        terminalId: () => 't',
        hasFocus: () => true,
        isCommandRunning: () => false,
        input: () => input,
        cwd: () => '/r',
        shellContext: () => bash,
        frame: () => frame(),
        replaceInput: () => {},
        feedback: () => null,
      },
      coordinator: new DropdownCoordinator(),
      storage: { getItem: () => null, setItem: () => {} },
      limitMs: () => 180,
      failed: () => {},
      timers,
      afterDraw: () => {},
      drawnHeight: () => null,
    });
    ac.registerSuggestor(suggestor('history-command', () => first.promise));
    ac.registerSuggestor(
      suggestor('spec-command', async (c) => [s(`${c.query} (spec)`, 'spec-sub', 50, { replaceEnd: c.cursorIndex })]),
    );
    const older = ac.react();
    // the spec suggestor's first call ends; the history's stays open
    await new Promise((r) => setTimeout(r, 0));
    input = { text: 'git ch', cursorIndex: 6, maxCursorIndex: 6 };
    await ac.react();
    expect(ac.view.suggestions.map((x) => x.label)).toEqual(['git ch (spec)']);
    first.resolve([s('git commit', 'history-cmd', 99, { replaceEnd: 5 })]);
    await older;
    expect(ac.view.visible).toBe(true);
    expect(ac.view.suggestions.map((x) => x.label)).toEqual(['git ch (spec)']);
  });
});

describe('failure notifications', () => {
  it('the same failure once per 10 s; another message or provider is its own', () => {
    let now = 1_000_000;
    const shown: string[] = [];
    const reporter = new FailureReporter(
      (n) => shown.push(`${n.header}|${n.source}|${n.body}`),
      () => now,
    );
    const failure = { suggestorId: 'history-command', message: 'database is locked', input: 'git ch', terminalId: 't' };
    reporter.report(failure);
    now += 9_999;
    reporter.report(failure);
    reporter.report({ ...failure, input: 'git che' });
    reporter.report({
      providerId: 'git-branches',
      suggestorId: 'spec-command',
      command: 'git branch',
      message: 'exit 128',
    });
    reporter.report({ providerId: 'git-branches', suggestorId: 'spec-command', command: '', message: 'exit 128' });
    now += 1;
    reporter.report(failure);
    expect(shown).toEqual([
      'Autocomplete provider failed|autocomplete|Provider: history-command\nInput: git ch\ndatabase is locked',
      'Autocomplete provider failed|autocomplete|Provider: spec-command/git-branches\nCommand: git branch\nexit 128',
      'Autocomplete provider failed|autocomplete|Provider: history-command\nInput: git ch\ndatabase is locked',
    ]);
  });
});

describe('the history list', () => {
  const now = 1_800_000_000_000;
  it.each([
    [59_999, 'now'],
    [60_000, '1 minute ago'],
    [150_000, '3 minutes ago'],
    [90 * 60_000, '2 hours ago'],
    [40 * 86_400_000, '1 month ago'],
    [-5 * 60_000, '5 minutes ago'],
    [400 * 86_400_000, '1 year ago'],
  ])('%i ms ago: %j', (ago, text) => {
    expect(relativeTime(now - ago, now)).toBe(text);
  });

  it('takes dates and their texts; an invalid one shows nothing', () => {
    expect(relativeTime(new Date(now - 2 * 86_400_000), now)).toBe('2 days ago');
    expect(relativeTime(new Date(now - 3_600_000).toISOString(), now)).toBe('1 hour ago');
    expect(relativeTime('yesterday-ish', now)).toBe('');
    expect(relativeTime(NaN, now)).toBe('');
  });

  it.each([
    [null, 'ArrowUp', 0],
    [0, 'ArrowUp', 1],
    [2, 'ArrowUp', 0],
    [null, 'ArrowDown', 2],
    [0, 'ArrowDown', 2],
    [2, 'ArrowDown', 1],
  ] as const)('from %j %s goes to %i of three (0 the newest)', (from, key, to) => {
    expect(moveHistorySelection(from, 3, key)).toBe(to);
  });
});

describe('the history panel and the composer', () => {
  const terminalWith = (input: { text: string }, replaced: unknown[][], running = { now: false }) => ({
    terminalId: () => 't',
    hasFocus: () => true,
    isCommandRunning: () => running.now,
    input: () => ({ text: input.text, cursorIndex: input.text.length, maxCursorIndex: input.text.length }),
    cwd: () => '/r',
    shellContext: () => bash,
    frame: () => frame(),
    replaceInput: (...args: unknown[]) => void replaced.push(args),
    feedback: () => null,
  });

  it('typing narrows the fetched entries without a new query; a scope change queries again', async () => {
    const input = { text: '' };
    const replaced: unknown[][] = [];
    const queries: string[] = [];
    const kept = new Map<string, string>();
    const scopes = new HistoryScopeStore({
      getItem: (k) => kept.get(k) ?? null,
      setItem: (k, v) => void kept.set(k, v),
    });
    const picked: string[] = [];
    const panel = new TerminalHistoryPanel({
      terminal: terminalWith(input, replaced),
      coordinator: new DropdownCoordinator(),
      scopes,
      recentCommands: async (scope) => {
        queries.push(scope);
        return [
          { command: 'git checkout main', executedAt: 3, isCurrentSession: true, isCurrentCwd: true },
          { command: 'make', executedAt: 2, isCurrentSession: false, isCurrentCwd: true },
          { command: 'git status', executedAt: 1, isCurrentSession: false, isCurrentCwd: false },
        ];
      },
      markCommandSelected: (c, cwd) => void picked.push(`${c}@${cwd}`),
      autoExecute: () => false,
      timers: manualTimers(),
      afterDraw: () => {},
      drawnHeight: () => null,
    });
    expect(await panel.triggerCommandHistory()).toBe(true);
    expect(panel.view.entries.map((e) => e.origin ?? '-')).toEqual(['session', 'cwd', '-']);
    expect(panel.view.selectedIndex).toBe(0);
    input.text = 'GIT ';
    panel.react();
    expect(panel.view.entries.map((e) => e.command)).toEqual(['git checkout main', 'git status']);
    input.text = '';
    panel.react();
    expect(panel.view.entries).toHaveLength(3);
    expect(queries).toEqual(['global']);
    expect(panel.cycleTab()).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(queries).toEqual(['global', 'cwd']);
    expect([panel.view.scope, kept.get('terminal.history.scope')]).toEqual(['cwd', 'cwd']);
    panel.dispatchKeydown(new KeyboardEventLike('ArrowUp') as never);
    panel.dispatchKeydown(new KeyboardEventLike('Enter') as never);
    expect(picked).toEqual(['make@/r']);
    expect(replaced).toEqual([['make', 4, false]]);
    expect(panel.view.visible).toBe(false);
  });

  it('the composer opens unless a command runs, and submits without trailing blanks', async () => {
    const replaced: unknown[][] = [];
    const running = { now: true };
    const focused: string[] = [];
    const composer = new TerminalComposer({
      terminal: terminalWith({ text: '' }, replaced, running),
      coordinator: new DropdownCoordinator(),
      focusTerminal: () => void focused.push('terminal'),
      isInside: () => true,
    });
    expect(composer.open('a', 0)).toBe(false);
    running.now = false;
    expect(composer.open('echo a \\\r\nb', 99)).toBe(true);
    expect([composer.view.seedText, composer.view.seedCursorIndex]).toEqual(['echo a \\\nb', 10]);
    expect(composer.editorKeydown(new KeyboardEventLike('Enter', { shiftKey: true }) as never, 'x')).toBe(false);
    expect(composer.editorKeydown(new KeyboardEventLike('Enter', { ctrlKey: true }) as never, 'ab\ncd \n\n')).toBe(
      true,
    );
    composer.open('', 0);
    composer.editorKeydown(new KeyboardEventLike('Enter') as never, 'ls  ');
    expect(replaced).toEqual([
      ['ab\ncd', 5, false],
      ['ls', 2, true],
    ]);
    expect(focused).toEqual(['terminal', 'terminal']);
  });
});

class KeyboardEventLike {
  readonly type = 'keydown';
  readonly target = null;
  shiftKey = false;
  ctrlKey = false;
  altKey = false;
  metaKey = false;
  constructor(
    readonly key: string,
    mods: Partial<Record<'shiftKey' | 'ctrlKey' | 'altKey' | 'metaKey', boolean>> = {},
  ) {
    Object.assign(this, mods);
  }
}
