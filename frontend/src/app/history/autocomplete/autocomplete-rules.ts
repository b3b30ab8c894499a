// The autocomplete's rules without Angular: the input signature, the query context of the line at
// the prompt, running the suggestors within their time limits, ranking, the filter modes with the
// merging of duplicates, applying a pick, moving the selection and the throttle of failure reports.
import type { ShellContext } from '../../shell-integration/shell-context.js';
import { isHistorySource, type QueryContext, type Suggestion } from '../suggest/history-suggestions.js';

export type FilterMode = 'all' | 'context-only' | 'history-only';

export const FILTER_MODE_KEY = 'terminal.autocomplete.filterMode';
export const STATE_DEBOUNCE_MS = 80;
export const SUGGESTOR_LIMIT_MS = 180;
export const MAX_SHOWN = 100;
export const HISTORY_FIRST = 3;
export const SOURCE_BONUS = 8;
export const ISSUE_INTERVAL_MS = 10_000;

/** The suggestors in the order they are registered. */
export const SUGGESTOR_ORDER = [
  'history-directory',
  'history-command-pattern',
  'history-command',
  'spec-command',
] as const;

export interface Suggestor {
  readonly id: string;
  matches(ctx: QueryContext): boolean;
  suggest(ctx: QueryContext): Promise<Suggestion[]>;
}

/** Text, cursor and highest cursor joined by NUL: a change of it drives the panel. */
export function inputSignature(text: string, cursorIndex: number, maxCursorIndex: number): string {
  return `${text}\0${cursorIndex}\0${maxCursorIndex}`;
}

export interface PromptState {
  inputText: string;
  cursorIndex: number;
  cwd: string;
  shellContext: ShellContext;
  terminalId: string;
}

/** What the suggestors are asked: "cd" and its fragment, else the command before the cursor. */
export function queryContext(state: PromptState, manual = false): QueryContext | null {
  const { inputText, cursorIndex, cwd, shellContext, terminalId } = state;
  const cursor = Math.max(0, cursorIndex);
  const beforeCursor = inputText.padEnd(cursor, ' ').slice(0, cursor);
  const base = { beforeCursor, inputText, cursorIndex: cursor, cwd, shellContext, terminalId, replaceEnd: cursor };
  if (!beforeCursor.trim()) {
    return manual ? { ...base, mode: 'command', query: '', replaceStart: 0 } : null;
  }
  const cd = /^\s*cd\s+/.exec(beforeCursor);
  if (cd) return { ...base, mode: 'cd', fragment: beforeCursor.slice(cd[0].length), replaceStart: cd[0].length };
  return { ...base, mode: 'command', query: beforeCursor.trim(), replaceStart: 0 };
}

export function isHistorySuggestion(s: Pick<Suggestion, 'source'>): boolean {
  return isHistorySource(s.source);
}

export type SourceDot = 'history-local' | 'history' | 'context';

export function sourceDot(s: Pick<Suggestion, 'source'>): SourceDot {
  const parts = s.source.split('+').map((p) => p.trim());
  if (parts.some((p) => p.endsWith('-local'))) return 'history-local';
  return parts.some((p) => p.startsWith('history-')) ? 'history' : 'context';
}

/** The input after a pick: padded up to the range's end, the range replaced, the cursor after the inserted text. */
export function applySuggestion(
  inputText: string,
  s: Pick<Suggestion, 'insertText' | 'replaceStart' | 'replaceEnd'>,
): { text: string; cursorIndex: number } {
  const padded = inputText.padEnd(Math.max(0, s.replaceEnd), ' ');
  const end = Math.min(Math.max(0, s.replaceEnd), padded.length);
  const start = Math.min(Math.max(0, s.replaceStart), end);
  return { text: padded.slice(0, start) + s.insertText + padded.slice(end), cursorIndex: start + s.insertText.length };
}

/** All results in one list, best first, without picks that would leave the input as it is. */
export function rank(results: readonly Suggestion[], inputText: string): Suggestion[] {
  return results.filter((s) => applySuggestion(inputText, s).text !== inputText).sort((a, b) => b.score - a.score);
}

const DETAIL_FIELDS = ['selectedCommand', 'selectedPath', 'selectedPatternSignature', 'liveCollapsedFrom'] as const;

/** Same label (any case) and range: one entry of the better, its sources joined, 8 more per extra source. */
export function mergeDuplicates(list: readonly Suggestion[]): Suggestion[] {
  const groups = new Map<string, Suggestion[]>();
  for (const s of list) {
    const key = `${s.label.toLowerCase()}\0${s.replaceStart}\0${s.replaceEnd}`;
    const g = groups.get(key);
    if (g) g.push(s);
    else groups.set(key, [s]);
  }
  const out: Suggestion[] = [];
  for (const group of groups.values()) {
    if (group.length === 1) {
      out.push(group[0]!);
      continue;
    }
    const best = group.reduce((a, b) => (b.score > a.score ? b : a));
    const merged: Suggestion = { ...best };
    for (const other of group) {
      if (other === best) continue;
      if (!merged.description && other.description) merged.description = other.description;
      for (const field of DETAIL_FIELDS) {
        if (merged[field] === undefined && other[field] !== undefined)
          (merged as unknown as Record<string, unknown>)[field] = other[field];
      }
    }
    const sources = [...new Set(group.flatMap((s) => s.source.split('+').map((p) => p.trim())))].sort();
    merged.source = sources.join(' + ');
    merged.score = best.score + SOURCE_BONUS * (sources.length - 1);
    out.push(merged);
  }
  return out.sort((a, b) => b.score - a.score);
}

/** The list a filter mode shows, at most 100. */
export function filterByMode(list: readonly Suggestion[], mode: FilterMode): Suggestion[] {
  if (mode === 'history-only') return list.filter(isHistorySuggestion).slice(0, MAX_SHOWN);
  if (mode === 'context-only') return list.filter((s) => !isHistorySuggestion(s)).slice(0, MAX_SHOWN);
  const merged = mergeDuplicates(list);
  const history = merged.filter(isHistorySuggestion);
  const others = merged.filter((s) => !isHistorySuggestion(s));
  return [...history.slice(0, HISTORY_FIRST), ...others, ...history.slice(HISTORY_FIRST)].slice(0, MAX_SHOWN);
}

const NEXT_MODE: Record<FilterMode, FilterMode> = {
  all: 'context-only',
  'context-only': 'history-only',
  'history-only': 'all',
};

export function nextFilterMode(mode: FilterMode): FilterMode {
  return NEXT_MODE[mode];
}

export function parseFilterMode(value: string | null): FilterMode {
  return value === 'context-only' || value === 'history-only' ? value : 'all';
}

/** The next selection of a list: down from none is the first, past the last wraps; up from none or the first is the last. */
export function moveSelection(selected: number | null, count: number, direction: 'down' | 'up'): number | null {
  if (count <= 0) return null;
  if (direction === 'down') return selected === null || selected >= count - 1 ? 0 : selected + 1;
  return selected === null || selected <= 0 ? count - 1 : selected - 1;
}

/** Whether a key counts as typing (clears the flag that keeps a hidden panel hidden). */
export function isTypingKey(event: { key: string; ctrlKey: boolean; altKey: boolean; metaKey: boolean }): boolean {
  if (event.ctrlKey || event.altKey || event.metaKey) return false;
  return [...event.key].length === 1 || event.key === 'Backspace' || event.key === 'Delete';
}

export function isArrowKey(key: string): boolean {
  return key === 'ArrowUp' || key === 'ArrowDown' || key === 'ArrowLeft' || key === 'ArrowRight';
}

/** Reports the same failure at most once per interval. */
export class IssueThrottle {
  private readonly last = new Map<string, number>();

  constructor(
    private readonly now: () => number = Date.now,
    private readonly interval = ISSUE_INTERVAL_MS,
  ) {}

  /** Whether this failure is to be reported now (and remembers it). */
  admit(key: string): boolean {
    const at = this.now();
    const before = this.last.get(key);
    if (before !== undefined && at - before < this.interval) return false;
    this.last.set(key, at);
    return true;
  }
}

export interface SuggestorTimers {
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export interface SuggestorRunOptions {
  /** The suggestors with a call that has not finished yet; kept up to date here. */
  inFlight: Set<string>;
  limitMs(suggestorId: string): number;
  /** A failure other than a time-out. */
  failed(suggestorId: string, message: string): void;
  timers: SuggestorTimers;
}

const TIMED_OUT = Symbol('timed out');

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** The suggestors whose test holds for the context; a test that throws counts as that suggestor's failure. */
export function matchingSuggestors(
  list: readonly Suggestor[],
  ctx: QueryContext,
  failed: (id: string, message: string) => void,
): Suggestor[] {
  return list.filter((s) => {
    try {
      return s.matches(ctx);
    } catch (e) {
      failed(s.id, messageOf(e));
      return false;
    }
  });
}

/**
 * Runs the suggestors side by side, each within its limit: one still busy from before, one out of
 * time and one that fails add nothing; only the failure is reported.
 */
export async function runSuggestors(
  list: readonly Suggestor[],
  ctx: QueryContext,
  options: SuggestorRunOptions,
): Promise<Suggestion[]> {
  const { inFlight, timers } = options;
  const one = async (s: Suggestor): Promise<Suggestion[]> => {
    if (inFlight.has(s.id)) return [];
    inFlight.add(s.id);
    let call: Promise<Suggestion[]>;
    try {
      call = Promise.resolve(s.suggest(ctx));
    } catch (e) {
      call = Promise.reject(e);
    }
    void call.then(
      () => inFlight.delete(s.id),
      () => inFlight.delete(s.id),
    );
    let handle: unknown;
    const timeout = new Promise<typeof TIMED_OUT>((resolve) => {
      handle = timers.setTimer(() => resolve(TIMED_OUT), options.limitMs(s.id));
    });
    try {
      const result = await Promise.race([call, timeout]);
      return result === TIMED_OUT ? [] : Array.isArray(result) ? result : [];
    } catch (e) {
      options.failed(s.id, messageOf(e));
      return [];
    } finally {
      timers.clearTimer(handle);
    }
  };
  return (await Promise.all(list.map(one))).flat();
}

/** The "spec-command" suggestor waits for its providers' limit and 20 ms more; the others 180 ms. */
export function suggestorLimitMs(suggestorId: string, providerTimeoutMs: number): number {
  return suggestorId === 'spec-command' ? Math.max(SUGGESTOR_LIMIT_MS, providerTimeoutMs + 20) : SUGGESTOR_LIMIT_MS;
}

export interface SuggestorFailure {
  suggestorId: string;
  message: string;
  input: string;
  terminalId: string;
}

export interface ProviderFailure {
  providerId: string;
  suggestorId: string;
  command: string;
  message: string;
}

export const FAILURE_HEADER = 'Autocomplete provider failed';

/** The notification text of a failure, and the key its throttle counts it under. */
export function failureNotice(issue: SuggestorFailure | ProviderFailure): { key: string; body: string } {
  if ('providerId' in issue) {
    const lines = [`Provider: ${issue.suggestorId}/${issue.providerId}`];
    if (issue.command) lines.push(`Command: ${issue.command}`);
    lines.push(issue.message);
    return { key: `${issue.suggestorId}\0${issue.providerId}\0${issue.message}`, body: lines.join('\n') };
  }
  return {
    key: `${issue.suggestorId}\0\0${issue.message}`,
    body: [`Provider: ${issue.suggestorId}`, `Input: ${issue.input}`, issue.message].join('\n'),
  };
}

export interface FailureNotification {
  header: string;
  body: string;
  type: 'error';
  source: 'autocomplete';
}

/** Turns failures into error notifications, the same one at most once per 10 s. */
export class FailureReporter {
  private readonly throttle: IssueThrottle;

  constructor(
    private readonly publish: (n: FailureNotification) => void,
    now: () => number = Date.now,
  ) {
    this.throttle = new IssueThrottle(now);
  }

  report(issue: SuggestorFailure | ProviderFailure): void {
    const { key, body } = failureNotice(issue);
    if (this.throttle.admit(key)) this.publish({ header: FAILURE_HEADER, body, type: 'error', source: 'autocomplete' });
  }
}
