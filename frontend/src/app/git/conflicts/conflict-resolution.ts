// What the conflict view builds from a parsed file: the output of the ticked sides, the rows of
// the two panes, the names of the sides and the prompt for a file without conflict blocks.
import type { Head, Incoming } from '../git-model.js';
import type { Segment } from './conflict-blocks.js';

/** The segments of a parsed working file (text between blocks, and conflict blocks). */
export type ResolutionSegment = Segment;

export type Side = 'ours' | 'theirs';

/** Per conflict, the sides ticked, in tick order. */
export type Picks = readonly (readonly Side[])[];

export interface Resolution {
  text: string;
  /** Where each conflict's output begins in the text. */
  starts: number[];
}

export interface PaneRow {
  text: string;
  /** The line number in that side's version; null for a filler row. */
  number: number | null;
  conflict: number | null;
  first: boolean;
}

export interface SideName {
  sha: string | null;
  name: string;
}

export function resolve(segments: readonly ResolutionSegment[], picks: Picks): Resolution {
  let text = '';
  const starts: number[] = [];
  let index = 0;
  for (const s of segments) {
    if (s.kind === 'text') {
      text += s.text;
      continue;
    }
    starts.push(text.length);
    for (const side of picks[index] ?? []) text += s[side];
    index++;
  }
  return { text, starts };
}

/** Lines split at LF or CR LF, without a final empty line. */
export function linesOf(text: string): string[] {
  if (text === '') return [];
  const lines = text.split(/\r?\n/);
  if (lines[lines.length - 1] === '') lines.pop();
  return lines;
}

export function paneRows(segments: readonly ResolutionSegment[], side: Side): PaneRow[] {
  const rows: PaneRow[] = [];
  let number = 1;
  let conflict = 0;
  for (const s of segments) {
    if (s.kind === 'text') {
      for (const line of linesOf(s.text)) rows.push({ text: line, number: number++, conflict: null, first: false });
      continue;
    }
    const mine = linesOf(s[side]);
    const other = linesOf(s[side === 'ours' ? 'theirs' : 'ours']);
    const count = Math.max(mine.length, other.length, 1);
    for (let i = 0; i < count; i++) {
      const line = mine[i];
      rows.push({
        text: line ?? '',
        number: line === undefined ? null : number++,
        conflict,
        first: i === 0,
      });
    }
    conflict++;
  }
  return rows;
}

/** The width in characters a pane needs, a tab counting as 8. */
export function paneWidth(rows: readonly PaneRow[]): number {
  let widest = 0;
  for (const r of rows) {
    let w = 0;
    for (const ch of r.text) w += ch === '\t' ? 8 : 1;
    if (w > widest) widest = w;
  }
  return widest;
}

/** Ticking a side in one conflict: removed when ticked, else added last. */
export function toggle(picks: Picks, conflict: number, side: Side): Side[][] {
  return picks.map((p, i) => {
    if (i !== conflict) return [...p];
    return p.includes(side) ? p.filter((s) => s !== side) : [...p, side];
  });
}

/** The side box: removes the side everywhere when every conflict has it, else adds it where missing. */
export function toggleEverywhere(picks: Picks, side: Side): Side[][] {
  const all = picks.length > 0 && picks.every((p) => p.includes(side));
  return picks.map((p) => (all ? p.filter((s) => s !== side) : p.includes(side) ? [...p] : [...p, side]));
}

/** The state of a side box: every conflict has the side, some do, or none. */
export function sideState(picks: Picks, side: Side): 'all' | 'some' | 'none' {
  const count = picks.filter((p) => p.includes(side)).length;
  return count === 0 ? 'none' : count === picks.length ? 'all' : 'some';
}

function firstConflict(segments: readonly ResolutionSegment[]) {
  return segments.find((s) => s.kind === 'conflict') as Extract<ResolutionSegment, { kind: 'conflict' }> | undefined;
}

const short = (sha: string | null | undefined) => (sha ? sha.slice(0, 7) : null);

export function sideNames(
  head: Head,
  incoming: Incoming | null,
  segments: readonly ResolutionSegment[],
): { ours: SideName; theirs: SideName } {
  const first = firstConflict(segments);
  return {
    ours: { sha: short(head.sha), name: head.branch || first?.oursLabel || 'current' },
    theirs: { sha: short(incoming?.sha), name: incoming?.name || first?.theirsLabel || 'incoming' },
  };
}

export type PromptChoice = 'ours' | 'theirs' | 'base' | 'as-is';

export interface PromptButton {
  label: string;
  choice: PromptChoice;
}

export interface Prompt {
  text: string;
  buttons: PromptButton[];
}

/** The prompt for a conflicted file without blocks; the first button is the primary one. */
export function conflictPrompt(
  path: string,
  content: { tooLarge: boolean; hasBase: boolean; hasOurs: boolean; hasTheirs: boolean },
  ours: string,
  theirs: string,
): Prompt {
  const base: PromptButton[] = content.hasBase ? [{ label: 'Keep Base Version', choice: 'base' }] : [];
  const { hasOurs, hasTheirs } = content;
  if (!hasOurs && !hasTheirs && !content.hasBase) return { text: path + ' is no longer conflicted.', buttons: [] };
  if (!hasOurs && !hasTheirs) {
    return {
      text: path + ' has been deleted on both ' + ours + ' and ' + theirs + '.',
      buttons: [{ label: 'Delete the File', choice: 'ours' }, ...base],
    };
  }
  if (!hasOurs) {
    return {
      text: path + ' has been deleted on ' + ours + ', but modified on ' + theirs + '.',
      buttons: [
        { label: 'Keep Modified Version', choice: 'theirs' },
        { label: 'Delete the File', choice: 'ours' },
        ...base,
      ],
    };
  }
  if (!hasTheirs) {
    return {
      text: path + ' has been modified on ' + ours + ', but deleted on ' + theirs + '.',
      buttons: [
        { label: 'Keep Modified Version', choice: 'ours' },
        { label: 'Delete the File', choice: 'theirs' },
        ...base,
      ],
    };
  }
  const keep: PromptButton[] = [
    { label: 'Keep ' + ours + ' Version', choice: 'ours' },
    { label: 'Keep ' + theirs + ' Version', choice: 'theirs' },
    ...base,
  ];
  if (content.tooLarge) {
    return {
      text:
        path +
        ' differs on ' +
        ours +
        ' and ' +
        theirs +
        ' and is too large to show. Keep one version as a whole, or resolve it in your editor.',
      buttons: keep,
    };
  }
  return {
    text:
      path +
      ' differs on ' +
      ours +
      ' and ' +
      theirs +
      ' in a way that cannot be shown line by line (a binary file, or the markers were removed).',
    buttons: [...keep, { label: 'Mark Resolved As It Is', choice: 'as-is' }],
  };
}

/** Saving is possible when every conflict has a ticked side, or the output was edited. */
export function canSave(picks: Picks, edited: boolean): boolean {
  return edited || (picks.length > 0 && picks.every((p) => p.length > 0));
}
