// Conflict blocks as git writes them into a working file: "<<<<<<<" ours, an optional "|||||||"
// base (diff3), "=======" and theirs, ">>>>>>>". Pure functions, shared by the conflict view and
// the check that a file still holds markers.

export type Segment =
  | { kind: 'text'; text: string }
  | { kind: 'conflict'; ours: string; theirs: string; oursLabel: string; theirsLabel: string };

export type ConflictSegment = Extract<Segment, { kind: 'conflict' }>;

type Marker = { char: '<' | '|' | '=' | '>'; label: string };

/** Lines that keep their line ends; no empty line after a final line feed. */
export function splitKeepingEnds(text: string): string[] {
  const lines: string[] = [];
  let start = 0;
  for (;;) {
    const at = text.indexOf('\n', start);
    if (at < 0) break;
    lines.push(text.slice(start, at + 1));
    start = at + 1;
  }
  if (start < text.length) lines.push(text.slice(start));
  return lines;
}

/** The marker a line is, or null; a separator that carries a label is content. */
export function markerOf(line: string): Marker | null {
  const bare = line.endsWith('\r\n') ? line.slice(0, -2) : line.endsWith('\n') ? line.slice(0, -1) : line;
  const char = bare[0];
  if (char !== '<' && char !== '|' && char !== '=' && char !== '>') return null;
  if (bare.length < 7 || bare.slice(0, 7) !== char.repeat(7)) return null;
  if (bare.length === 7) return { char, label: '' };
  if (bare[7] !== ' ' || char === '=') return null;
  return { char, label: bare.slice(8) };
}

/** The text cut into plain segments and conflict blocks; an unfinished block stays text. */
export function parseConflicts(text: string): Segment[] {
  const lines = splitKeepingEnds(text);
  const segments: Segment[] = [];
  let plain = '';
  const pushText = (t: string) => {
    plain += t;
  };
  const flush = () => {
    if (plain !== '') segments.push({ kind: 'text', text: plain });
    plain = '';
  };
  let i = 0;
  while (i < lines.length) {
    const start = markerOf(lines[i]!);
    if (start?.char !== '<') {
      pushText(lines[i]!);
      i++;
      continue;
    }
    // try a block from here
    let section: 'ours' | 'base' | 'theirs' = 'ours';
    let ours = '';
    let theirs = '';
    let done: ConflictSegment | null = null;
    let j = i + 1;
    for (; j < lines.length; j++) {
      const line = lines[j]!;
      const m = markerOf(line);
      if (m?.char === '<') break;
      if (m?.char === '|' && section === 'ours') {
        section = 'base';
        continue;
      }
      if (m?.char === '=' && section !== 'theirs') {
        section = 'theirs';
        continue;
      }
      if (m?.char === '>' && section === 'theirs') {
        done = { kind: 'conflict', ours, theirs, oursLabel: start.label, theirsLabel: m.label };
        break;
      }
      if (section === 'ours') ours += line;
      else if (section === 'theirs') theirs += line;
    }
    if (done) {
      flush();
      segments.push(done);
      i = j + 1;
    } else {
      // abandoned: the start line is text, and parsing goes on after it
      pushText(lines[i]!);
      i++;
    }
  }
  flush();
  return segments;
}

export function conflictsOf(segments: readonly Segment[]): ConflictSegment[] {
  return segments.filter((s): s is ConflictSegment => s.kind === 'conflict');
}

export function hasConflictBlocks(text: string): boolean {
  return parseConflicts(text).some((s) => s.kind === 'conflict');
}
