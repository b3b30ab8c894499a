// Changes single keys of the user's settings file in place: every other line, comment and blank line
// stays as it is, byte for byte.

const KEYED_LINE = /^\s*([A-Za-z0-9_.-]+)\s*=/;

/** A change per key: the rendered value text, or null to remove the key. */
export type LineChanges = Iterable<readonly [string, string | null]> | Record<string, string | null>;

function entries(changes: LineChanges): Iterable<readonly [string, string | null]> {
  return Symbol.iterator in changes
    ? (changes as Iterable<readonly [string, string | null]>)
    : Object.entries(changes as Record<string, string | null>);
}

function sharedSegments(a: string[], b: string[]): number {
  let n = 0;
  while (n < a.length && n < b.length && a[n] === b[n]) n++;
  return n;
}

/**
 * A text's lines with their own ends, so that an edit changes only the lines it concerns; new lines
 * take the end of the file's first line.
 */
class Lines {
  readonly texts: string[];
  private readonly ends: string[];
  private readonly newline: string;

  constructor(text: string) {
    const lines = text === '' ? [] : text.split('\n');
    const ended = lines.length > 0 && lines[lines.length - 1] === '';
    if (ended) lines.pop();
    this.ends = lines.map((l) => (l.endsWith('\r') ? '\r\n' : '\n'));
    this.texts = lines.map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
    this.newline = this.ends[0] ?? '\n';
    // a last line without its end gets the file's
    if (!ended && lines.length > 0 && !lines[lines.length - 1]!.endsWith('\r'))
      this.ends[lines.length - 1] = this.newline;
  }

  indexesOf(key: string): number[] {
    return this.texts.flatMap((l, i) => (ConfigLineWriter.keyOf(l) === key ? [i] : []));
  }

  remove(i: number): void {
    this.texts.splice(i, 1);
    this.ends.splice(i, 1);
  }

  /** A new line right after the last line sharing the most leading segments with the key, else at the end. */
  insert(key: string, line: string): void {
    const segments = key.split('.');
    let best = 0;
    let at = -1;
    this.texts.forEach((l, i) => {
      const k = ConfigLineWriter.keyOf(l);
      if (k === undefined) return;
      const n = sharedSegments(segments, k.split('.'));
      if (n >= 1 && n >= best) {
        best = n;
        at = i;
      }
    });
    const where = at >= 0 ? at + 1 : this.texts.length;
    this.texts.splice(where, 0, line);
    this.ends.splice(where, 0, this.newline);
  }

  toString(): string {
    return this.texts.map((l, i) => l + this.ends[i]).join('');
  }
}

export class ConfigLineWriter {
  /** The key a line sets, or undefined for comments, blank lines and lines of another form. */
  static keyOf(line: string): string | undefined {
    if (line.trim().startsWith('#')) return undefined;
    return KEYED_LINE.exec(line)?.[1];
  }

  static keys(text: string): Set<string> {
    const out = new Set<string>();
    for (const line of text.split(/\r?\n/)) {
      const key = ConfigLineWriter.keyOf(line);
      if (key !== undefined) out.add(key);
    }
    return out;
  }

  static set(text: string, changes: LineChanges): string {
    const lines = new Lines(text);
    for (const [key, value] of entries(changes)) {
      if (value === null) {
        for (const i of lines.indexesOf(key).reverse()) lines.remove(i);
        continue;
      }
      const line = `${key} = ${value}`;
      const existing = lines.indexesOf(key);
      if (existing.length > 0) {
        lines.texts[existing[0]!] = line;
        for (const i of existing.slice(1).reverse()) lines.remove(i);
      } else {
        lines.insert(key, line);
      }
    }
    return lines.toString();
  }

  /** One more line for a key that takes several (`keybind`), after its last line; the others stay. */
  static add(text: string, key: string, value: string): string {
    const lines = new Lines(text);
    lines.insert(key, `${key} = ${value}`);
    return lines.toString();
  }
}
