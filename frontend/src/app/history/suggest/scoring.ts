// Scoring of history rows for the prompt's suggestions: word matches, saturation, decay and the
// weighted command score with its bonuses.
import type { CommandRow } from '../session-command-log.js';

const HOUR = 3_600_000;
const DAY = 24 * HOUR;

export const COMMAND_WEIGHTS = {
  text: 0.32,
  cwd: 0.26,
  select: 0.12,
  exec: 0.04,
  recencySelect: 0.06,
  recencyExec: 0.04,
  transitionProbability: 0.11,
  transitionCount: 0.03,
  transitionRecency: 0.02,
} as const;
export const COMMAND_SATURATION = { cwd: 8, select: 10, exec: 20, transition: 5 } as const;
export const COMMAND_HALF_LIFE = { select: 3 * DAY, exec: 7 * DAY, transition: 7 * DAY, cwd: 4 * HOUR } as const;
export const COMMAND_BONUS = {
  sameFirstWord: 8,
  ranHere: 18,
  pickedHere: 6,
  hereRecency: 22,
  transitionPrior: 1,
} as const;

/** How well one query token matches one word: prefix 1, contained 0.7, letters in order 0.5. */
export function matchScore(token: string, word: string): number {
  if (!token || !word) return 0;
  if (word.startsWith(token)) return 1;
  if (word.includes(token)) return 0.7;
  let i = 0;
  for (const c of word) if (c === token[i]) i++;
  return i === token.length ? 0.5 : 0;
}

export function saturation(x: number, k: number): number {
  return x > 0 ? x / (x + k) : 0;
}

export function decay(age: number, halfLife: number): number {
  if (!Number.isFinite(age) || age < 0 || !(halfLife > 0)) return 0;
  return Math.exp((-Math.LN2 * age) / halfLife);
}

export function age(now: number, t: number | null | undefined): number {
  if (typeof t !== 'number' || !Number.isFinite(t) || t <= 0) return Infinity;
  return Math.max(0, now - t);
}

export function words(text: string): string[] {
  const t = text.trim().toLowerCase();
  return t ? t.split(/\s+/) : [];
}

export function uniqueTokens(text: string): string[] {
  return [...new Set(words(text))];
}

export function firstWord(text: string): string {
  return text.trimStart().split(/\s/, 1)[0]!.toLowerCase();
}

export function documentFrequency(token: string, rows: readonly (readonly string[])[]): number {
  return rows.filter((ws) => ws.some((w) => matchScore(token, w) > 0)).length;
}

export interface CommandScoreInput {
  tokens: readonly string[];
  /** Document frequency of each token over the fetched rows, in the tokens' order. */
  frequencies: readonly number[];
  rowCount: number;
  inputFirstWord: string;
  now: number;
}

/** The command score of one row; null when a query token matches none of its words. */
export function commandScore(row: CommandRow, input: CommandScoreInput): number | null {
  const rowWords = words(row.command);
  let weighted = 0;
  let idfSum = 0;
  for (let t = 0; t < input.tokens.length; t++) {
    const matches = rowWords
      .map((w) => matchScore(input.tokens[t]!, w))
      .filter((m) => m > 0)
      .sort((a, b) => b - a);
    if (matches.length === 0) return null;
    const tokenScore = matches.reduce((sum, m, i) => sum + m * 0.3 ** i, 0);
    const df = input.frequencies[t] ?? 0;
    const idf = Math.log(1 + (input.rowCount - df + 0.5) / (df + 0.5));
    weighted += tokenScore * idf;
    idfSum += idf;
  }
  const text = idfSum > 0 ? weighted / idfSum : 0;
  const now = input.now;
  const cwd = saturation(row.cwdExecCount + 1.5 * row.cwdSelectCount, COMMAND_SATURATION.cwd);
  const select = saturation(row.selectCount, COMMAND_SATURATION.select);
  const exec = saturation(row.execCount, COMMAND_SATURATION.exec);
  const recencySelect = Math.max(
    decay(age(now, row.lastSelectAt), COMMAND_HALF_LIFE.select),
    decay(age(now, row.cwdLastSelectAt), COMMAND_HALF_LIFE.select),
  );
  const recencyExec = Math.max(
    decay(age(now, row.lastExecAt), COMMAND_HALF_LIFE.exec),
    decay(age(now, row.cwdLastExecAt), COMMAND_HALF_LIFE.exec),
  );
  const n = input.rowCount;
  const transitionProbability =
    row.transitionCount > 0 && row.transitionTotal > 0 && n > 0
      ? (row.transitionCount + COMMAND_BONUS.transitionPrior) /
        (row.transitionTotal + COMMAND_BONUS.transitionPrior * n)
      : 0;
  const transitionCount = saturation(row.transitionCount, COMMAND_SATURATION.transition);
  const transitionRecency = decay(age(now, row.lastTransitionAt), COMMAND_HALF_LIFE.transition);
  const w = COMMAND_WEIGHTS;
  let score =
    100 *
    (w.text * text +
      w.cwd * cwd +
      w.select * select +
      w.exec * exec +
      w.recencySelect * recencySelect +
      w.recencyExec * recencyExec +
      w.transitionProbability * transitionProbability +
      w.transitionCount * transitionCount +
      w.transitionRecency * transitionRecency);
  if (input.inputFirstWord && firstWord(row.command) === input.inputFirstWord) score += COMMAND_BONUS.sameFirstWord;
  if (row.cwdExecCount > 0) {
    score +=
      COMMAND_BONUS.ranHere +
      COMMAND_BONUS.hereRecency *
        decay(age(now, Math.max(row.cwdLastExecAt, row.cwdLastSelectAt)), COMMAND_HALF_LIFE.cwd);
  }
  if (row.cwdSelectCount > 0) score += COMMAND_BONUS.pickedHere;
  return score;
}

/** The score of a row when nothing is typed yet: counts first, then how new its last use is. */
export function emptyQueryScore(row: CommandRow): number {
  const newest = Math.max(row.lastExecAt, row.lastSelectAt);
  const newestHere = Math.max(row.cwdLastExecAt, row.cwdLastSelectAt);
  return (
    row.selectCount * 1000 +
    row.execCount * 100 +
    row.cwdSelectCount * 2500 +
    row.cwdExecCount * 350 +
    Math.floor(newest / 1000) +
    Math.floor(newestHere / 250)
  );
}
