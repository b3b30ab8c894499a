// Small formatting helpers that every git view shares.
import type { StatusEntry } from './git-model.js';

export interface RanResult {
  exitCode: number;
  stdout: string;
}

/** The trimmed output of a successful run with output, else null. */
export function trimmedOutput(result: RanResult | null | undefined): string | null {
  if (!result || result.exitCode !== 0) return null;
  const text = result.stdout.trim();
  return text === '' ? null : text;
}

const two = (n: number) => String(n).padStart(2, '0');

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** Local "today 09:05", "yesterday 23:10" or "2026-03-04 09:05" for a time in seconds. */
export function timeLabel(seconds: number, now: Date = new Date()): string {
  const d = new Date(seconds * 1000);
  const time = `${two(d.getHours())}:${two(d.getMinutes())}`;
  if (sameDay(d, now)) return `today ${time}`;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(d, yesterday)) return `yesterday ${time}`;
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${time}`;
}

/** "12 d", "3 mo" or "2 y" since a time in seconds. */
export function ageLabel(seconds: number, nowMs: number = Date.now()): string {
  const days = Math.max(0, Math.floor((nowMs - seconds * 1000) / 86_400_000));
  if (days < 30) return `${days} d`;
  if (days < 365) return `${Math.floor(days / 30)} mo`;
  return `${Math.floor(days / 365)} y`;
}

export function initials(name: string): string {
  const words = name
    .trim()
    .split(/\s+/)
    .filter((w) => w !== '');
  if (words.length === 0) return '?';
  const first = [...words[0]][0];
  const last = words.length > 1 ? [...words[words.length - 1]][0] : '';
  return (first + last).toUpperCase();
}

export function statusIcon(entry: Pick<StatusEntry, 'status' | 'isDirectory'>): string {
  if (entry.isDirectory) return 'mdiFolderOutline';
  switch (entry.status) {
    case 'A':
    case '?':
      return 'mdiPlus';
    case 'D':
      return 'mdiMinus';
    case 'U':
      return 'mdiAlert';
    default:
      return 'mdiPencil';
  }
}

export function statusClass(status: string): string {
  if (status === 'A' || status === '?') return 'status-added';
  if (status === 'D') return 'status-removed';
  if (status === 'U') return 'status-conflict';
  return 'status-edited';
}

const LANE_COLORS = [
  'var(--color-blue)',
  'var(--color-green)',
  'var(--color-magenta)',
  'var(--color-yellow)',
  'var(--color-cyan)',
  'var(--color-red)',
];

export function laneColor(index: number): string {
  return LANE_COLORS[((index % 6) + 6) % 6];
}

export function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

export function folderOf(path: string): string {
  const at = path.lastIndexOf('/');
  return at < 0 ? '' : path.slice(0, at);
}

export function lastSegment(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : path;
}

/** "zelto" for "https://host/team/zelto.git/" or "git@host:zelto.git". */
export function repositoryNameOfUrl(url: string): string {
  const text = url.trim().replace(/[/\\]+$/, '');
  const name = text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'), text.lastIndexOf(':')) + 1);
  return name.endsWith('.git') ? name.slice(0, -4) : name;
}

export function splitMessage(message: string): { summary: string; description: string } {
  const lines = message.trimEnd().split('\n');
  return { summary: lines[0] ?? '', description: lines.slice(1).join('\n').trim() };
}

export function samePath(a: string, b: string): boolean {
  const form = (p: string) => p.replace(/\\/g, '/').replace(/\/+$/, '');
  const x = form(a);
  const y = form(b);
  if (/^[A-Za-z]:/.test(x) && /^[A-Za-z]:/.test(y)) return x.toLowerCase() === y.toLowerCase();
  return x === y;
}

/** The first element for a negative index, else the one `step` away (nothing past the ends). */
export function stepInList<T>(list: readonly T[], index: number, step: number): T | undefined {
  if (list.length === 0) return undefined;
  if (index < 0) return list[0];
  const at = index + step;
  return at >= 0 && at < list.length ? list[at] : undefined;
}

export function toggleInSet<T>(set: ReadonlySet<T>, member: T): Set<T> {
  const next = new Set(set);
  if (next.has(member)) next.delete(member);
  else next.add(member);
  return next;
}
