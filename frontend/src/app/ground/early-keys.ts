// Keys typed into the window before any terminal has the keyboard (while the page starts): they are
// kept, in order, for the first terminal that takes the keyboard, which types them as its own.
// A key that goes to anything else first (a field, a dialog) ends the keeping and drops them.

/** The characters a terminal would have sent for the key, or null for a key that is not typing. */
export function typedText(
  e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'altKey' | 'metaKey' | 'isComposing'>,
): string | null {
  if (e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return null;
  if (e.key.length === 1) return e.key;
  switch (e.key) {
    case 'Enter':
      return '\r';
    case 'Backspace':
      return '\x7f';
    case 'Tab':
      return '\t';
    default:
      return null;
  }
}

type Target = Pick<Window, 'addEventListener' | 'removeEventListener'>;

let kept: string[] | null = null;
let stop: (() => void) | null = null;

/** What the page's first script kept before this one ran (assets/early-keys.js). */
interface PageKeys {
  keys: Parameters<typeof typedText>[0][];
  stop(): void;
}

/** Starts keeping what is typed while the page itself has the keyboard, after what the page kept. */
export function keepEarlyKeys(win: Target = window, doc: Pick<Document, 'body' | 'documentElement'> = document): void {
  if (stop) return;
  const page = (win as { zeltoEarlyKeys?: PageKeys }).zeltoEarlyKeys;
  page?.stop();
  kept = (page?.keys ?? []).map(typedText).filter((t): t is string => t !== null);
  const onKey = (e: Event) => {
    const key = e as KeyboardEvent;
    if (key.target !== doc.body && key.target !== doc.documentElement && key.target !== null) return;
    const text = typedText(key);
    if (text === null) return;
    key.preventDefault();
    kept?.push(text);
  };
  const onFocus = () => {
    // A terminal's own focus handling takes the keys before this runs.
    end();
  };
  const capture = { capture: true };
  win.addEventListener('keydown', onKey, capture);
  win.addEventListener('focusin', onFocus, capture);
  stop = () => {
    win.removeEventListener('keydown', onKey, capture);
    win.removeEventListener('focusin', onFocus, capture);
  };
}

function end(): string {
  const text = kept?.join('') ?? '';
  kept = null;
  stop?.();
  stop = null;
  return text;
}

/** The keys kept so far, for the terminal that takes the keyboard; the keeping ends. */
export function takeEarlyKeys(): string {
  return end();
}
