// The colour field's reading of hex digits: what the swatch shows, what the system picker gets and
// what a pick or a typed text emits.

/** Lower-case digits of a valid value (3, 4, 6 or 8 hex digits after trimming and one "#"), else null. */
export function parseColorValue(value: string | null | undefined): string | null {
  const digits = (value ?? '').trim().replace(/^#/, '');
  return /^(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(digits) ? digits.toLowerCase() : null;
}

/** The swatch colour with "#": 3 or 4 digits doubled to 6 or 8, 6 or 8 as they are; null when invalid. */
export function swatchColor(value: string | null | undefined): string | null {
  const digits = parseColorValue(value);
  if (digits === null) return null;
  return `#${digits.length <= 4 ? [...digits].map((c) => c + c).join('') : digits}`;
}

/** What the system picker shows: the 6-digit colour without alpha, "#000000" for an invalid value. */
export function pickerColor(value: string | null | undefined): string {
  const swatch = swatchColor(value);
  return swatch === null ? '#000000' : swatch.slice(0, 7);
}

/** The alpha digits of a value: the last two of 8 digits, the fourth doubled of 4, else none. */
export function alphaOf(value: string | null | undefined): string {
  const digits = parseColorValue(value);
  if (digits === null) return '';
  if (digits.length === 8) return digits.slice(6);
  if (digits.length === 4) return digits[3] + digits[3];
  return '';
}

/** A colour picked as "#rrggbb" becomes its digits in lower case with the current value's alpha. */
export function pickedValue(picked: string, current: string | null | undefined): string {
  return picked.replace(/^#/, '').toLowerCase() + alphaOf(current);
}

/** Text typed into the field: trimmed and without its first "#". */
export function typedValue(text: string): string {
  return text.trim().replace(/^#/, '');
}
