// Command lines as tokens and the signature that turns a family of similar lines into a template
// with slots ("git checkout {arg1}").
import type { PatternMember } from '../session-command-log.js';

export interface CommandToken {
  value: string;
  rawValue: string;
  wasQuoted: boolean;
}

export type SignaturePart = { value: string } | { slotIndex: number };

export interface Signature extends PatternMember {
  parts: SignaturePart[];
}

/** Pipes, lists and redirections: a line holding one is a composition, not a command to template. */
export const FORBIDDEN_TOKENS: ReadonlySet<string> = new Set(['|', '||', '&&', ';', '>', '>>', '<', '{']);

/** Tokens at white space outside quotes; a backslash inside quotes takes the next character as it is. */
export function tokenize(text: string): CommandToken[] {
  const out: CommandToken[] = [];
  const s = text.trim();
  let value = '';
  let raw = '';
  let quoted = false;
  let open = false;
  let quote: string | null = null;
  const flush = () => {
    if (open) out.push({ value, rawValue: raw, wasQuoted: quoted });
    value = '';
    raw = '';
    quoted = false;
    open = false;
  };
  for (let i = 0; i < s.length; i++) {
    const c = s[i]!;
    if (quote) {
      raw += c;
      if (c === '\\' && i + 1 < s.length) {
        value += s[++i];
        raw += s[i];
      } else if (c === quote) quote = null;
      else value += c;
    } else if (c === '"' || c === "'") {
      quote = c;
      quoted = true;
      open = true;
      raw += c;
    } else if (/\s/.test(c)) flush();
    else {
      value += c;
      raw += c;
      open = true;
    }
  }
  flush();
  return out;
}

const SLOT_LIKE = /[./\-@:~0-9]/;

/** The line's signature; null for a composition or a line without a variable part. */
export function learnSignature(command: string): Signature | null {
  const tokens = tokenize(command);
  if (tokens.some((t) => FORBIDDEN_TOKENS.has(t.value) && !t.wasQuoted)) return null;
  const parts: SignaturePart[] = [];
  const slotValues: string[] = [];
  tokens.forEach((t, i) => {
    const stable = i === 0 || t.value.startsWith('-') || (i === 1 && !t.wasQuoted && !SLOT_LIKE.test(t.value));
    if (stable) parts.push({ value: t.value });
    else {
      parts.push({ slotIndex: slotValues.length });
      slotValues.push(t.value);
    }
  });
  if (slotValues.length === 0) return null;
  const stable = parts.filter((p): p is { value: string } => 'value' in p);
  return {
    parts,
    signatureParts: parts,
    signatureKey: parts
      .map((p) => ('value' in p ? `stable:${p.value.toLowerCase()}` : `slot:${p.slotIndex}`))
      .join('|'),
    patternText: parts.map((p) => ('value' in p ? p.value : `{arg${p.slotIndex + 1}}`)).join(' '),
    stableTokenCount: stable.length,
    nonOptionStableTokenCount: stable.filter((p) => !p.value.startsWith('-')).length,
    variableSlotCount: slotValues.length,
    slotValues,
  };
}
