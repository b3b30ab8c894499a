// The workbench's look as numbers: from a configuration (and the home folder, for a background
// image under "~/") to the style variables of the document root, those of the body and whether the
// body shows a background image. No Angular and no DOM here, so that all of it can be checked in Node.
import { getAt } from '../../config/config-tree.js';
import { colorReferenceToStyle, TERMINAL_COLOR_NAMES, colorStyleVariable } from '../../config/settings-schema.js';
import { THEME_COLOR_NAMES, Theme, themeById } from '../../config/themes.js';

/** (299·r + 587·g + 114·b) / 1000 of the first six hex digits, 0 to 255. */
export function brightness(hex: string): number {
  const rgb = hexToRgb(hex);
  return (299 * rgb.r + 587 * rgb.g + 114 * rgb.b) / 1000;
}

export function isLight(hex: string): boolean {
  return brightness(hex) >= 128;
}

/** round(p · 255 / 100) as two upper-case hex digits, p clamped to 0..100. */
export function hexOpacity(percent: number): string {
  const p = Math.min(100, Math.max(0, Number.isFinite(percent) ? percent : 0));
  return Math.round((p * 255) / 100)
    .toString(16)
    .toUpperCase()
    .padStart(2, '0');
}

/** r, g, b of "rgb", "rgba", "rrggbb" or "rrggbbaa" (a leading "#" allowed); anything else is black. */
export function hexToRgb(hex: string): { r: number; g: number; b: number } {
  let h = hex.trim().replace(/^#/, '');
  if (h.length === 3 || h.length === 4) h = [...h.slice(0, 3)].map((c) => c + c).join('');
  if (!/^[0-9a-fA-F]{6}/.test(h)) return { r: 0, g: 0, b: 0 };
  return { r: parseInt(h.slice(0, 2), 16), g: parseInt(h.slice(2, 4), 16), b: parseInt(h.slice(4, 6), 16) };
}

/** The six colour digits of a hex colour, without its alpha. */
function sixDigits(hex: string): string {
  const { r, g, b } = hexToRgb(hex);
  return [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('');
}

/** "~/x" joined to the home folder with one "/" between them; other paths as they are. */
export function expandHome(path: string, home: string): string {
  if (!path.startsWith('~/')) return path;
  return `${home.replace(/\/+$/, '')}/${path.slice(2)}`;
}

export interface StyleInput {
  config: unknown;
  /** The user's home folder, for "~/" paths. */
  homeDir: string;
  /** Turns a file path into an address the page can load. */
  fileSrc: (path: string) => string;
}

export interface ComputedStyle {
  root: Record<string, string>;
  /** Set on the body while `hasBackground`, removed otherwise. */
  body: Record<string, string>;
  hasBackground: boolean;
  /** The numbers behind the variables, for logs and tests. */
  numbers: {
    b: number;
    light: boolean;
    backgroundFactor: number;
    shadowFactor: number;
    s: number;
    s2: number;
    m: number;
    d: number;
  };
}

export const BODY_VARIABLES = ['--background-image', '--background-gradient', '--background-blur'] as const;

function text(config: unknown, path: string, fallback: string): string {
  const v = getAt(config, path.split('.'));
  return typeof v === 'string' && v !== '' ? v : typeof v === 'number' ? String(v) : fallback;
}

function number(config: unknown, path: string, fallback: number): number {
  const v = getAt(config, path.split('.'));
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

/** Trims a number to what a style value needs, without trailing zeros. */
function fmt(v: number): string {
  return String(Number(v.toFixed(4)));
}

function hash(hex: string): string {
  return `#${hex.replace(/^#/, '')}`;
}

function themeColor(theme: Theme, snake: string): string {
  const plain = snake.replace(/^bright_/, '') as (typeof THEME_COLOR_NAMES)[number];
  return theme.colors[plain];
}

export function computeStyle({ config, homeDir, fileSrc }: StyleInput): ComputedStyle {
  const theme = themeById(getAt(config, ['color', 'theme']));
  const background = text(config, 'color.background', theme.background);
  const bright = brightness(background);
  const b = bright / 255;
  const light = bright >= 128;

  // 1-4: factors, menu opacities, the inactive overlay and the window dimming.
  const backgroundFactor = light ? -(1.8 - b) : 1.8 - b;
  const shadowFactor = light ? 1 : 0.5;
  const s = number(config, 'menu.opacity', 80);
  const s2 = s === 100 ? 100 : s / 2;
  const overlay = number(config, 'terminal.inactive_overlay_opacity', 30);
  const m = (overlay / 100) * (1 - 0.875 * clamp((b - 0.3) / 0.6, 0, 1));
  const imagePath = text(config, 'background_image.path', '').trim();
  const d = Math.min(imagePath ? 0.6 : 1, 2 * m);

  const lighten = light ? 'black' : 'white';
  const darken = light ? 'white' : 'black';
  const shadowUnit = (shadowFactor / 255) * 100;
  const bgHex = hash(background);
  const shade = (step: number) => `color-mix(in srgb, ${darken} ${fmt(shadowUnit * step * 10)}%, ${bgHex})`;
  const [p1, p2, p3] = [shade(1), shade(2), shade(3)];

  const root: Record<string, string> = {
    '--theme-lighten-color': lighten,
    '--theme-darken-color': darken,
    '--background-mix-unit': `${fmt((Math.abs(backgroundFactor) / 255) * 100)}%`,
    '--shadow-mix-unit': `${fmt(shadowUnit)}%`,
    '--menu-opacity-ct': `${fmt(s)}%`,
    '--menu-opacity-ct2': `${fmt(s2)}%`,
    '--background-color': bgHex,
    '--foreground-color': hash(text(config, 'color.foreground', theme.foreground)),
    '--highlight-color': hash(text(config, 'color.highlight', theme.highlight)),
    '--color-background': 'rgb(from var(--background-color) r g b / 1)',
  };
  const statusDefaults: Record<string, string> = { error: 'red', warning: 'yellow', success: 'green', info: 'blue' };
  for (const [status, fallback] of Object.entries(statusDefaults)) {
    root[`--color-${status}`] = colorReferenceToStyle(text(config, `color.${status}`, fallback));
  }
  for (const name of TERMINAL_COLOR_NAMES) {
    const snake = name.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);
    root[colorStyleVariable(name)] = hash(text(config, `color.${snake}`, themeColor(theme, snake)));
  }
  Object.assign(root, {
    '--color-grey': 'color-mix(in srgb, var(--foreground-color) 65%, var(--background-color))',
    '--cursor-color': hash(text(config, 'cursor.color', `${theme.highlight}cc`)),
    '--shadow1': `0 1px 1px 0 ${p3}, 0 2px 1px -1px ${p1}, 0 1px 3px 0 ${p2}`,
    '--shadow2': `0 2px 2px 0 ${p3}, 0 3px 1px -2px ${p1}, 0 1px 5px 0 ${p2}`,
    '--shadow3': `0 3px 4px 0 ${p3}, 0 3px 3px -2px ${p1}, 0 1px 8px 0 ${p2}`,
    '--font-size': `${fmt(number(config, 'font.size', 14))}px`,
    '--font-weight': text(config, 'font.weight', 'normal'),
    '--font-family': text(config, 'font.family', 'monospace'),
    '--app-font-family': text(config, 'font.app.family', 'sans-serif'),
    '--app-font-size': `${fmt(number(config, 'font.app.size', 14))}px`,
    '--terminal-padding': ['top', 'right', 'bottom', 'left']
      .map((side) => `${fmt(number(config, `padding.${side}`, 0))}rem`)
      .join(' '),
    '--inactive-overlay-opacity': fmt(m),
    '--app-background-dimming': fmt(d),
  });

  // 7: the background image.
  const body: Record<string, string> = {};
  if (imagePath) {
    const address = fileSrc(expandHome(imagePath, homeDir));
    const faded = `#${sixDigits(background)}${hexOpacity(number(config, 'background_image.opacity', 80))}`;
    body['--background-image'] = `url(${JSON.stringify(address)})`;
    body['--background-gradient'] = `linear-gradient(to bottom, ${faded}, ${faded})`;
    body['--background-blur'] = `${fmt(number(config, 'background_image.blur', 0))}px`;
  }
  return {
    root,
    body,
    hasBackground: imagePath !== '',
    numbers: { b, light, backgroundFactor, shadowFactor, s, s2, m, d },
  };
}
