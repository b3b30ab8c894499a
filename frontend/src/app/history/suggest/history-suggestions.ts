// The prompt's suggestions drawn from the command history: commands, learned command patterns and
// directories for "cd", the grouping of similar lines into one template and the match highlighting.
import type { ShellContext } from '../../shell-integration/shell-context.js';
import {
  createPathAdapter,
  directorySuffix,
  displayPath,
  escapeForInsertion,
  isParentTraversalOnly,
  relativePath,
  shortenedLabel,
  splitWords,
  suggestionDirectory,
} from '../../shell-integration/path-adapters.js';
import type { CommandRow, DirectoryRow, PatternRow, SessionCommandLog } from '../session-command-log.js';
import {
  age,
  commandScore,
  decay,
  documentFrequency,
  emptyQueryScore,
  firstWord,
  matchScore,
  saturation,
  uniqueTokens,
  words,
} from './scoring.js';
import { learnSignature, tokenize } from './signature.js';

export interface QueryContext {
  mode: 'command' | 'cd';
  beforeCursor: string;
  inputText: string;
  cursorIndex: number;
  cwd: string;
  shellContext: ShellContext;
  terminalId: string;
  /** "command": the text before the cursor, trimmed. */
  query?: string;
  /** "cd": the text after "cd" and its blanks. */
  fragment?: string;
  replaceStart: number;
  replaceEnd: number;
}

export interface MatchRange {
  start: number;
  end: number;
}

export interface Suggestion {
  label: string;
  description: string;
  insertText: string;
  score: number;
  source: string;
  replaceStart: number;
  replaceEnd: number;
  completionBehavior?: 'continue' | 'final';
  selectedCommand?: string;
  selectedPath?: string;
  selectedPatternSignature?: string;
  liveCollapsedFrom?: string[];
  matchRanges?: MatchRange[];
}

export interface SuggestionProvider {
  readonly id: string;
  matches(ctx: QueryContext): boolean;
  suggest(ctx: QueryContext): Promise<Suggestion[]>;
}

export type HistoryQueries = Pick<SessionCommandLog, 'searchCommands' | 'searchCommandPatterns' | 'searchDirectories'>;
export type HistoryFeedback = Pick<
  SessionCommandLog,
  'confirmLivePattern' | 'markCommandPatternSelected' | 'markCommandSelected' | 'markDirectorySelected'
>;

export const COMMAND_ROWS = 250;
export const COMMAND_SUGGESTIONS = 100;
export const PATTERN_ROWS = 100;
export const DIRECTORY_ROWS = 100;
export const PATTERN_MIN_SCORE = 55;
export const GROUP_SCORE_FACTOR = 0.9;
const PATTERN_AGE_HALF_LIFE = 1_209_600_000;
const DIRECTORY_VISIT_HALF_LIFE = 604_800_000;
const DIRECTORY_SELECT_HALF_LIFE = 432_000_000;

export function isHistorySource(source: string): boolean {
  // merged suggestions name their sources joined by " + "
  return source.split('+').some((p) => p.trim().startsWith('history-'));
}

const isHistoryLine = (s: Suggestion) => s.source === 'history-cmd' || s.source === 'history-cmd-local';
const byScore = (a: Suggestion, b: Suggestion) => b.score - a.score;

/** Scores fetched rows against the query; rows already typed in full and rows a token misses are dropped. */
export function scoreCommandRows(
  rows: readonly CommandRow[],
  query: string,
  inputText: string,
  now: number,
): [CommandRow, number][] {
  const tokens = uniqueTokens(query);
  const typed = new Set(words(inputText));
  const rowWords = rows.map((r) => words(r.command));
  const frequencies = tokens.map((t) => documentFrequency(t, rowWords));
  const out: [CommandRow, number][] = [];
  rows.forEach((row, i) => {
    const ws = rowWords[i]!;
    if (ws.length > 0 && ws.every((w) => typed.has(w))) return;
    const score =
      tokens.length === 0
        ? emptyQueryScore(row)
        : commandScore(row, { tokens, frequencies, rowCount: rows.length, inputFirstWord: firstWord(inputText), now });
    if (score !== null) out.push([row, score]);
  });
  return out;
}

export class HistoryCommandProvider implements SuggestionProvider {
  readonly id = 'history-command';
  constructor(
    private readonly history: HistoryQueries,
    private readonly now: () => number = Date.now,
  ) {}

  matches(ctx: QueryContext): boolean {
    return ctx.mode === 'command';
  }

  async suggest(ctx: QueryContext): Promise<Suggestion[]> {
    const query = (ctx.query ?? '').trim();
    const tokens = uniqueTokens(query);
    if (query && tokens.length === 0) return [];
    const rows = await this.history.searchCommands(tokens[0] ?? '', ctx.cwd, COMMAND_ROWS);
    if (rows.length === 0) return [];
    return scoreCommandRows(rows, query, ctx.inputText, this.now())
      .map(([row, score]): Suggestion => {
        const here = row.cwdExecCount > 0;
        return {
          label: row.command,
          insertText: row.command,
          score,
          description: here ? 'executed in current directory' : 'executed elsewhere on this computer',
          source: here ? 'history-cmd-local' : 'history-cmd',
          replaceStart: 0,
          replaceEnd: ctx.inputText.length,
          selectedCommand: row.command,
        };
      })
      .sort(byScore)
      .slice(0, COMMAND_SUGGESTIONS);
  }
}

const isVariableSlot = (s: PatternRow['slots'][number]) =>
  s.totalCount >= 2 && s.distinctValues >= 2 && s.topCount <= 0.9 * s.totalCount;

type Part = { value: string } | { slotIndex: number };

function partsOf(row: PatternRow): Part[] | null {
  const parts = row.signatureParts;
  if (!Array.isArray(parts)) return null;
  const ok = parts.every(
    (p) =>
      p &&
      typeof p === 'object' &&
      (typeof (p as { value?: unknown }).value === 'string' ||
        typeof (p as { slotIndex?: unknown }).slotIndex === 'number'),
  );
  return ok ? (parts as Part[]) : null;
}

/** The suggestion of one learned pattern, or null when it is not helpful or scores below the minimum. */
export function patternSuggestion(row: PatternRow, ctx: QueryContext, now: number): Suggestion | null {
  const parts = partsOf(row);
  if (!parts || parts.length === 0 || !('value' in parts[0]!)) return null;
  const slotCount = parts.filter((p) => 'slotIndex' in p).length;
  const stable = parts.filter((p): p is { value: string } => 'value' in p);
  const slotOf = (i: number) => row.slots.find((s) => s.slotIndex === i);
  const helpful =
    row.selectedCount >= 1 &&
    row.totalCount >= 2 &&
    slotCount >= 1 &&
    stable.length >= 2 &&
    stable.some((p) => !p.value.startsWith('-')) &&
    parts.some(
      (p) =>
        'slotIndex' in p &&
        isVariableSlot(
          slotOf(p.slotIndex) ?? { slotIndex: 0, totalCount: 0, distinctValues: 0, topValue: '', topCount: 0 },
        ),
    );
  if (!helpful) return null;
  let k = 0;
  const label = parts
    .map((p) => {
      if ('value' in p) return p.value;
      const slot = slotOf(p.slotIndex);
      if (slot && !isVariableSlot(slot)) return slot.topValue;
      return `{arg${++k}}`;
    })
    .join(' ');
  const base = commandScore(
    {
      command: label,
      execCount: row.totalCount,
      lastExecAt: row.lastSeenAt,
      selectCount: 0,
      lastSelectAt: 0,
      cwdExecCount: 0,
      cwdSelectCount: 0,
      cwdLastExecAt: 0,
      cwdLastSelectAt: 0,
      transitionCount: 0,
      transitionTotal: 0,
      lastTransitionAt: 0,
    },
    {
      tokens: uniqueTokens(ctx.query ?? ''),
      frequencies: uniqueTokens(ctx.query ?? '').map((t) => documentFrequency(t, [words(label)])),
      rowCount: 1,
      inputFirstWord: firstWord(ctx.inputText),
      now,
    },
  );
  if (base === null) return null;
  const spread = row.slots.reduce((sum, s) => sum + (s.totalCount > 0 ? s.distinctValues / s.totalCount : 0), 0);
  const score =
    base +
    14 * spread +
    2 * row.totalCount +
    18 * row.selectedCount -
    (stable.length < 2 ? 24 : 0) -
    42 * (1 - decay(age(now, row.lastSeenAt), PATTERN_AGE_HALF_LIFE));
  if (score < PATTERN_MIN_SCORE) return null;
  const placeholder = label.indexOf('{arg');
  return {
    label,
    description: 'Learned command pattern',
    insertText: placeholder < 0 ? label : label.slice(0, placeholder),
    score,
    source: 'history-pattern',
    replaceStart: 0,
    replaceEnd: ctx.inputText.length,
    selectedPatternSignature: row.signatureKey,
    completionBehavior: 'continue',
  };
}

export class HistoryPatternProvider implements SuggestionProvider {
  readonly id = 'history-command-pattern';
  constructor(
    private readonly history: HistoryQueries,
    private readonly now: () => number = Date.now,
  ) {}

  matches(ctx: QueryContext): boolean {
    return ctx.mode === 'command' && ctx.beforeCursor.trim() !== '';
  }

  async suggest(ctx: QueryContext): Promise<Suggestion[]> {
    const query = (ctx.query ?? '').trim();
    if (!query) return [];
    const rows = await this.history.searchCommandPatterns(query, PATTERN_ROWS);
    const now = this.now();
    return rows
      .map((r) => patternSuggestion(r, ctx, now))
      .filter((s): s is Suggestion => s !== null)
      .sort(byScore);
  }
}

function occurrences(text: string, word: string): number {
  if (!word) return 0;
  let n = 0;
  for (let i = text.indexOf(word); i >= 0; i = text.indexOf(word, i + word.length)) n++;
  return n;
}

/** The directory score of a row for the fragment's words; null when a word matches no part of it. */
export function directoryScore(row: DirectoryRow, fragmentWords: readonly string[], now: number): number | null {
  const candidates = [row.basename, ...row.path.split(/[/\\]/)].map((p) => p.trim().toLowerCase()).filter((p) => p);
  let sum = 0;
  for (const w of fragmentWords) {
    const best = Math.max(0, ...candidates.map((c) => matchScore(w, c)));
    if (best === 0) return null;
    sum += best;
  }
  const text = fragmentWords.length ? sum / fragmentWords.length : 0;
  const lower = row.path.toLowerCase();
  const hits = fragmentWords.reduce((n, w) => n + occurrences(lower, w), 0);
  return (
    100 *
    (0.45 * text +
      0.1 * saturation(hits, 6) +
      0.2 * saturation(row.selectCount, 10) +
      0.15 * saturation(row.visitCount, 14) +
      0.06 * decay(age(now, row.lastVisitAt), DIRECTORY_VISIT_HALF_LIFE) +
      0.04 * decay(age(now, row.lastSelectAt), DIRECTORY_SELECT_HALF_LIFE))
  );
}

export class HistoryDirectoryProvider implements SuggestionProvider {
  readonly id = 'history-directory';
  constructor(
    private readonly history: HistoryQueries,
    private readonly now: () => number = Date.now,
  ) {}

  matches(ctx: QueryContext): boolean {
    return ctx.mode === 'cd' && /^cd(\s|$)/.test(ctx.beforeCursor.trimStart());
  }

  async suggest(ctx: QueryContext): Promise<Suggestion[]> {
    const shellType = ctx.shellContext.shellType;
    const fragment = ctx.fragment ?? '';
    const fragmentWords = splitWords(shellType, fragment).map((w) => w.toLowerCase());
    const rows = await this.history.searchDirectories(fragmentWords[0] ?? fragment, DIRECTORY_ROWS);
    let adapter;
    try {
      adapter = createPathAdapter(ctx.shellContext);
    } catch {
      return [];
    }
    const cwd = suggestionDirectory(adapter, ctx.cwd);
    const now = this.now();
    const out: Suggestion[] = [];
    for (const row of rows) {
      if (row.path === cwd || isParentTraversalOnly(relativePath(row.path, cwd))) continue;
      const score = directoryScore(row, fragmentWords, now);
      if (score === null) continue;
      const display = displayPath(adapter, row.path, cwd);
      if (display === '.' || display === '..' || isParentTraversalOnly(display)) continue;
      out.push({
        label: shortenedLabel(shellType, directorySuffix(shellType, display)),
        description: '',
        insertText: directorySuffix(shellType, escapeForInsertion(shellType, display)),
        score,
        source: 'history-dir',
        replaceStart: ctx.replaceStart,
        replaceEnd: ctx.replaceEnd,
        selectedPath: row.path,
        completionBehavior: 'continue',
      });
    }
    return out.sort(byScore);
  }
}

/** Folds families of similar history lines into one "Grouped commands" template and its two best lines. */
export function collapse(suggestions: readonly Suggestion[], query: string): Suggestion[] {
  const lines = suggestions.filter(isHistoryLine);
  if (lines.length < 3) return [...suggestions];
  const tokens = lines.map((l) => tokenize(l.label).map((t) => t.value));
  const candidates: number[][] = [];
  const byLength = new Map<number, number[]>();
  tokens.forEach((t, i) => {
    if (t.length >= 2) byLength.set(t.length, [...(byLength.get(t.length) ?? []), i]);
  });
  for (const [length, members] of byLength) {
    for (let pos = 1; pos < length; pos++) {
      const groups = new Map<string, number[]>();
      for (const i of members) {
        const key = JSON.stringify(tokens[i]!.filter((_, j) => j !== pos));
        groups.set(key, [...(groups.get(key) ?? []), i]);
      }
      for (const g of groups.values()) {
        if (g.length >= 3 && new Set(g.map((i) => tokens[i]![pos])).size >= 2) candidates.push([pos, ...g]);
      }
    }
  }
  candidates.sort((a, b) => b.length - a.length);
  const used = new Set<number>();
  const out: Suggestion[] = [];
  const queryWords = words(query);
  for (const [pos, ...members] of candidates) {
    if (members.some((i) => used.has(i))) continue;
    members.forEach((i) => used.add(i));
    const first = lines[members[0]!]!;
    const prefix = tokens[members[0]!]!.slice(0, pos).join(' ');
    const ranked = members.map((i) => lines[i]!).sort(byScore);
    const prefixWords = words(prefix);
    if (queryWords.every((q) => prefixWords.some((w) => matchScore(q, w) > 0))) {
      out.push({
        label: `${prefix} {arg1}`,
        description: 'Grouped commands — select to use as template',
        insertText: `${prefix} `,
        score: GROUP_SCORE_FACTOR * ranked[0]!.score,
        source: 'history-collapse',
        replaceStart: first.replaceStart,
        replaceEnd: first.replaceEnd,
        completionBehavior: 'continue',
        liveCollapsedFrom: [...new Set(members.map((i) => lines[i]!.label))],
      });
    }
    out.push(...ranked.slice(0, 2));
  }
  lines.forEach((l, i) => {
    if (!used.has(i)) out.push(l);
  });
  out.push(...suggestions.filter((s) => !isHistoryLine(s)));
  return out.sort(byScore);
}

/** Marks every occurrence of the input's words in each label, overlapping or touching ranges merged. */
export function apply(suggestions: readonly Suggestion[], ctx: QueryContext): Suggestion[] {
  const inputWords = uniqueTokens(ctx.inputText);
  return suggestions.map((s) => {
    const label = s.label.toLowerCase();
    const ranges: MatchRange[] = [];
    for (const w of inputWords) {
      for (let i = label.indexOf(w); i >= 0; i = label.indexOf(w, i + 1)) ranges.push({ start: i, end: i + w.length });
    }
    ranges.sort((a, b) => a.start - b.start || a.end - b.end);
    const merged: MatchRange[] = [];
    for (const r of ranges) {
      const last = merged[merged.length - 1];
      if (last && r.start <= last.end) last.end = Math.max(last.end, r.end);
      else merged.push({ ...r });
    }
    return { ...s, matchRanges: merged };
  });
}

/** What a pick teaches the history: a group its pattern, a pattern a pick, a line a pick here. */
export function recordPick(s: Suggestion, ctx: QueryContext, history: HistoryFeedback): void {
  if (s.source === 'history-collapse' && s.liveCollapsedFrom) {
    const members = s.liveCollapsedFrom.map(learnSignature).filter((m) => m !== null);
    const key = members[0]?.signatureKey;
    history.confirmLivePattern(members.filter((m) => m.signatureKey === key));
  } else if (s.source === 'history-pattern' && s.selectedPatternSignature) {
    history.markCommandPatternSelected(s.selectedPatternSignature);
  } else if (isHistoryLine(s) && s.selectedCommand) {
    history.markCommandSelected(s.selectedCommand, ctx.cwd);
  } else if (s.source === 'history-dir' && s.selectedPath) {
    history.markDirectorySelected(s.selectedPath);
  }
}
