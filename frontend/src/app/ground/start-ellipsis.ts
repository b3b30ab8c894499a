// Shortening a text from its start so that its end (a path's file, a title's tail) stays visible.

export const ELLIPSIS = '\u2026';

export interface Fitted {
  /** Where the visible tail starts in the text; 0 when the whole text fits. */
  start: number;
  truncated: boolean;
}

/**
 * The longest tail of `text` that fits into `width` behind "…", by binary search over `measure`.
 * A tail that would start right after "/" or "\" with a leading dot (".config") is grown by the dot
 * when that still fits.
 */
export function fitStart(text: string, width: number, measure: (shown: string) => number): Fitted {
  if (measure(text) <= width) return { start: 0, truncated: false };
  // The smallest start whose tail fits; the tail of length 0 always counts as fitting.
  let lo = 1;
  let hi = text.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (measure(ELLIPSIS + text.slice(mid)) <= width) hi = mid;
    else lo = mid + 1;
  }
  let start = lo;
  const before = text[start - 2];
  if (start >= 2 && text[start - 1] === '.' && (before === '/' || before === '\\')) {
    if (measure(ELLIPSIS + text.slice(start - 1)) <= width) start -= 1;
  }
  return { start, truncated: true };
}

export type Range = readonly [number, number];

/** Ranges clamped to the text, sorted and merged where they touch or overlap. */
export function mergeRanges(ranges: readonly Range[], length: number): [number, number][] {
  const clamped = ranges
    .map(([a, b]) => [Math.max(0, Math.min(length, a)), Math.max(0, Math.min(length, b))] as [number, number])
    .filter(([a, b]) => b > a)
    .sort((x, y) => x[0] - y[0]);
  const out: [number, number][] = [];
  for (const r of clamped) {
    const last = out[out.length - 1];
    if (last && r[0] <= last[1]) last[1] = Math.max(last[1], r[1]);
    else out.push([r[0], r[1]]);
  }
  return out;
}

export interface Piece {
  text: string;
  match: boolean;
}

/** The shown text cut into plain and marked pieces: "…" first when truncated, ranges shifted into the tail. */
export function shownPieces(text: string, fitted: Fitted, ranges: readonly Range[]): Piece[] {
  const tail = text.slice(fitted.start);
  const pieces: Piece[] = fitted.truncated ? [{ text: ELLIPSIS, match: false }] : [];
  let at = 0;
  for (const [a, b] of mergeRanges(ranges, text.length)) {
    const from = Math.max(0, a - fitted.start);
    const to = b - fitted.start;
    if (to <= 0) continue;
    if (from > at) pieces.push({ text: tail.slice(at, from), match: false });
    pieces.push({ text: tail.slice(from, to), match: true });
    at = to;
  }
  if (at < tail.length) pieces.push({ text: tail.slice(at), match: false });
  return pieces;
}
