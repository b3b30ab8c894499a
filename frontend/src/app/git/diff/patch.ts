// Unified patches as `git diff` prints them, and the patch that stages, unstages or discards a
// hunk or some of its lines with `git apply --recount`.

export type PatchLineKind = 'add' | 'del' | 'context';

export interface PatchLine {
  kind: PatchLineKind;
  /** Without the marker. */
  text: string;
  /** Del and context lines. */
  oldNumber: number | null;
  /** Add and context lines. */
  newNumber: number | null;
  /** Git's "\ No newline at end of file" follows. */
  noNewline: boolean;
}

export interface Hunk {
  oldStart: number;
  oldLines: number;
  newStart: number;
  newLines: number;
  /** The text after the second "@@". */
  heading: string;
  lines: PatchLine[];
}

export interface Patch {
  /** The lines before the first hunk. */
  header: string[];
  hunks: Hunk[];
  binary: boolean;
  tooLarge?: boolean;
}

export const NO_NEWLINE = '\\ No newline at end of file';

const HUNK_HEADER = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@(?: (.*))?$/;

export function emptyPatch(): Patch {
  return { header: [], hunks: [], binary: false };
}

function isBinaryMark(line: string): boolean {
  return (line.startsWith('Binary files ') && line.endsWith(' differ')) || line.startsWith('GIT binary patch');
}

export function parsePatch(text: string): Patch {
  const lines = text.split('\n');
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  const patch = emptyPatch();
  let hunk: Hunk | null = null;
  let oldNumber = 0;
  let newNumber = 0;
  for (const line of lines) {
    const m = HUNK_HEADER.exec(line);
    if (m) {
      hunk = {
        oldStart: Number(m[1]),
        oldLines: m[2] === undefined ? 1 : Number(m[2]),
        newStart: Number(m[3]),
        newLines: m[4] === undefined ? 1 : Number(m[4]),
        heading: m[5] ?? '',
        lines: [],
      };
      oldNumber = hunk.oldStart;
      newNumber = hunk.newStart;
      patch.hunks.push(hunk);
      continue;
    }
    if (!hunk) {
      patch.header.push(line);
      if (isBinaryMark(line)) patch.binary = true;
      continue;
    }
    if (line.startsWith('\\')) {
      const last = hunk.lines[hunk.lines.length - 1];
      if (last) last.noNewline = true;
      continue;
    }
    if (line.startsWith('+')) {
      hunk.lines.push({ kind: 'add', text: line.slice(1), oldNumber: null, newNumber: newNumber++, noNewline: false });
    } else if (line.startsWith('-')) {
      hunk.lines.push({ kind: 'del', text: line.slice(1), oldNumber: oldNumber++, newNumber: null, noNewline: false });
    } else {
      hunk.lines.push({
        kind: 'context',
        text: line.slice(1),
        oldNumber: oldNumber++,
        newNumber: newNumber++,
        noNewline: false,
      });
    }
  }
  return patch;
}

/**
 * The patch of one hunk, or of the selected lines of it (none selected: every line), for
 * `git apply`; null when no change is kept. A patch applied forwards (staging) keeps unselected
 * deletions as context and drops unselected additions; one applied in reverse (unstaging,
 * discarding) works on the new side, so there unselected additions become context and unselected
 * deletions are dropped.
 *
 * The side the patch is applied to keeps its final newline as it is. On the side it makes, only the
 * last line may lack one, and it keeps the final newline it has where it comes from; so a kept line
 * that lacked it and is no longer last is written as deleted without and added with a newline.
 */
export function buildPatch(
  patch: Patch,
  hunkIndex: number,
  selected: ReadonlySet<number> | readonly number[] | null = null,
  reverse = false,
): string | null {
  const hunk = patch.hunks[hunkIndex];
  if (!hunk) return null;
  const chosen = selected === null ? null : selected instanceof Set ? selected : new Set(selected as readonly number[]);
  const all = chosen === null || chosen.size === 0;
  // what the patch keeps: ' ' on both sides, '-' on the old side only, '+' on the new side only
  const kept: { marker: ' ' | '-' | '+'; line: PatchLine }[] = [];
  let changes = 0;
  hunk.lines.forEach((line, i) => {
    const picked = all || chosen!.has(i);
    if (line.kind === 'context') {
      kept.push({ marker: ' ', line });
    } else if (picked) {
      kept.push({ marker: line.kind === 'add' ? '+' : '-', line });
      changes++;
    } else if ((line.kind === 'del') !== reverse) {
      // the side the patch is applied to still has this line
      kept.push({ marker: ' ', line });
    }
  });
  if (changes === 0) return null;
  const made = reverse ? '-' : '+';
  let lastMade = -1;
  kept.forEach((k, i) => {
    if (k.marker !== (reverse ? '+' : '-')) lastMade = i;
  });
  const body: string[] = [];
  let oldCount = 0;
  let newCount = 0;
  const write = (marker: string, text: string, noNewline: boolean) => {
    body.push(marker + text);
    if (noNewline) body.push(NO_NEWLINE);
    if (marker !== '+') oldCount++;
    if (marker !== '-') newCount++;
  };
  kept.forEach((k, i) => {
    const madeNoNewline = k.line.noNewline && i === lastMade;
    if (k.marker === made) write(k.marker, k.line.text, madeNoNewline);
    else if (k.marker !== ' ') write(k.marker, k.line.text, k.line.noNewline);
    else if (k.line.noNewline === madeNoNewline) write(' ', k.line.text, madeNoNewline);
    else {
      // the applied-to side's last line without a newline that is followed by more on the other side
      write('-', k.line.text, reverse ? madeNoNewline : k.line.noNewline);
      write('+', k.line.text, reverse ? k.line.noNewline : madeNoNewline);
    }
  });
  const header = patch.header.filter((l) => !l.startsWith('index '));
  const at =
    `@@ -${hunk.oldStart},${oldCount} +${hunk.newStart},${newCount} @@` + (hunk.heading ? ' ' + hunk.heading : '');
  return [...header, at, ...body].join('\n') + '\n';
}
