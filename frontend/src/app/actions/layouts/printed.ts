// What the keys of each layout print, where it differs from the United States layout: letters as
// capitals, other keys by their unshifted character. The digit row keeps its digits everywhere
// (they are printed on those keys too, and the numbered bindings are written with them).
export type KeyChanges = Readonly<Record<string, string>>;

export const GERMAN: KeyChanges = {
  KeyY: 'Z',
  KeyZ: 'Y',
  Minus: 'ß',
  Equal: '´',
  BracketLeft: 'Ü',
  BracketRight: '+',
  Semicolon: 'Ö',
  Quote: 'Ä',
  Backquote: '^',
  Backslash: '#',
  Slash: '-',
  IntlBackslash: '<',
};

export const SWISS_GERMAN: KeyChanges = {
  KeyY: 'Z',
  KeyZ: 'Y',
  Minus: "'",
  Equal: '^',
  BracketLeft: 'Ü',
  BracketRight: '¨',
  Semicolon: 'Ö',
  Quote: 'Ä',
  Backslash: '$',
  Backquote: '§',
  Slash: '-',
  IntlBackslash: '<',
};

export const FRENCH: KeyChanges = {
  KeyQ: 'A',
  KeyA: 'Q',
  KeyZ: 'W',
  KeyW: 'Z',
  Semicolon: 'M',
  KeyM: ',',
  Comma: ';',
  Period: ':',
  Slash: '!',
  Minus: ')',
  Equal: '=',
  BracketLeft: '^',
  BracketRight: '$',
  Quote: 'Ù',
  Backquote: '²',
  Backslash: '*',
  IntlBackslash: '<',
};

export const BELGIAN: KeyChanges = {
  KeyQ: 'A',
  KeyA: 'Q',
  KeyZ: 'W',
  KeyW: 'Z',
  Semicolon: 'M',
  KeyM: ',',
  Comma: ';',
  Period: ':',
  Slash: '=',
  Minus: ')',
  Equal: '-',
  BracketLeft: '^',
  BracketRight: '$',
  Quote: 'Ù',
  Backquote: '²',
  Backslash: 'µ',
  IntlBackslash: '<',
};

export const UK: KeyChanges = { Backslash: '#', IntlBackslash: '\\' };

export const SPANISH: KeyChanges = {
  Minus: "'",
  Equal: '¡',
  BracketLeft: '`',
  BracketRight: '+',
  Semicolon: 'Ñ',
  Quote: '´',
  Backquote: 'º',
  Backslash: 'Ç',
  Slash: '-',
  IntlBackslash: '<',
};

export const LATIN_AMERICAN: KeyChanges = {
  Minus: "'",
  Equal: '¿',
  BracketLeft: '´',
  BracketRight: '+',
  Semicolon: 'Ñ',
  Quote: '{',
  Backslash: '}',
  Backquote: '|',
  Slash: '-',
  IntlBackslash: '<',
};

export const BRAZILIAN: KeyChanges = {
  BracketLeft: '´',
  BracketRight: '[',
  Semicolon: 'Ç',
  Quote: '~',
  Backslash: ']',
  Backquote: "'",
  Slash: ';',
  IntlBackslash: '\\',
  IntlRo: '/',
};

export const PORTUGUESE: KeyChanges = {
  Minus: "'",
  Equal: '«',
  BracketLeft: '+',
  BracketRight: '´',
  Semicolon: 'Ç',
  Quote: 'º',
  Backslash: '~',
  Backquote: '\\',
  Slash: '-',
  IntlBackslash: '<',
};

export const ITALIAN: KeyChanges = {
  Minus: "'",
  Equal: 'Ì',
  BracketLeft: 'È',
  BracketRight: '+',
  Semicolon: 'Ò',
  Quote: 'À',
  Backslash: 'Ù',
  Backquote: '\\',
  Slash: '-',
  IntlBackslash: '<',
};

export const SWEDISH_FINNISH: KeyChanges = {
  Minus: '+',
  Equal: '´',
  BracketLeft: 'Å',
  BracketRight: '¨',
  Semicolon: 'Ö',
  Quote: 'Ä',
  Backslash: "'",
  Backquote: '§',
  Slash: '-',
  IntlBackslash: '<',
};

export const DANISH: KeyChanges = {
  Minus: '+',
  Equal: '´',
  BracketLeft: 'Å',
  BracketRight: '¨',
  Semicolon: 'Æ',
  Quote: 'Ø',
  Backslash: "'",
  Backquote: '½',
  Slash: '-',
  IntlBackslash: '<',
};

export const NORWEGIAN: KeyChanges = {
  Minus: '+',
  Equal: '\\',
  BracketLeft: 'Å',
  BracketRight: '¨',
  Semicolon: 'Ø',
  Quote: 'Æ',
  Backslash: "'",
  Backquote: '|',
  Slash: '-',
  IntlBackslash: '<',
};

export const TURKISH_Q: KeyChanges = {
  Minus: '*',
  Equal: '-',
  BracketLeft: 'Ğ',
  BracketRight: 'Ü',
  Semicolon: 'Ş',
  Quote: 'İ',
  Backslash: ',',
  Backquote: '"',
  Comma: 'Ö',
  Period: 'Ç',
  Slash: '.',
  IntlBackslash: '<',
};

export const HUNGARIAN: KeyChanges = {
  KeyY: 'Z',
  KeyZ: 'Y',
  Minus: 'Ü',
  Equal: 'Ó',
  BracketLeft: 'Ő',
  BracketRight: 'Ú',
  Semicolon: 'É',
  Quote: 'Á',
  Backslash: 'Ű',
  Slash: '-',
  IntlBackslash: 'Í',
};

export const CZECH: KeyChanges = {
  KeyY: 'Z',
  KeyZ: 'Y',
  Backquote: ';',
  Minus: '=',
  Equal: '´',
  BracketLeft: 'Ú',
  BracketRight: ')',
  Semicolon: 'Ů',
  Quote: '§',
  Backslash: '¨',
  Slash: '-',
  IntlBackslash: '\\',
};
