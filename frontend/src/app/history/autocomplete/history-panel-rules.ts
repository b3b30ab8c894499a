// The command history pop-up's rules without Angular: scopes and their cycle, entries from the
// history's rows, filtering by the typed text, moving through entries drawn newest at the bottom,
// and the relative time of an entry.
import type { RecentCommand, RecentScope } from '../session-command-log.js';

export type HistoryScope = RecentScope;

export const HISTORY_SCOPE_KEY = 'terminal.history.scope';
export const COMPOSER_MIN_ROWS = 3;
export const COMPOSER_MAX_ROWS = 12;

const NEXT_SCOPE: Record<HistoryScope, HistoryScope> = { global: 'cwd', cwd: 'session', session: 'global' };

export function nextScope(scope: HistoryScope): HistoryScope {
  return NEXT_SCOPE[scope];
}

export function parseScope(value: string | null): HistoryScope {
  return value === 'cwd' || value === 'session' ? value : 'global';
}

export interface HistoryEntry {
  command: string;
  executedAt: number;
  origin?: 'session' | 'cwd';
}

export function entriesOf(rows: readonly RecentCommand[]): HistoryEntry[] {
  return rows.map((r) => {
    const origin = r.isCurrentSession ? 'session' : r.isCurrentCwd ? 'cwd' : undefined;
    return origin
      ? { command: r.command, executedAt: r.executedAt, origin }
      : { command: r.command, executedAt: r.executedAt };
  });
}

/** The entries whose command holds the typed text (trimmed, any case); all when nothing is typed. */
export function filterEntries(entries: readonly HistoryEntry[], inputText: string): HistoryEntry[] {
  const needle = inputText.trim().toLowerCase();
  return needle ? entries.filter((e) => e.command.toLowerCase().includes(needle)) : [...entries];
}

/**
 * The next selection; index 0 is the newest, drawn at the bottom. Up goes older (from none the
 * newest, from the oldest back to the newest), down goes newer (from none or the newest the oldest).
 */
export function moveHistorySelection(
  selected: number | null,
  count: number,
  key: 'ArrowUp' | 'ArrowDown',
): number | null {
  if (count <= 0) return null;
  if (key === 'ArrowUp') return selected === null || selected >= count - 1 ? 0 : selected + 1;
  return selected === null || selected <= 0 ? count - 1 : selected - 1;
}

const MINUTE = 60_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;
const MONTH = 2_626_560_000;
const YEAR = 31_557_600_000;

function ago(n: number, unit: string): string {
  return `${n} ${unit}${n === 1 ? '' : 's'} ago`;
}

/** "now", "5 minutes ago" … "2 years ago"; the value may be a date, a date's text or milliseconds; nothing for an invalid one. */
export function relativeTime(value: Date | string | number, now: number): string {
  const at = value instanceof Date ? value.getTime() : typeof value === 'string' ? Date.parse(value) : value;
  if (typeof at !== 'number' || !Number.isFinite(at)) return '';
  const d = Math.abs(now - at);
  if (d < MINUTE) return 'now';
  const minutes = Math.round(d / MINUTE);
  if (minutes < 60) return ago(minutes, 'minute');
  const hours = Math.round(d / HOUR);
  if (hours < 24) return ago(hours, 'hour');
  const days = Math.round(d / DAY);
  if (days < 30) return ago(days, 'day');
  const months = Math.round(d / MONTH);
  if (months < 12) return ago(months, 'month');
  return ago(Math.round(d / YEAR), 'year');
}

/** The composer's rows: one more than its lines, between 3 and 12. */
export function composerRows(text: string): number {
  return Math.min(Math.max(text.split('\n').length + 1, COMPOSER_MIN_ROWS), COMPOSER_MAX_ROWS);
}

/** What the composer submits: its text without trailing white space. */
export function composedText(text: string): string {
  return text.replace(/\s+$/, '');
}
