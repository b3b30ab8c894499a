// The renderer around one terminal emulator widget: its options derived from the settings, the fit
// facility, the handlers registered on it, opening and showing, and what happens to its WebGL
// drawing. The widget is made by a factory so that the browser's widget and the headless one of the
// tests serve alike.
import { BehaviorSubject, Observable, Subject } from 'rxjs';
import type { ConfigTree } from '../config/config-tree.js';
import { getAt } from '../config/config-tree.js';
import type { Disposable } from './pty-client.js';
import type { FitFacility } from './resize-throttle.js';
import { WebglPool, WebglPoolMember, windowWebglPool } from './webgl-pool.js';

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
  'allowTransparency',
  'fontFamily',
  'fontSize',
  'fontWeight',
  'fontWeightBold',
  'scrollbackLines',
  'cursorWidth',
  'cursorBlink',
  'cursorStyle',
  'cursorInactiveStyle',
  'images',
  'imageStorageLimitMb',
  'theme',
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
  ['black', 'black'],
  ['red', 'red'],
  ['green', 'green'],
  ['yellow', 'yellow'],
  ['blue', 'blue'],
  ['magenta', 'magenta'],
  ['cyan', 'cyan'],
  ['white', 'white'],
  ['brightBlack', 'bright_black'],
  ['brightRed', 'bright_red'],
  ['brightGreen', 'bright_green'],
  ['brightYellow', 'bright_yellow'],
  ['brightBlue', 'bright_blue'],
  ['brightMagenta', 'bright_magenta'],
  ['brightCyan', 'bright_cyan'],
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
  // An alpha suffix replaces the colour's own alpha, so an 8-digit colour stays a valid one.
  const hex = (value: unknown, suffix: string): string | undefined => {
    if (typeof value !== 'string' || value.length === 0) return undefined;
    const digits = value.replace(/^#/, '');
    return `#${suffix && digits.length === 8 ? digits.slice(0, 6) : digits}${suffix}`;
  };
  const colour = (name: string, setting: string, suffix = '') => {
    const value = hex(at(config, setting), suffix);
    if (value) theme[name] = value;
  };
  colour('foreground', 'color.foreground');
  colour('background', 'color.background', hasImage ? '00' : '');
  colour('cursor', 'cursor.color');
  colour('cursorAccent', 'cursor.accent_color');
  colour('selectionBackground', 'color.highlight', '88');
  colour('selectionInactiveBackground', 'color.highlight', '55');
  colour('selectionBackground', 'selection.background_color');
  colour('selectionInactiveBackground', 'selection.inactive_background_color');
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
  /** Makes the WebGL drawing facility; absent when none is installed. */
  createWebgl?(): WebglFacility;
  /** Fetches the inline image facility (on first use) with a storage limit in megabytes. */
  loadImages?(storageLimitMb: number | undefined): Promise<ImageFacility>;
  /** Fetches the ligatures facility (on first use). */
  loadLigatures?(): Promise<RendererAddon>;
  /** The window's WebGL budget; the page's one pool when absent. */
  webglPool?: WebglPool;
  timers?: { setTimer(fn: () => void, ms: number): unknown; clearTimer(handle: unknown): void };
}

export interface RendererAddon {
  activate(terminal: never): void;
  dispose(): void;
}

export interface WebglFacility extends RendererAddon {
  onContextLoss(fn: () => void): Disposable;
}

export interface ImageFacility extends RendererAddon {
  storageLimit: number;
}

/** Waits after a context loss, one per attempt; a loss after the last gives WebGL up. */
export const WEBGL_RESTORE_DELAYS = [0, 250, 1000, 3000] as const;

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
    out['windowOptions'] = { pushTitle: true, popTitle: true };
    out['overviewRuler'] = { showTopBorder: false, showBottomBorder: false, width: options.overviewRulerWidth };
    if (os === 'windows') out['windowsPty'] = { backend: 'conpty' };
  }
  return out;
}

const defaultTimers = {
  setTimer: (fn: () => void, ms: number): unknown => setTimeout(fn, ms),
  clearTimer: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

type InternalBuffers = { _core?: { buffers?: { alt?: { lines?: { length: number; maxLength: number } } } } };

export class Renderer<W extends RendererWidget = RendererWidget> implements WebglPoolMember {
  readonly terminal: W;
  private readonly fit: RendererFitAddon;
  private readonly search: { activate(terminal: never): void; dispose(): void } | null;
  private options: RendererOptions;
  private webgl: WebglFacility | null = null;
  private webglLoss: Disposable | null = null;
  private webglOn: boolean;
  private visible = false;
  private restoreAttempts = 0;
  private restoreTimer: unknown = null;
  private readonly pool: WebglPool;
  private readonly timers: NonNullable<RendererDeps['timers']>;
  private images: ImageFacility | null = null;
  private imagesLoading = false;
  private ligatures: RendererAddon | null = null;
  private readonly registered: Disposable[] = [];
  private readonly contextLost = new BehaviorSubject(false);
  private readonly givenUp = new Subject<WebglGiveUp>();
  private disposed = false;

  readonly isWebglContextLost$: Observable<boolean> = this.contextLost.asObservable();
  readonly webglGivenUp$: Observable<WebglGiveUp> = this.givenUp.asObservable();

  constructor(
    options: RendererOptions,
    private readonly os: string,
    private readonly deps: RendererDeps<W>,
  ) {
    this.options = { ...options };
    this.webglOn = options.webgl === true;
    this.pool = deps.webglPool ?? windowWebglPool;
    this.timers = deps.timers ?? defaultTimers;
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
    this.keepAltBufferToRows();
    this.applyImages();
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

  get isVisible(): boolean {
    return this.visible;
  }

  /** Whether the widget draws with WebGL now. */
  get usesWebgl(): boolean {
    return this.webgl !== null;
  }

  setOptions(options: RendererOptions): void {
    this.options = { ...this.options, ...options };
    if (this.disposed) return;
    Object.assign(this.terminal.options, widgetOptions(options, this.os, false));
    this.applyImages();
  }

  /** Opens the widget in the element; with ligatures on their facility is fetched once and kept. */
  open(element: HTMLElement, ligatures: boolean): void {
    this.terminal.open?.(element);
    if (!ligatures || this.ligatures || !this.deps.loadLigatures) return;
    this.deps.loadLigatures().then(
      (addon) => {
        if (this.disposed || this.ligatures) return addon.dispose();
        this.ligatures = addon;
        this.terminal.loadAddon(addon);
      },
      () => undefined,
    );
  }

  setVisible(visible: boolean): void {
    this.visible = visible;
    if (!this.webglOn || this.disposed) return;
    this.cancelRestore();
    if (!visible) return;
    this.restoreAttempts = 0;
    if (this.webgl) this.pool.touch(this);
    else if (!this.loadWebgl()) return;
    this.contextLost.next(false);
  }

  /** The pool takes this renderer's context: the DOM renderer draws until it is shown again. */
  dropWebglContext(): void {
    this.disposeWebgl();
  }

  /** Assigns the theme again so the widget redraws the cursor in its configured colour. */
  restoreCursorColor(): void {
    if (this.options.theme) this.terminal.options['theme'] = { ...this.options.theme };
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.cancelRestore();
    for (const d of this.registered.splice(0)) d.dispose();
    this.disposeWebgl();
    this.pool.unregister(this);
    this.images?.dispose();
    this.images = null;
    this.ligatures?.dispose();
    this.ligatures = null;
    this.contextLost.complete();
    this.givenUp.complete();
    this.terminal.dispose();
  }

  private loadWebgl(): boolean {
    try {
      if (!this.deps.createWebgl) throw new Error('No WebGL renderer is installed');
      const facility = this.deps.createWebgl();
      this.webglLoss = facility.onContextLoss(() => this.contextLostNow(facility));
      this.terminal.loadAddon(facility);
      this.webgl = facility;
      this.pool.register(this);
      return true;
    } catch (e) {
      this.giveUp('unavailable', e);
      return false;
    }
  }

  private contextLostNow(facility: WebglFacility): void {
    if (this.webgl !== facility || this.disposed) return;
    this.contextLost.next(true);
    this.disposeWebgl();
    if (this.restoreAttempts >= WEBGL_RESTORE_DELAYS.length) {
      this.giveUp('lost', new Error('WebGL context was lost repeatedly'));
      return;
    }
    const delay = WEBGL_RESTORE_DELAYS[this.restoreAttempts]!;
    this.restoreTimer = this.timers.setTimer(() => {
      this.restoreTimer = null;
      this.restoreAttempts += 1;
      if (this.loadWebgl()) this.contextLost.next(false);
    }, delay);
  }

  private cancelRestore(): void {
    if (this.restoreTimer === null) return;
    this.timers.clearTimer(this.restoreTimer);
    this.restoreTimer = null;
  }

  private disposeWebgl(): void {
    const facility = this.webgl;
    this.webglLoss?.dispose();
    this.webglLoss = null;
    this.webgl = null;
    this.pool.unregister(this);
    try {
      facility?.dispose();
    } catch {
      // A facility whose context is gone may fail to clean up; the DOM renderer draws regardless.
    }
  }

  private giveUp(reason: WebglGiveUp['reason'], error: unknown): void {
    this.cancelRestore();
    this.disposeWebgl();
    this.webglOn = false;
    this.contextLost.next(false);
    this.givenUp.next({ reason, error });
  }

  // Images on: the facility fetched once with the storage limit; a later limit reaches it; off disposes it.
  private applyImages(): void {
    if (this.disposed) return;
    const limit = this.options.imageStorageLimitMb;
    if (this.options.images !== true) {
      this.images?.dispose();
      this.images = null;
      return;
    }
    if (this.images) {
      if (limit !== undefined && limit > 0) this.images.storageLimit = limit;
      return;
    }
    if (this.imagesLoading || !this.deps.loadImages) return;
    this.imagesLoading = true;
    this.deps.loadImages(limit !== undefined && limit > 0 ? limit : undefined).then(
      (addon) => {
        this.imagesLoading = false;
        if (this.disposed || this.options.images !== true) return addon.dispose();
        this.images = addon;
        this.terminal.loadAddon(addon);
        this.applyImages();
      },
      () => {
        this.imagesLoading = false;
      },
    );
  }

  // When the widget is resized while its alternate buffer holds no lines, that buffer holds as many
  // lines as the rows: a full-screen program keeps no scrollback of its own.
  private keepAltBufferToRows(): void {
    const widget = this.terminal as unknown as { onResize?(fn: (size: { rows: number }) => void): Disposable };
    const sub = widget.onResize?.(({ rows }) => {
      const lines = (this.terminal as unknown as InternalBuffers)._core?.buffers?.alt?.lines;
      if (lines && lines.length === 0) lines.maxLength = rows;
    });
    if (sub) this.registered.push(sub);
  }
}
