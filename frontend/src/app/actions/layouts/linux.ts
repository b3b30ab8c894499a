// The layouts of the XKB layout names, as "layout" or "layout(variant)".
import { FRENCH, GERMAN, SPANISH, UK } from './printed.js';
import { LayoutEntry, US_MAPPING, withKeys } from './us-mapping.js';

export const LINUX_LAYOUTS: readonly LayoutEntry[] = [
  { layouts: ['us', 'us(altgr-intl)'], isDefault: true, mapping: US_MAPPING },
  { layouts: ['us(intl)'], mapping: withKeys({}) },
  { layouts: ['de'], mapping: withKeys(GERMAN) },
  { layouts: ['fr'], mapping: withKeys(FRENCH) },
  { layouts: ['gb'], mapping: withKeys(UK) },
  { layouts: ['es'], mapping: withKeys(SPANISH) },
];
