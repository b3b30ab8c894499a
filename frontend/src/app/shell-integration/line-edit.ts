// The editing rules of the input line that need no terminal: where words start and end, joining
// continued lines before a text replaces the input, and the characters a typed text may hold.
import { withoutPasteMarks } from './paste-text.js';

const SEPARATORS = new Set([...'()[]{}\'"\\,;:/&<>*+=$^!~` ']);

export function isWordSeparator(c: string | undefined): boolean {
  return c !== undefined && SEPARATORS.has(c);
}

/** From the cursor: left over separators, then over the word; the start is where it stopped. */
export function previousWordStart(text: string, cursor: number): number {
  let i = Math.min(Math.max(cursor, 0), text.length);
  while (i > 0 && isWordSeparator(text[i - 1])) i--;
  while (i > 0 && !isWordSeparator(text[i - 1])) i--;
  return i;
}

/** From the cursor: right over separators, then over the word. */
export function nextWordEnd(text: string, cursor: number): number {
  let i = Math.min(Math.max(cursor, 0), text.length);
  while (i < text.length && isWordSeparator(text[i])) i++;
  while (i < text.length && !isWordSeparator(text[i])) i++;
  return i;
}

export interface TextWithCursor {
  text: string;
  cursor: number;
}

const isBlank = (c: string | undefined) => c === ' ' || c === '\t';

/**
 * Joins the lines a backslash continues, as the shell itself would read them: outside quotes the
 * backslash, the line break and the blanks around it become one blank (or nothing when there were
 * no blanks); inside double quotes backslash and line break vanish; inside single quotes nothing
 * changes. A cursor inside a removed span lands where the parts meet.
 */
export function joinContinuedLines(text: string, cursor: number): TextWithCursor {
  if (!text.includes('\n')) return { text, cursor };
  let out = '';
  // output position of each input index (and of the end)
  const at = new Array<number>(text.length + 1);
  let quote: '' | "'" | '"' = '';
  let lastJoin = 0;
  let i = 0;
  while (i < text.length) {
    const c = text[i]!;
    at[i] = out.length;
    if (quote === "'") {
      if (c === "'") quote = '';
      out += c;
      i++;
      continue;
    }
    if (c === '\\') {
      const breakLength = text[i + 1] === '\n' ? 1 : text[i + 1] === '\r' && text[i + 2] === '\n' ? 2 : 0;
      if (breakLength > 0) {
        let end = i + 1 + breakLength;
        if (quote === '"') {
          for (let k = i; k < end; k++) at[k] = out.length;
          i = end;
          continue;
        }
        let trimmed = out.length;
        while (trimmed > lastJoin && isBlank(out[trimmed - 1])) trimmed--;
        const blankBefore = trimmed < out.length;
        while (isBlank(text[end])) end++;
        const blankAfter = end > i + 1 + breakLength;
        out = out.slice(0, trimmed);
        for (let k = end - 1; k >= 0 && (k >= i || at[k]! > trimmed); k--) at[k] = trimmed;
        out += blankBefore || blankAfter ? ' ' : '';
        lastJoin = out.length;
        i = end;
        continue;
      }
      // any other backslash keeps the character after it
      out += c;
      if (i + 1 < text.length) {
        at[i + 1] = out.length;
        out += text[i + 1];
      }
      i += 2;
      continue;
    }
    if (quote === '"') {
      if (c === '"') quote = '';
    } else if (c === '"' || c === "'") {
      quote = c;
    }
    out += c;
    i++;
  }
  at[text.length] = out.length;
  const k = Math.min(Math.max(cursor, 0), text.length);
  return { text: out, cursor: at[k] ?? out.length };
}

// ESC, DEL and every C0 and C1 control but TAB and LF.
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g;

/**
 * A text as it may be typed into a shell: without paste marks, CR LF and CR as LF, and no control
 * character but TAB and LF, so that nothing in it can end a bracketed paste early or act as a key.
 */
export function typeableText(text: string): string {
  return withoutPasteMarks(text).replace(/\r\n?/g, '\n').replace(CONTROLS, '');
}

/** The typeable text with a cursor given in the original text carried over. */
export function typeableTextWithCursor(text: string, cursor: number): TextWithCursor {
  const clean = typeableText(text);
  const k = Math.min(Math.max(cursor, 0), text.length);
  return { text: clean, cursor: Math.min(typeableText(text.slice(0, k)).length, clean.length) };
}
