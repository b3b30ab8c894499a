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
      hunk.lines.push({ kind: 'context', text: line.slice(1), oldNumber: oldNumber++, newNumber: newNumber++, noNewline: false });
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
  const body: string[] = [];
  let oldCount = 0;
  let newCount = 0;
  let changes = 0;
  const keep = (marker: string, line: PatchLine) => {
    body.push(marker + line.text);
    if (line.noNewline) body.push(NO_NEWLINE);
  };
  hunk.lines.forEach((line, i) => {
    const picked = all || chosen!.has(i);
    if (line.kind === 'context') {
      keep(' ', line);
      oldCount++;
      newCount++;
    } else if (picked) {
      keep(line.kind === 'add' ? '+' : '-', line);
      if (line.kind === 'add') newCount++;
      else oldCount++;
      changes++;
    } else if ((line.kind === 'del') !== reverse) {
      // the side the patch is applied to still has this line
      keep(' ', line);
      oldCount++;
      newCount++;
    }
  });
  if (changes === 0) return null;
  const header = patch.header.filter((l) => !l.startsWith('index '));
  const at = `@@ -${hunk.oldStart},${oldCount} +${hunk.newStart},${newCount} @@` + (hunk.heading ? ' ' + hunk.heading : '');
  return [...header, at, ...body].join('\n') + '\n';
}
