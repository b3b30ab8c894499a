// The colour themes a configuration starts from. `color.theme` names one by its id; the first theme is
// the built-in look, whose colours are also the defaults of the `color` settings.

export const THEME_COLOR_NAMES = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'] as const;
export type ThemeColorName = (typeof THEME_COLOR_NAMES)[number];

export interface Theme {
  readonly id: string;
  readonly name: string;
  /** Hex colours without "#". */
  readonly background: string;
  readonly foreground: string;
  readonly highlight: string;
  readonly colors: Readonly<Record<ThemeColorName, string>>;
}

function theme(id: string, name: string, hex: string): Theme {
  const [background, foreground, highlight, ...eight] = hex.split(' ');
  const colors = Object.fromEntries(THEME_COLOR_NAMES.map((n, i) => [n, eight[i]])) as Record<ThemeColorName, string>;
  return { id, name, background, foreground, highlight, colors };
}

// background foreground highlight, then the eight colours in ANSI order.
export const THEMES: readonly Theme[] = [
  theme('zelto', 'Zelto', '0e1925 ffffff 34bbfe 32465c fd1155 11d894 fede55 34bbfe e465d9 32d8c1 eeeeee'),
  theme('graphite', 'Graphite', '16171a e4e4e7 f2b84b 3a3d44 f0616d 8fd17a f2b84b 6fa8f5 c792ea 5cc8c2 d9d9de'),
  theme('moss', 'Moss', '0f1a15 e6efe6 7ed69a 2f463a f2716b 7ed69a e6cf6a 6cb6e8 d58ad0 5ad1b8 dfe8df'),
  theme('ember', 'Ember', '1d1412 f5e9e2 ff8f52 4a342e ff5d62 a3cf6b ffc857 6fb3e0 e58ab8 6fcfc0 eadfd8'),
  theme('paper', 'Paper', 'f5f1e8 2b2a27 1d63c9 3b3a36 c4283c 2f7d3b a86a00 1d63c9 a03b9a 0f7f86 6f6b62'),
  theme('fog', 'Fog', 'eef1f5 1a2430 0a79b8 2c3947 c62f4a 1f8457 9c6b00 0a79b8 9a3fb0 0b8090 66727f'),
];

export const DEFAULT_THEME: Theme = THEMES[0];
export const THEME_IDS = THEMES.map((t) => t.id) as [string, ...string[]];

/** The theme of an id; an unknown or missing id means the default theme. */
export function themeById(id: unknown): Theme {
  return THEMES.find((t) => t.id === id) ?? DEFAULT_THEME;
}
