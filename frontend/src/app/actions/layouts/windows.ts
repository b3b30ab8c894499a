// The layouts of the Windows keyboard layout identifiers (eight hexadecimal digits).
import * as printed from './printed.js';
import { LayoutEntry, US_MAPPING, withKeys } from './us-mapping.js';

export const WINDOWS_LAYOUTS: readonly LayoutEntry[] = [
  // United States, also for Chinese (PRC), Japanese, Korean and Chinese (Taiwan) keyboards
  { layouts: ['00000409', '00000804', '00000411', '00000412', '00000404'], isDefault: true, mapping: US_MAPPING },
  { layouts: ['0000080A'], mapping: withKeys(printed.LATIN_AMERICAN) },
  { layouts: ['00004009'], mapping: withKeys({}) },
  { layouts: ['00000407'], mapping: withKeys(printed.GERMAN) },
  { layouts: ['00000809'], mapping: withKeys(printed.UK) },
  { layouts: ['0000040C'], mapping: withKeys(printed.FRENCH) },
  { layouts: ['00000416'], mapping: withKeys(printed.BRAZILIAN) },
  { layouts: ['0000040A'], mapping: withKeys(printed.SPANISH) },
  { layouts: ['00020409'], mapping: withKeys({}) },
  { layouts: ['00000415'], mapping: withKeys({}) },
  { layouts: ['00000410'], mapping: withKeys(printed.ITALIAN) },
  { layouts: ['0000041D', '0000040B'], mapping: withKeys(printed.SWEDISH_FINNISH) },
  { layouts: ['0000041F'], mapping: withKeys(printed.TURKISH_Q) },
  { layouts: ['00000816'], mapping: withKeys(printed.PORTUGUESE) },
  { layouts: ['00000406'], mapping: withKeys(printed.DANISH) },
  { layouts: ['00000414'], mapping: withKeys(printed.NORWEGIAN) },
  { layouts: ['0000040E'], mapping: withKeys(printed.HUNGARIAN) },
  { layouts: ['00000807'], mapping: withKeys(printed.SWISS_GERMAN) },
  { layouts: ['00000813'], mapping: withKeys(printed.BELGIAN) },
  { layouts: ['00000405'], mapping: withKeys(printed.CZECH) },
];
