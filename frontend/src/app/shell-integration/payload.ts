// The payload of an OSC 733 message: a kind prefix and "key=value;" fields whose values escape
// ";", "=", "|", backslash and line feed with a backslash. Any bytes parse, in one pass over them.

export type PayloadKind = 'capabilities' | 'prompt' | 'start';

export interface ParsedPayload {
  kind: PayloadKind;
  fields: Record<string, string>;
}

const CAPS = 'ZELTO:CAPS;';
const PROMPT = 'ZELTO:PROMPT;';
const START = 'ZELTO:START;';

const isLetter = (c: string | undefined) => c !== undefined && /^[A-Za-z]$/.test(c);

/** The fields at unescaped ";"; a backslash after "X:" that ends a field or the payload is a plain one (a drive root). */
function splitFields(text: string): string[] {
  const fields: string[] = [];
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '\\') {
      const driveRoot =
        i - start >= 2 &&
        text[i - 1] === ':' &&
        isLetter(text[i - 2]) &&
        (text[i + 1] === ';' || i === text.length - 2);
      if (!driveRoot) i++;
    } else if (c === ';') {
      fields.push(text.slice(start, i));
      start = i + 1;
    }
  }
  if (start <= text.length) fields.push(text.slice(start));
  return fields;
}

/** The index of the first "=" no backslash escapes, or -1. */
function separatorOf(field: string): number {
  for (let i = 0; i < field.length; i++) {
    if (field[i] === '\\') i++;
    else if (field[i] === '=') return i;
  }
  return -1;
}

const DECODED: Record<string, string> = { n: '\n', ';': ';', '=': '=', '|': '|', '\\': '\\' };

/**
 * The value's escapes read left to right: backslash "n" is a line feed, a backslash before ";",
 * "=", "|" or a backslash stands for that character, any other backslash stays.
 */
export function decodeValue(value: string): string {
  if (!value.includes('\\')) return value;
  let out = '';
  for (let i = 0; i < value.length; i++) {
    const c = value[i]!;
    const next = value[i + 1];
    if (c === '\\' && next !== undefined && next in DECODED) {
      out += DECODED[next];
      i++;
    } else out += c;
  }
  return out;
}

export function parsePayload(payload: string): ParsedPayload {
  let kind: PayloadKind = 'prompt';
  let body = payload;
  if (body.startsWith(CAPS)) {
    kind = 'capabilities';
    body = body.slice(CAPS.length);
  } else if (body.startsWith(START)) {
    kind = 'start';
    body = body.slice(START.length);
  } else if (body.startsWith(PROMPT)) body = body.slice(PROMPT.length);
  const fields = new Map<string, string>();
  for (const field of splitFields(body)) {
    if (!field) continue;
    const at = separatorOf(field);
    if (at < 0) continue;
    const key = field.slice(0, at).trim();
    if (!key) continue;
    fields.set(key, decodeValue(field.slice(at + 1)));
  }
  return { kind, fields: Object.fromEntries(fields) };
}
