// The lines picked in the hunk view: one hunk at a time; a click toggles a changed line, a click
// with Shift in the same hunk adds every changed line between it and the last click.
import type { Hunk } from './patch.js';

export interface LineSelection {
  hunk: number;
  lines: ReadonlySet<number>;
  /** The line of the last click, the anchor of a Shift range. */
  anchor: number;
}

export function clickLine(
  selection: LineSelection | null,
  hunks: readonly Hunk[],
  hunk: number,
  line: number,
  shift: boolean,
): LineSelection | null {
  const lines = hunks[hunk]?.lines;
  if (!lines || !lines[line] || lines[line]!.kind === 'context') return selection;
  if (!selection || selection.hunk !== hunk) return { hunk, lines: new Set([line]), anchor: line };
  const next = new Set(selection.lines);
  if (shift) {
    const [from, to] = selection.anchor < line ? [selection.anchor, line] : [line, selection.anchor];
    for (let i = from; i <= to; i++) if (lines[i]!.kind !== 'context') next.add(i);
  } else if (next.has(line)) {
    next.delete(line);
  } else {
    next.add(line);
  }
  return { hunk, lines: next, anchor: line };
}

/** The selected lines of a hunk in order; empty when the selection is elsewhere. */
export function selectedIn(selection: LineSelection | null, hunk: number): number[] {
  if (!selection || selection.hunk !== hunk) return [];
  return [...selection.lines].sort((a, b) => a - b);
}
