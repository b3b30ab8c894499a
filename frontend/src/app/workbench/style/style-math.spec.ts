import { describe, expect, it } from 'vitest';
import { THEMES } from '../../config/themes';
import { computeStyle, expandHome, hexOpacity } from './style-math';

const fileSrc = (p: string) => `asset://localhost/${encodeURIComponent(p)}`;

function themed(id: string, extra: Record<string, unknown> = {}): Record<string, unknown> {
  const t = THEMES.find((x) => x.id === id)!;
  const color: Record<string, unknown> = {
    theme: id,
    background: t.background,
    foreground: t.foreground,
    highlight: t.highlight,
  };
  return { color, terminal: { inactive_overlay_opacity: 30 }, menu: { opacity: 80 }, ...extra };
}

function style(config: unknown, homeDir = '/home/u') {
  return computeStyle({ config, homeDir, fileSrc });
}

describe('computeStyle', () => {
  it.each([
    [
      'paper is light: black lightens, white darkens',
      themed('paper'),
      (s: ReturnType<typeof style>) => {
        expect(s.root['--theme-lighten-color']).toBe('black');
        expect(s.root['--theme-darken-color']).toBe('white');
        expect(s.root['--background-color']).toBe('#f5f1e8');
        expect(s.numbers.backgroundFactor).toBeLessThan(0);
        expect(s.root['--shadow1']).toContain('color-mix(in srgb, white 3.9216%, #f5f1e8)');
      },
    ],
    [
      'overlay 30 on the default background gives m = 0.3',
      themed('zelto'),
      (s: ReturnType<typeof style>) => {
        expect(s.root['--theme-lighten-color']).toBe('white');
        expect(s.numbers.m).toBeCloseTo(0.3, 6);
        expect(s.root['--inactive-overlay-opacity']).toBe('0.3');
        expect(s.root['--app-background-dimming']).toBe('0.6');
      },
    ],
    [
      'overlay 30 on white gives m = 0.0375',
      { ...themed('zelto'), color: { background: 'ffffff' } },
      (s: ReturnType<typeof style>) => {
        expect(s.numbers.m).toBeCloseTo(0.0375, 6);
        expect(s.root['--app-background-dimming']).toBe('0.075');
      },
    ],
    [
      'an image with m = 0.4 dims by 0.6, not 0.8',
      {
        ...themed('zelto'),
        terminal: { inactive_overlay_opacity: 40 },
        background_image: { path: '/bg.png', opacity: 80, blur: 3 },
      },
      (s: ReturnType<typeof style>) => {
        expect(s.numbers.m).toBeCloseTo(0.4, 6);
        expect(s.root['--app-background-dimming']).toBe('0.6');
        expect(s.hasBackground).toBe(true);
        expect(s.body).toEqual({
          '--background-image': `url("${fileSrc('/bg.png')}")`,
          '--background-gradient': 'linear-gradient(to bottom, #0e1925CC, #0e1925CC)',
          '--background-blur': '3px',
        });
      },
    ],
    [
      '"~/bg.png" under the home "/home/u/" is "/home/u/bg.png"',
      { ...themed('zelto'), background_image: { path: '~/bg.png' } },
      (s: ReturnType<typeof style>) => {
        expect(s.body['--background-image']).toBe(`url("${fileSrc('/home/u/bg.png')}")`);
      },
      '/home/u/',
    ],
    [
      'an unknown theme id draws zelto',
      { color: { theme: 'nope' } },
      (s: ReturnType<typeof style>) => {
        expect(s.root['--background-color']).toBe('#0e1925');
        expect(s.root['--color-red']).toBe('#fd1155');
        expect(s.root['--color-bright-magenta']).toBe('#e465d9');
        expect(s.hasBackground).toBe(false);
        expect(s.body).toEqual({});
      },
    ],
  ] as const)('%s', (_name, config, check, home: string = '/home/u') => {
    check(style(config, home));
  });

  it('writes every terminal colour under its dashed name and the status colours as references', () => {
    const s = style({ color: { bright_black: '101010', error: 'brightRed', info: '#abcdef' } });
    expect(s.root['--color-bright-black']).toBe('#101010');
    expect(s.root['--color-black']).toBe('#32465c');
    expect(s.root['--color-error']).toBe('var(--color-bright-red)');
    expect(s.root['--color-info']).toBe('#abcdef');
    expect(s.root['--color-warning']).toBe('var(--color-yellow)');
    expect(
      Object.keys(s.root).filter(
        (k) => /^--color-(bright-)?[a-z]+$/.test(k) && !/error|warning|success|info|grey|background/.test(k),
      ),
    ).toHaveLength(16);
  });

  it('gives s2 half the menu opacity except at 100, and pads and fonts in their units', () => {
    const half = style({
      menu: { opacity: 60 },
      padding: { top: 0, right: 0.5, bottom: 1, left: 2 },
      font: { size: 13, app: { size: 12 } },
    });
    expect([half.root['--menu-opacity-ct'], half.root['--menu-opacity-ct2']]).toEqual(['60%', '30%']);
    expect(half.root['--terminal-padding']).toBe('0rem 0.5rem 1rem 2rem');
    expect([half.root['--font-size'], half.root['--app-font-size']]).toEqual(['13px', '12px']);
    expect(style({ menu: { opacity: 100 } }).root['--menu-opacity-ct2']).toBe('100%');
  });
});

describe('hexOpacity', () => {
  it.each([
    [0, '00'],
    [6, '0F'],
    [7, '12'],
    [50, '80'],
    [100, 'FF'],
    [140, 'FF'],
    [-3, '00'],
  ])('%s%% is %s', (p, hex) => {
    expect(hexOpacity(p)).toBe(hex);
  });
});

describe('expandHome', () => {
  it.each([
    ['~/bg.png', '/home/u/', '/home/u/bg.png'],
    ['~/bg.png', '/home/u', '/home/u/bg.png'],
    ['/abs/bg.png', '/home/u', '/abs/bg.png'],
    ['~bg.png', '/home/u', '~bg.png'],
  ])('%s under %s is %s', (path, home, out) => {
    expect(expandHome(path, home)).toBe(out);
  });
});
