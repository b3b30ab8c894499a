import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/headless';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { Renderer, RendererFitAddon, RendererWidget, WebglGiveUp, rendererOptionsFromConfig } from './renderer';
import { TerminalStateStore } from './terminal-state';

const fit = (): RendererFitAddon => ({
  activate: () => {},
  dispose: () => {},
  fit: () => {},
  proposeDimensions: () => undefined,
});
const deps = {
  createWidget: (o: Record<string, unknown>) => new Terminal(o) as unknown as RendererWidget,
  createFit: fit,
};

const CONFIG = {
  font: { size: 14, family: 'mono' },
  terminal: { tab_stop_width: 4, scrollback_lines: 500, webgl: true },
  color: { foreground: 'aabbcc', background: '#101010', highlight: '334455', bright_white: 'ffffff' },
  cursor: { color: 'ff0000' },
};

describe('the renderer', () => {
  it('derives its options and theme from the settings; a background image makes the background transparent', () => {
    const plain = rendererOptionsFromConfig(CONFIG);
    expect(plain).toMatchObject({
      fontSize: 14,
      fontFamily: 'mono',
      tabStopWidth: 4,
      scrollbackLines: 500,
      webgl: true,
      allowTransparency: false,
    });
    expect(plain.theme).toEqual({
      foreground: '#aabbcc',
      background: '#101010',
      cursor: '#ff0000',
      selectionBackground: '#33445588',
      selectionInactiveBackground: '#33445555',
      brightWhite: '#ffffff',
    });
    const withImage = rendererOptionsFromConfig({ ...CONFIG, background_image: { path: '/tmp/a.png' } });
    expect(withImage.allowTransparency).toBe(true);
    expect(withImage.theme!['background']).toBe('#10101000');
  });

  it.each([
    [
      'an 8-digit background and highlight lose their alpha before a suffix',
      { color: { background: '10101080', highlight: '33445566' }, background_image: { path: '/a.png' } },
      { background: '#10101000', selectionBackground: '#33445588', selectionInactiveBackground: '#33445555' },
    ],
    [
      'an 8-digit background without an image is kept as it is',
      { color: { background: '10101080' } },
      { background: '#10101080' },
    ],
    [
      'the selection settings win over the highlight',
      {
        color: { highlight: '334455' },
        selection: { background_color: 'abcdef', inactive_background_color: '#123456' },
      },
      { selectionBackground: '#abcdef', selectionInactiveBackground: '#123456' },
    ],
    [
      'one selection setting present, the other from the highlight',
      { color: { highlight: '334455' }, selection: { inactive_background_color: '123456' } },
      { selectionBackground: '#33445588', selectionInactiveBackground: '#123456' },
    ],
  ])('theme: %s', (_name, config, theme) => {
    expect(rendererOptionsFromConfig(config).theme).toEqual(theme);
  });

  it('loads images on first use with the storage limit, updates the limit and disposes them when turned off', async () => {
    const loaded: (number | undefined)[] = [];
    let disposed = 0;
    const addon = { storageLimit: 0, activate: () => {}, dispose: () => void disposed++ };
    const r = new Renderer({ images: true, imageStorageLimitMb: 64 }, 'linux', {
      ...deps,
      loadImages: async (limit) => (loaded.push(limit), addon),
    });
    r.setOptions({ images: true, imageStorageLimitMb: 64 });
    await Promise.resolve();
    await Promise.resolve();
    expect(loaded).toEqual([64]);
    r.setOptions({ imageStorageLimitMb: 200 });
    expect(addon.storageLimit).toBe(200);
    r.setOptions({ images: false });
    expect(disposed).toBe(1);
  });

  it('a resize while the alternate buffer is empty sizes that buffer to the rows', () => {
    const r = new Renderer({}, 'linux', deps);
    const alt = (
      r.terminal as unknown as { _core: { buffers: { alt: { lines: { length: number; maxLength: number } } } } }
    )._core.buffers.alt.lines;
    expect(alt.length).toBe(0);
    r.terminal.resize(80, 37);
    expect(alt.maxLength).toBe(37);
  });

  it('a changed font size reaches an open widget; a changed tab stop width only new ones', () => {
    const r = new Renderer(rendererOptionsFromConfig(CONFIG), 'linux', deps);
    const t = r.terminal as unknown as Terminal;
    expect(t.options.scrollback).toBe(500);
    r.setOptions(
      rendererOptionsFromConfig({
        ...CONFIG,
        font: { size: 20 },
        terminal: { tab_stop_width: 8, scrollback_lines: 900 },
      }),
    );
    expect((t.options as Record<string, unknown>)['fontSize']).toBe(20);
    expect(t.options.scrollback).toBe(900);
    expect(t.options.tabStopWidth).toBe(4);
    expect(() => r.register({} as never)).toThrow('unknown handler type');
  });

  it('measures characters by Unicode 11 when its tables are installed', async () => {
    // U+1F6D1 (an emoji of Unicode 9) takes one cell by the widget's own tables and two by Unicode 11.
    const cursorAfter = async (unicode: boolean) => {
      const r = new Renderer({}, 'linux', {
        ...deps,
        ...(unicode ? { createUnicode11: () => new Unicode11Addon() } : {}),
      });
      const t = r.terminal as unknown as Terminal;
      await new Promise<void>((done) => t.write('\u{1F6D1}x', done));
      return t.buffer.active.cursorX;
    };
    expect(await cursorAfter(false)).toBe(2);
    expect(await cursorAfter(true)).toBe(3);
  });

  it('without a WebGL renderer gives up once, with the reason unavailable', () => {
    const r = new Renderer({ webgl: true }, 'linux', deps);
    const given: WebglGiveUp[] = [];
    r.webglGivenUp$.subscribe((g) => given.push(g));
    r.setVisible(true);
    r.setVisible(false);
    r.setVisible(true);
    expect(given.map((g) => g.reason)).toEqual(['unavailable']);
    const off = new Renderer({ webgl: false }, 'linux', deps);
    off.webglGivenUp$.subscribe((g) => given.push(g));
    off.setVisible(true);
    expect(given).toHaveLength(1);
  });
});

describe('the terminal state store', () => {
  it.each([
    ['default', 42.6, 43],
    ['error', 130, 100],
    ['warning', -3, 0],
    ['hidden', 70, 0],
  ] as const)('progress %s %d stores %d', (state, value, stored) => {
    const store = new TerminalStateStore();
    store.setProgress(state, value);
    expect(store.state.progress).toEqual({ state, value: stored });
  });

  it('an unchanged scroll count publishes nothing', () => {
    const store = new TerminalStateStore();
    const seen: number[] = [];
    store.state$.subscribe((s) => seen.push(s.scrolledLinesFromBottom));
    store.setScrolledLinesFromBottom(0);
    store.setScrolledLinesFromBottom(21);
    store.setScrolledLinesFromBottom(21);
    expect(seen).toEqual([0, 21]);
  });
});
