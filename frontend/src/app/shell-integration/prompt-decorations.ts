// The decorations drawn over prompt marker lines: a row of prompt segments covering the concealed
// marker text, with the command menu of the prompt's command. They follow the marker registry, are
// refreshed on render and scroll (debounced) and at once after a resize, are gone while a program
// shows the alternate screen, and mark the newest command whose prompt scrolled out of view.
import { mdiDotsHorizontal } from '@mdi/js';
import type { CommandRecord } from './integration-model.js';
import { isIntegrationBootstrap } from './integration-model.js';
import type { BufferMarker, PromptMarkerRegistry } from './marker-registry.js';
import { PromptSegments, segmentStyle, shownSegments, viewRecordOf } from './prompt-segments.js';

export const DECORATION_REFRESH_MS = 16;
/** Lines beyond the viewport on each side that keep their decorations. */
export const DECORATION_RANGE = 20;

interface Decoration {
  onRender(fn: (element: HTMLElement) => void): unknown;
  dispose(): void;
  readonly isDisposed?: boolean;
}

interface Event<T = unknown> {
  (fn: (value: T) => void): { dispose(): void };
}

/** The widget as the decorations use it (xterm's Terminal). */
export interface DecoratedWidget {
  readonly rows: number;
  readonly cols: number;
  readonly options: { readonly theme?: Readonly<Record<string, unknown>> };
  readonly buffer: {
    readonly active: {
      readonly type?: 'normal' | 'alternate';
      readonly viewportY: number;
      readonly length: number;
      getLine(y: number): { translateToString(trimRight?: boolean): string } | undefined;
    };
  };
  registerDecoration(options: {
    marker: BufferMarker;
    width?: number;
    x?: number;
    layer?: 'top' | 'bottom';
  }): Decoration | undefined;
  readonly onRender?: Event;
  readonly onScroll?: Event;
  readonly onResize?: Event;
}

export interface PromptDecorationDeps {
  registry(): PromptMarkerRegistry | null;
  records(): readonly CommandRecord[];
  /** The records changed (the out-of-view mark): publish them again. */
  updateCommands(): void;
  segments(): PromptSegments;
  /** Opens the command menu of a prompt at its button; absent without a context menu service. */
  openCommandMenu?(button: HTMLElement, record: CommandRecord, markerLine: number): void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

interface Drawn {
  decoration: Decoration;
  marker: BufferMarker;
}

const rendered = new WeakMap<HTMLElement, string>();

export class PromptDecorations {
  private readonly drawn = new Map<BufferMarker, Drawn>();
  private visibility = '';
  private clearedForAlternate = false;
  private timer: unknown = null;
  private readonly subscriptions: { dispose(): void }[] = [];

  constructor(
    private readonly widget: DecoratedWidget,
    private readonly deps: PromptDecorationDeps,
  ) {
    const soon = () => this.refreshSoon();
    if (widget.onRender) this.subscriptions.push(widget.onRender(soon));
    if (widget.onScroll) this.subscriptions.push(widget.onScroll(soon));
    if (widget.onResize) this.subscriptions.push(widget.onResize(() => this.resized()));
  }

  /** The decorated markers' lines (the tests read them). */
  get decoratedLines(): number[] {
    return [...this.drawn.values()].map((d) => d.marker.line).sort((a, b) => a - b);
  }

  refreshSoon(): void {
    if (this.timer !== null) return;
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      this.refresh();
    }, DECORATION_REFRESH_MS);
  }

  resized(): void {
    this.deps.registry()?.resync();
    this.disposeAll();
    this.refresh();
  }

  refresh(): void {
    const registry = this.deps.registry();
    const b = this.widget.buffer.active;
    if (b.type === 'alternate') {
      if (!this.clearedForAlternate) this.disposeAll();
      this.clearedForAlternate = true;
      return;
    }
    this.clearedForAlternate = false;
    if (!registry) return;
    const top = b.viewportY;
    const viewFirst = top - 1;
    const viewLast = top + this.widget.rows - 2;
    const first = Math.max(0, viewFirst - DECORATION_RANGE);
    const last = Math.min(b.length - 1, viewLast + DECORATION_RANGE);
    registry.validateRange(first, last);
    const markers = registry.markers;
    const records = this.deps.records();
    const indexOf = new Map(records.map((r, i) => [r.id, i]));
    this.markOutOfView(markers, indexOf, records, viewFirst, viewLast, top);

    const wanted = new Set<BufferMarker>();
    for (const { id, marker } of markers) {
      if (marker.line < first || marker.line > last) continue;
      const index = indexOf.get(id);
      if (index === undefined || isIntegrationBootstrap(records[index]!)) continue;
      wanted.add(marker);
      if (!this.drawn.has(marker)) this.draw(marker, id);
    }
    for (const [marker, d] of this.drawn) {
      if (!wanted.has(marker) || marker.isDisposed || d.decoration.isDisposed) {
        d.decoration.dispose();
        this.drawn.delete(marker);
      }
    }
  }

  dispose(): void {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
    this.subscriptions.splice(0).forEach((s) => s.dispose());
    this.disposeAll();
  }

  private markOutOfView(
    markers: readonly { id: string; marker: BufferMarker }[],
    indexOf: Map<string, number>,
    records: readonly CommandRecord[],
    viewFirst: number,
    viewLast: number,
    top: number,
  ): void {
    const visible: number[] = [];
    let above: number | undefined;
    let onTop = false;
    for (const { id, marker } of markers) {
      const index = indexOf.get(id);
      if (index === undefined) continue;
      if (marker.line === top) onTop = true;
      if (marker.line >= viewFirst && marker.line <= viewLast) visible.push(index);
      else if (marker.line < viewFirst) above = index;
    }
    const out = onTop ? undefined : above;
    const signature = `${visible.join(',')}|${out ?? ''}|${records.length}`;
    if (signature === this.visibility) return;
    this.visibility = signature;
    records.forEach((r, i) => {
      if (i === out) r.isFirstCommandOutOfViewport = true;
      else delete r.isFirstCommandOutOfViewport;
    });
    this.deps.updateCommands();
  }

  private draw(marker: BufferMarker, id: string): void {
    let decoration: Decoration | undefined;
    try {
      decoration = this.widget.registerDecoration({ marker, x: 0, width: this.widget.cols, layer: 'top' });
    } catch {
      decoration = undefined;
    }
    if (!decoration) return;
    decoration.onRender((element) => this.render(element, marker, id));
    this.drawn.set(marker, { decoration, marker });
  }

  private render(element: HTMLElement, marker: BufferMarker, id: string): void {
    const records = this.deps.records();
    const index = records.findIndex((r) => r.id === id);
    const record = records[index];
    if (!record || marker.isDisposed) return;
    const markerText = `^^#${id}`;
    const command = record.data['command'] ?? '';
    const signature = [
      index,
      markerText,
      id,
      command,
      record.directory,
      record.user,
      record.machine,
      record.data['returnCode'] ?? '',
      record.data['duration'] ?? '',
    ].join('\0');
    if (rendered.get(element) === signature && element.firstChild) return;
    rendered.set(element, signature);

    const doc = element.ownerDocument;
    const theme = this.widget.options.theme ?? {};
    const view = viewRecordOf(record);
    element.replaceChildren();
    element.classList.add('zelto-marker');
    element.classList.toggle('input', view.isInput);
    Object.assign(element.style, { width: '100%', pointerEvents: 'none' });
    // The widget sets the decoration's own display on every render, so the row is an element of ours:
    // in the widget's block layout the menu button would fall onto the command's line below.
    const row = doc.createElement('div');
    row.className = 'zelto-marker__row';
    Object.assign(row.style, {
      position: 'relative',
      zIndex: '1',
      display: 'flex',
      flexDirection: 'row',
      alignItems: 'center',
      gap: '0.5rem',
      height: '100%',
      minWidth: '0',
      overflow: 'hidden',
      pointerEvents: 'none',
    });

    const cover = doc.createElement('div');
    cover.className = 'zelto-marker__cover';
    const cols = Math.max(1, this.widget.cols);
    Object.assign(cover.style, {
      position: 'absolute',
      left: '0',
      top: '0',
      height: '100%',
      width: `${(markerText.length / cols) * 100}%`,
      background: typeof theme['background'] === 'string' ? (theme['background'] as string) : '#000',
      pointerEvents: 'none',
      zIndex: '0',
    });
    element.appendChild(cover);

    const content = doc.createElement('div');
    content.className = 'zelto-marker__content';
    Object.assign(content.style, {
      position: 'relative',
      zIndex: '1',
      display: 'flex',
      alignItems: 'center',
      whiteSpace: 'nowrap',
      overflow: 'hidden',
      minWidth: '0',
    });
    const { segments, separator } = this.deps.segments();
    if (segments.length === 0) {
      content.textContent = 'ZELTO';
    } else {
      shownSegments(segments, view).forEach((shown, i) => {
        if (i > 0 && separator) {
          const sep = doc.createElement('span');
          sep.className = 'prompt-separator';
          sep.textContent = separator;
          content.appendChild(sep);
        }
        const span = doc.createElement('span');
        span.className = 'prompt-segment';
        span.textContent = shown.text;
        for (const [name, value] of Object.entries(segmentStyle(shown.settings, i, theme)))
          span.style.setProperty(name, value);
        if (shown.settings.title) span.title = shown.settings.title;
        content.appendChild(span);
      });
    }
    row.appendChild(content);
    element.appendChild(row);

    const open = this.deps.openCommandMenu;
    if (open && command.trim()) {
      const button = doc.createElement('button');
      button.type = 'button';
      button.className = 'button icon-button prompt-marker-menu-button';
      button.setAttribute('aria-label', 'Open command menu');
      Object.assign(button.style, {
        position: 'relative',
        zIndex: '1',
        pointerEvents: 'auto',
        padding: '0',
        border: '0',
        background: 'transparent',
        color: 'inherit',
        cursor: 'pointer',
        height: '100%',
        display: 'flex',
        alignItems: 'center',
      });
      const svg = doc.createElementNS('http://www.w3.org/2000/svg', 'svg');
      svg.setAttribute('viewBox', '0 0 24 24');
      svg.setAttribute('width', '14');
      svg.setAttribute('height', '14');
      svg.setAttribute('aria-hidden', 'true');
      const path = doc.createElementNS('http://www.w3.org/2000/svg', 'path');
      path.setAttribute('d', mdiDotsHorizontal);
      path.setAttribute('fill', 'currentColor');
      svg.appendChild(path);
      button.appendChild(svg);
      button.addEventListener('mousedown', (e) => e.stopPropagation());
      button.addEventListener('click', (e) => {
        e.preventDefault();
        e.stopPropagation();
        open(button, record, marker.line);
      });
      row.appendChild(button);
    }
  }

  private disposeAll(): void {
    for (const d of this.drawn.values()) d.decoration.dispose();
    this.drawn.clear();
  }
}
