// Quoting of values in the settings text. There are no escapes: a value that starts and ends with the
// same quote character is the text between them. Texts that would not survive a write and a re-read
// as they stand (empty, blanks at an end, a quote at an end, a comma inside a list) are written in
// quotes; list elements are split only at commas outside such a quoted element.

const isBlank = (c: string | undefined) => c === ' ' || c === '\t';
const isQuote = (c: string | undefined) => c === '"' || c === "'";

/** The text between one pair of outer quotes, or undefined when the value is not quoted. */
export function unquote(v: string): string | undefined {
  if (v.length === 0 || !isQuote(v[0]) || v[v.length - 1] !== v[0]) return undefined;
  return v.length === 1 ? '' : v.slice(1, -1);
}

/**
 * Splits the inside of "[...]" into its element texts (not yet trimmed or unquoted). An element that
 * starts with a quote runs to the first matching quote followed by optional blanks and a comma or the
 * end; any other element runs to the next comma.
 */
export function splitListItems(inner: string): string[] {
  const items: string[] = [];
  let i = 0;
  for (;;) {
    let j = i;
    while (isBlank(inner[j])) j++;
    const q = inner[j];
    if (isQuote(q)) {
      let end = -1;
      for (let k = inner.indexOf(q, j + 1); k !== -1; k = inner.indexOf(q, k + 1)) {
        let m = k + 1;
        while (isBlank(inner[m])) m++;
        if (m === inner.length || inner[m] === ',') {
          end = m;
          break;
        }
      }
      if (end !== -1) {
        items.push(inner.slice(i, end));
        if (end === inner.length) return items;
        i = end + 1;
        continue;
      }
    }
    const comma = inner.indexOf(',', i);
    if (comma === -1) {
      items.push(inner.slice(i));
      return items;
    }
    items.push(inner.slice(i, comma));
    i = comma + 1;
  }
}

function needsQuotes(text: string, inList: boolean): boolean {
  return (
    text === '' ||
    isBlank(text[0]) ||
    isBlank(text[text.length - 1]) ||
    isQuote(text[0]) ||
    isQuote(text[text.length - 1]) ||
    (inList && text.includes(','))
  );
}

/** A quote character that would end a list element early: q, optional blanks, then a comma. */
function closesEarly(text: string, q: string): boolean {
  for (let k = text.indexOf(q); k !== -1; k = text.indexOf(q, k + 1)) {
    let m = k + 1;
    while (isBlank(text[m])) m++;
    if (text[m] === ',') return true;
  }
  return false;
}

/** A text as it is written after "= " or as a list element. */
export function quoteText(text: string, inList: boolean): string {
  if (!needsQuotes(text, inList)) return text;
  // Inside a list the reader ends a quoted element at a quote followed by a comma; pick the quote
  // character the text does not hold in that position.
  const q = inList && closesEarly(text, '"') && !closesEarly(text, "'") ? "'" : '"';
  return `${q}${text}${q}`;
}
