// The layouts of the macOS keyboard input sources.
import * as printed from './printed.js';
import { LayoutEntry, US_MAPPING, withKeys } from './us-mapping.js';

const source = (name: string) => `com.apple.keylayout.${name}`;

export const MACOS_LAYOUTS: readonly LayoutEntry[] = [
  { layouts: ['US', 'ABC', 'USExtended'].map(source), isDefault: true, mapping: US_MAPPING },
  { layouts: [source('German')], mapping: withKeys(printed.GERMAN) },
  { layouts: ['British', 'British-PC'].map(source), mapping: withKeys(printed.UK) },
  { layouts: ['French', 'French-PC'].map(source), mapping: withKeys(printed.FRENCH) },
  { layouts: ['Spanish', 'Spanish-ISO'].map(source), mapping: withKeys(printed.SPANISH) },
  { layouts: ['Italian', 'Italian-Pro'].map(source), mapping: withKeys(printed.ITALIAN) },
  { layouts: ['Swedish-Pro', 'Finnish'].map(source), mapping: withKeys(printed.SWEDISH_FINNISH) },
  { layouts: [source('Danish')], mapping: withKeys(printed.DANISH) },
  { layouts: [source('Norwegian')], mapping: withKeys(printed.NORWEGIAN) },
  { layouts: [source('Brazilian')], mapping: withKeys(printed.BRAZILIAN) },
  { layouts: [source('Portuguese')], mapping: withKeys(printed.PORTUGUESE) },
  { layouts: [source('SwissGerman')], mapping: withKeys(printed.SWISS_GERMAN) },
  { layouts: [source('Polish')], mapping: withKeys({}) },
  { layouts: [source('Czech')], mapping: withKeys(printed.CZECH) },
  { layouts: [source('Turkish')], mapping: withKeys(printed.TURKISH_Q) },
];
