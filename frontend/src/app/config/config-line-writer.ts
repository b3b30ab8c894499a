// Changes single keys of the user's settings file in place: every other line, comment and blank line
// stays as it is.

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
    const lines = text === '' ? [] : text.split(/\r?\n/);
    if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
    for (const [key, value] of entries(changes)) {
      if (value === null) {
        for (let i = lines.length - 1; i >= 0; i--) {
          if (ConfigLineWriter.keyOf(lines[i]) === key) lines.splice(i, 1);
        }
        continue;
      }
      const line = `${key} = ${value}`;
      const existing = lines.flatMap((l, i) => (ConfigLineWriter.keyOf(l) === key ? [i] : []));
      if (existing.length > 0) {
        lines[existing[0]] = line;
        for (const i of existing.slice(1).reverse()) lines.splice(i, 1);
        continue;
      }
      const segments = key.split('.');
      let best = 0;
      let at = -1;
      lines.forEach((l, i) => {
        const k = ConfigLineWriter.keyOf(l);
        if (k === undefined) return;
        const n = sharedSegments(segments, k.split('.'));
        if (n >= 1 && n >= best) {
          best = n;
          at = i;
        }
      });
      if (at >= 0) lines.splice(at + 1, 0, line);
      else lines.push(line);
    }
    return lines.length === 0 ? '' : `${lines.join('\n')}\n`;
  }
}
