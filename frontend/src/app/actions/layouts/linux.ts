// The layouts of the XKB layout names, as "layout" or "layout(variant)".
import { LayoutEntry, US_MAPPING, withKeys } from './us-mapping.js';

const GERMAN = withKeys({
  KeyY: 'Z', KeyZ: 'Y', Minus: 'ß', Equal: '´', BracketLeft: 'Ü', BracketRight: '+', Semicolon: 'Ö',
  Quote: 'Ä', Backquote: '^', Backslash: '#', Slash: '-', IntlBackslash: '<',
});

const FRENCH = withKeys({
  KeyQ: 'A', KeyA: 'Q', KeyZ: 'W', KeyW: 'Z', Semicolon: 'M', KeyM: ',', Comma: ';', Period: ':', Slash: '!',
  Digit1: '&', Digit2: 'é', Digit3: '"', Digit4: "'", Digit5: '(', Digit6: '-', Digit7: 'è', Digit8: '_',
  Digit9: 'ç', Digit0: 'à', Minus: ')', Equal: '=', BracketLeft: '^', BracketRight: '$', Quote: 'ù',
  Backquote: '²', Backslash: '*', IntlBackslash: '<',
});

const UK = withKeys({ Backslash: '#', IntlBackslash: '\\' });

const SPANISH = withKeys({
  Minus: "'", Equal: '¡', BracketLeft: '`', BracketRight: '+', Semicolon: 'Ñ', Quote: '´', Backquote: 'º',
  Backslash: 'ç', Slash: '-', IntlBackslash: '<',
});

const US_INTERNATIONAL = withKeys({});

export const LINUX_LAYOUTS: readonly LayoutEntry[] = [
  { layouts: ['us', 'us(altgr-intl)'], isDefault: true, mapping: US_MAPPING },
  { layouts: ['us(intl)'], mapping: US_INTERNATIONAL },
  { layouts: ['de'], mapping: GERMAN },
  { layouts: ['fr'], mapping: FRENCH },
  { layouts: ['gb'], mapping: UK },
  { layouts: ['es'], mapping: SPANISH },
];
