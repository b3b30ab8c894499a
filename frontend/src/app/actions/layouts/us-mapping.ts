// The United States layout's key names by physical key code, which other layouts start from:
// letters as capitals, digits as digits, punctuation as its unshifted character, arrows by
// direction, every other key by its code.
export type KeyMapping = Readonly<Record<string, string>>;

export interface LayoutEntry {
  /** The system layout identifiers and names this entry serves. */
  layouts: readonly string[];
  isDefault?: boolean;
  mapping: KeyMapping;
}

const LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'.split('');
const DIGITS = '0123456789'.split('');
const PUNCTUATION: Record<string, string> = {
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Backquote: '`',
  Comma: ',',
  Period: '.',
  Slash: '/',
  IntlBackslash: '\\',
  NumpadDecimal: '.',
  NumpadAdd: '+',
  NumpadSubtract: '-',
  NumpadMultiply: '*',
  NumpadDivide: '/',
};
const AS_CODE = [
  'Enter',
  'Escape',
  'Backspace',
  'Tab',
  'Space',
  'Insert',
  'Home',
  'End',
  'PageUp',
  'PageDown',
  'Delete',
  'CapsLock',
  'ContextMenu',
  'PrintScreen',
  'ScrollLock',
  'Pause',
  'NumLock',
  'IntlRo',
  'IntlYen',
  'KanaMode',
  'Convert',
  'NonConvert',
  'Lang1',
  'Lang2',
  ...Array.from({ length: 24 }, (_, i) => `F${i + 1}`),
  'AudioVolumeMute',
  'AudioVolumeDown',
  'AudioVolumeUp',
  'MediaTrackNext',
  'MediaTrackPrevious',
  'MediaStop',
  'MediaPlayPause',
  'LaunchMail',
  'MediaSelect',
  'LaunchApp1',
  'LaunchApp2',
  'BrowserSearch',
  'BrowserHome',
  'BrowserBack',
  'BrowserForward',
  'BrowserStop',
  'BrowserRefresh',
  'BrowserFavorites',
];

function build(): Record<string, string> {
  const m: Record<string, string> = {};
  for (const l of LETTERS) m[`Key${l}`] = l;
  for (const d of DIGITS) {
    m[`Digit${d}`] = d;
    m[`Numpad${d}`] = d;
  }
  Object.assign(m, PUNCTUATION);
  m['ArrowRight'] = 'Right';
  m['ArrowLeft'] = 'Left';
  m['ArrowDown'] = 'Down';
  m['ArrowUp'] = 'Up';
  m['NumpadEnter'] = 'Enter';
  for (const c of AS_CODE) m[c] = c;
  return m;
}

export const US_MAPPING: KeyMapping = Object.freeze(build());

/** The United States mapping with the keys a layout prints differently. */
export function withKeys(changes: Readonly<Record<string, string>>): KeyMapping {
  return Object.freeze({ ...US_MAPPING, ...changes });
}
