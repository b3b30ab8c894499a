// Chooses the key names for the window's keyboard layout: the entry of the platform's table that
// serves the system's layout, else the one without its variant, else the default entry.
import type { LayoutEntry } from './layouts/us-mapping.js';

export const NO_DEFAULT_LAYOUT = 'No default keyboard layout configured.';

/**
 * The native side names a Linux layout "layout" or "layout:variant", each possibly a comma list
 * (XKBLAYOUT, XKBVARIANT); the tables name it "layout(variant)".
 */
export function linuxLayoutName(answer: string): string {
  const [layouts = '', variants = ''] = answer.split(':');
  const layout = layouts.split(',')[0]!.trim();
  const variant = variants.split(',')[0]!.trim();
  return variant ? `${layout}(${variant})` : layout;
}

export function chooseLayout(table: readonly LayoutEntry[], identifier: string | null): LayoutEntry {
  if (identifier) {
    const exact = table.find((e) => e.layouts.includes(identifier));
    if (exact) return exact;
    const bare = identifier.replace(/\([^)]*\)$/, '');
    const base = table.find((e) => e.layouts.includes(bare));
    if (base) return base;
  }
  const fallback = table.find((e) => e.isDefault);
  if (!fallback) throw new Error(NO_DEFAULT_LAYOUT);
  return fallback;
}

export interface KeyboardLayoutDeps {
  /** The platform's table, loaded on demand. */
  table: () => Promise<readonly LayoutEntry[]>;
  /** The system's layout identifier (`get_keyboard_layout`). */
  identifier: () => Promise<string | null>;
  platform: 'windows' | 'macos' | 'linux';
}

export class KeyboardLayoutService {
  constructor(private readonly deps: KeyboardLayoutDeps) {}

  async loadLayout(): Promise<LayoutEntry> {
    const [table, answer] = await Promise.all([this.deps.table(), this.deps.identifier().catch(() => null)]);
    const identifier = answer && this.deps.platform === 'linux' ? linuxLayoutName(answer) : answer;
    return chooseLayout(table, identifier);
  }
}
