// The renderer around one terminal emulator widget: its options derived from the settings, the fit
// facility, the handlers registered on it, opening and showing, and what happens to its WebGL
// drawing. The widget is made by a factory so that the browser's widget and the headless one of the
// tests serve alike.
import { BehaviorSubject, Observable, Subject } from 'rxjs';
import type { ConfigTree } from '../config/config-tree.js';
import { getAt } from '../config/config-tree.js';
import type { Disposable } from './pty-client.js';
import type { FitFacility } from './resize-throttle.js';

/** The colours of the widget, each "#" and hexadecimal digits. */
export type RendererTheme = Record<string, string>;

export interface RendererOptions {
  webgl?: boolean;
  allowTransparency?: boolean;
  ignoreBracketedPasteMode?: boolean;
  minimumContrastRatio?: number;
  screenReaderMode?: boolean;
  tabStopWidth?: number;
  wordSeparator?: string;
  fontFamily?: string;
  fontSize?: number;
  fontWeight?: string;
  fontWeightBold?: string;
  customGlyphs?: boolean;
  drawBoldTextInBrightColors?: boolean;
  rescaleOverlappingGlyphs?: boolean;
  scrollbackLines?: number;
  scrollSensitivity?: number;
  fastScrollSensitivity?: number;
  scrollOnUserInput?: boolean;
  smoothScrollDuration?: number;
  overviewRulerWidth?: number;
  altClickMovesCursor?: boolean;
  rightClickSelectsWord?: boolean;
  cursorWidth?: number;
  cursorBlink?: boolean;
  cursorStyle?: string;
  cursorInactiveStyle?: string;
  images?: boolean;
  imageStorageLimitMb?: number;
  theme?: RendererTheme;
}

/** Options the widget takes after creation; everything else counts at creation only. */
const CHANGEABLE: readonly (keyof RendererOptions)[] = [
  'allowTransparency', 'fontFamily', 'fontSize', 'fontWeight', 'fontWeightBold', 'scrollbackLines', 'cursorWidth',
  'cursorBlink', 'cursorStyle', 'cursorInactiveStyle', 'images', 'imageStorageLimitMb', 'theme',
];

const SETTING: Record<Exclude<keyof RendererOptions, 'allowTransparency' | 'theme'>, string> = {
  webgl: 'terminal.webgl',
  ignoreBracketedPasteMode: 'terminal.ignore_bracketed_paste_mode',
  minimumContrastRatio: 'terminal.minimum_contrast_ratio',
  screenReaderMode: 'terminal.screen_reader_mode',
  tabStopWidth: 'terminal.tab_stop_width',
  wordSeparator: 'terminal.word_separator',
  fontFamily: 'font.family',
  fontSize: 'font.size',
  fontWeight: 'font.weight',
  fontWeightBold: 'font.weight_bold',
  customGlyphs: 'font.custom_glyphs',
  drawBoldTextInBrightColors: 'font.draw_bold_text_in_bright_colors',
  rescaleOverlappingGlyphs: 'font.rescale_overlapping_glyphs',
  scrollbackLines: 'terminal.scrollback_lines',
  scrollSensitivity: 'scrollbar.sensitivity',
  fastScrollSensitivity: 'scrollbar.fast_scroll_sensitivity',
  scrollOnUserInput: 'scrollbar.scroll_on_user_input',
  smoothScrollDuration: 'scrollbar.smooth_scroll_duration',
  overviewRulerWidth: 'scrollbar.width',
  altClickMovesCursor: 'cursor.alt_click_moves_cursor',
  rightClickSelectsWord: 'selection.right_click_selects_word',
  cursorWidth: 'cursor.width',
  cursorBlink: 'cursor.blink',
  cursorStyle: 'cursor.style',
  cursorInactiveStyle: 'cursor.inactive_style',
  images: 'terminal.images.enabled',
  imageStorageLimitMb: 'terminal.images.storage_limit_mb',
};

const PALETTE = [
  ['black', 'black'], ['red', 'red'], ['green', 'green'], ['yellow', 'yellow'], ['blue', 'blue'],
  ['magenta', 'magenta'], ['cyan', 'cyan'], ['white', 'white'], ['brightBlack', 'bright_black'],
  ['brightRed', 'bright_red'], ['brightGreen', 'bright_green'], ['brightYellow', 'bright_yellow'],
  ['brightBlue', 'bright_blue'], ['brightMagenta', 'bright_magenta'], ['brightCyan', 'bright_cyan'],
  ['brightWhite', 'bright_white'],
] as const;

const at = (config: ConfigTree, dotted: string): unknown => getAt(config, dotted.split('.'));

/** The renderer's options as the settings give them. */
export function rendererOptionsFromConfig(config: ConfigTree): RendererOptions {
  const options: RendererOptions = {};
  for (const [key, setting] of Object.entries(SETTING)) {
    const value = at(config, setting);
    if (value !== undefined && value !== null) (options as Record<string, unknown>)[key] = value;
  }
  const image = at(config, 'background_image.path');
  const hasImage = typeof image === 'string' && image.length > 0;
  options.allowTransparency = hasImage;
  const theme: RendererTheme = {};
  const colour = (name: string, setting: string, suffix = '') => {
    const value = at(config, setting);
    if (typeof value === 'string' && value.length > 0) theme[name] = `#${value.replace(/^#/, '')}${suffix}`;
  };
  colour('foreground', 'color.foreground');
  colour('background', 'color.background', hasImage ? '00' : '');
  colour('cursor', 'cursor.color');
  colour('cursorAccent', 'cursor.accent_color');
  colour('selectionBackground', 'color.highlight', '88');
  colour('selectionInactiveBackground', 'color.highlight', '55');
  for (const [name, setting] of PALETTE) colour(name, `color.${setting}`);
  colour('overviewRulerBorder', 'scrollbar.overview_ruler_border_color');
  colour('scrollbarSliderBackground', 'scrollbar.slider_color');
  colour('scrollbarSliderHoverBackground', 'scrollbar.slider_hover_color');
  colour('scrollbarSliderActiveBackground', 'scrollbar.slider_active_color');
  options.theme = theme;
  return options;
}

/** What the renderer needs of the widget: xterm's Terminal in the page, the headless one in tests. */
export interface RendererWidget {
  readonly cols: number;
  readonly rows: number;
  readonly element?: HTMLElement | undefined;
  readonly textarea?: HTMLTextAreaElement | undefined;
  options: Record<string, unknown>;
  loadAddon(addon: { activate(terminal: never): void; dispose(): void }): void;
  open?(parent: HTMLElement): void;
  resize(cols: number, rows: number): void;
  write(data: string | Uint8Array, parsed?: () => void): void;
  onData(fn: (data: string) => void): Disposable;
  focus?(): void;
  blur?(): void;
  dispose(): void;
}

export interface RendererFitAddon extends FitFacility {
  activate(terminal: never): void;
  fit(): void;
  dispose(): void;
}

export interface RendererDeps<W extends RendererWidget = RendererWidget> {
  createWidget(options: Record<string, unknown>): W;
  createFit(): RendererFitAddon;
  /** The search facility over the widget, when one is installed. */
  createSearch?(): { activate(terminal: never): void; dispose(): void };
  /** The Unicode 11 width tables; once loaded they are the widget's active version. */
  createUnicode11?(): { activate(terminal: never): void; dispose(): void };
  /** Loads the WebGL drawing into the widget; absent when no WebGL facility is installed. */
  loadWebgl?(widget: W): Disposable;
}

export type WebglGiveUp = { reason: 'unavailable' | 'lost'; error: unknown };

/** A handler registered with the renderer: each of the three kinds takes what it needs. */
export interface RendererHandler<W = RendererWidget> {
  registerFitAddon?(fit: RendererFitAddon): void;
  registerSearchAddon?(search: unknown): void;
  registerTerminal?(terminal: W): Disposable | void;
}

function widgetOptions(options: RendererOptions, os: string, creation: boolean): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(options)) {
    if (value === undefined || key === 'webgl' || key === 'images' || key === 'imageStorageLimitMb') continue;
    if (!creation && !CHANGEABLE.includes(key as keyof RendererOptions)) continue;
    out[key === 'scrollbackLines' ? 'scrollback' : key] = key === 'theme' ? { ...(value as object) } : value;
  }
  if (creation) {
    out['allowProposedApi'] = true;
    out['overviewRuler'] = { showTopBorder: false, showBottomBorder: false, width: options.overviewRulerWidth };
    if (os === 'windows') out['windowsPty'] = { backend: 'conpty' };
  }
  return out;
}

export class Renderer<W extends RendererWidget = RendererWidget> {
  readonly terminal: W;
  private readonly fit: RendererFitAddon;
  private readonly search: { activate(terminal: never): void; dispose(): void } | null;
  private options: RendererOptions;
  private webgl: Disposable | null = null;
  private webglOn: boolean;
  private readonly registered: Disposable[] = [];
  private readonly contextLost = new BehaviorSubject(false);
  private readonly givenUp = new Subject<WebglGiveUp>();
  private disposed = false;

  readonly isWebglContextLost$: Observable<boolean> = this.contextLost.asObservable();
  readonly webglGivenUp$: Observable<WebglGiveUp> = this.givenUp.asObservable();

  constructor(options: RendererOptions, private readonly os: string, private readonly deps: RendererDeps<W>) {
    this.options = { ...options };
    this.webglOn = options.webgl === true;
    this.terminal = deps.createWidget(widgetOptions(options, os, true));
    this.fit = deps.createFit();
    this.terminal.loadAddon(this.fit);
    this.search = deps.createSearch?.() ?? null;
    if (this.search) this.terminal.loadAddon(this.search);
    const unicode = deps.createUnicode11?.();
    if (unicode) {
      this.terminal.loadAddon(unicode);
      const widths = (this.terminal as { unicode?: { activeVersion: string } }).unicode;
      if (widths) widths.activeVersion = '11';
    }
  }

  register(handler: RendererHandler<W>): void {
    let known = false;
    if (handler.registerFitAddon) {
      known = true;
      handler.registerFitAddon(this.fit);
    }
    if (handler.registerSearchAddon) {
      known = true;
      if (this.search) handler.registerSearchAddon(this.search);
    }
    if (handler.registerTerminal) {
      known = true;
      const d = handler.registerTerminal(this.terminal);
      if (d) this.registered.push(d);
    }
    if (!known) throw new Error('unknown handler type');
  }

  get currentOptions(): RendererOptions {
    return this.options;
  }

  setOptions(options: RendererOptions): void {
    this.options = { ...this.options, ...options };
    if (this.disposed) return;
    Object.assign(this.terminal.options, widgetOptions(options, this.os, false));
  }

  /** Opens the widget in the element; ligatures need a facility that is not installed here. */
  open(element: HTMLElement, _ligatures: boolean): void {
    this.terminal.open?.(element);
  }

  setVisible(visible: boolean): void {
    if (!visible || !this.webglOn || this.disposed) return;
    if (!this.webgl) {
      try {
        if (!this.deps.loadWebgl) throw new Error('No WebGL renderer is installed');
        this.webgl = this.deps.loadWebgl(this.terminal);
      } catch (e) {
        this.giveUp('unavailable', e);
        return;
      }
    }
    this.contextLost.next(false);
  }

  /** Assigns the theme again so the widget redraws the cursor in its configured colour. */
  restoreCursorColor(): void {
    if (this.options.theme) this.terminal.options['theme'] = { ...this.options.theme };
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    for (const d of this.registered.splice(0)) d.dispose();
    this.webgl?.dispose();
    this.webgl = null;
    this.contextLost.complete();
    this.givenUp.complete();
    this.terminal.dispose();
  }

  private giveUp(reason: WebglGiveUp['reason'], error: unknown): void {
    this.webgl?.dispose();
    this.webgl = null;
    this.webglOn = false;
    this.contextLost.next(false);
    this.givenUp.next({ reason, error });
  }
}
