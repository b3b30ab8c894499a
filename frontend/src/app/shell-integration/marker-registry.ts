// Prompt markers in a terminal's buffer. Every prompt of a shell with integration begins with a
// concealed line "^^#" + the prompt's id; the registry keeps a buffer marker on each such line so
// it follows the text as it scrolls, finds new ones after a prompt message, moves markers whose
// line no longer shows their id (or drops them) and forgets those scrolled out of the scrollback.
// No Angular here.

/** New markers are looked for at most this many lines above the cursor. */
export const NEW_MARKER_LOOK_BACK = 50;
/** Parsed writes after a prompt message during which a new marker is looked for. */
export const ANCHOR_ATTEMPTS = 40;
/** Lines above the buffer end searched for a marker when none is registered. */
export const LAST_MARKER_SEARCH = 500;
/** Lines each way searched for a marker that left its line. */
export const RELOCATION_SEARCH = 200;

const MARKER_LINE = /^\^\^#(\d+)/;

/** The prompt id of a marker line's text, or null for any other line. */
export function markerIdOf(text: string): string | null {
  const m = MARKER_LINE.exec(text);
  return m ? m[1]! : null;
}

/** Text copied from the terminal without its marker lines (the marker, the rest of its line and its line break). */
export function withoutMarkerLines(text: string): string {
  return text.replace(/^\^\^#\d+[^\n]*(?:\n|$)/gm, '');
}

export interface BufferMarker {
  readonly line: number;
  readonly isDisposed?: boolean;
  dispose(): void;
}

interface RegistryLine {
  translateToString(trimRight?: boolean): string;
}

/** The widget as the registry reads it (xterm's Terminal). */
export interface MarkerWidget {
  readonly buffer: {
    readonly active: {
      readonly type?: 'normal' | 'alternate';
      readonly length: number;
      readonly baseY: number;
      readonly cursorY: number;
      getLine(y: number): RegistryLine | undefined;
    };
  };
  /** A marker `offset` lines from the cursor line. */
  registerMarker(offset?: number): BufferMarker | undefined;
}

export interface PromptMarker {
  /** The prompt's id, the digits after "^^#". */
  readonly id: string;
  readonly marker: BufferMarker;
}

export class PromptMarkerRegistry {
  private entries: PromptMarker[] = [];
  private readonly ids = new Set<string>();
  private attempts = 0;

  constructor(private readonly widget: MarkerWidget) {}

  /** The registered markers, sorted by line. */
  get markers(): readonly PromptMarker[] {
    this.prune();
    return this.entries;
  }

  /** A prompt message arrived: its marker line is looked for on the next parsed writes. */
  expectMarker(): void {
    this.attempts = ANCHOR_ATTEMPTS;
  }

  /** The widget parsed written data: one anchoring attempt, when some are left. */
  onWriteParsed(): void {
    if (this.attempts <= 0) return;
    this.attempts--;
    if (this.anchorNew()) this.attempts = 0;
  }

  /** The line of the newest prompt marker, or -1. */
  lastMarkerLine(): number {
    if (this.attempts > 0 && this.anchorNew()) this.attempts = 0;
    this.prune();
    const last = this.entries[this.entries.length - 1];
    if (last) return last.marker.line;
    const b = this.buffer;
    for (let y = b.length - 1; y >= Math.max(0, b.length - LAST_MARKER_SEARCH); y--) {
      if (markerIdOf(this.text(y)) !== null) return y;
    }
    return -1;
  }

  /** Moves the markers of lines first..last that no longer show their id to their line nearby, or drops them. */
  validateRange(first: number, last: number): void {
    if (this.isAlternate) return;
    this.prune();
    let moved = false;
    const kept: PromptMarker[] = [];
    for (const entry of this.entries) {
      const line = entry.marker.line;
      if (line < first || line > last || markerIdOf(this.text(line)) === entry.id) {
        kept.push(entry);
        continue;
      }
      moved = true;
      entry.marker.dispose();
      const found = this.find(entry.id, line);
      const marker = found === null ? undefined : this.markAt(found);
      if (marker) kept.push({ id: entry.id, marker });
      else this.ids.delete(entry.id);
    }
    this.entries = kept;
    if (moved) this.sort();
  }

  /** Checks the whole buffer and looks for a new marker again (after a resize or a clear). */
  resync(): void {
    this.validateRange(0, this.buffer.length - 1);
    this.expectMarker();
  }

  /** After scrollback was restored: every marker line of the buffer whose id is not yet known. */
  anchorRestoredMarkers(): void {
    if (this.isAlternate) return;
    this.prune();
    for (let y = 0; y < this.buffer.length; y++) this.anchorAt(y);
    this.sort();
  }

  dispose(): void {
    for (const e of this.entries) e.marker.dispose();
    this.entries = [];
    this.ids.clear();
    this.attempts = 0;
  }

  private get buffer(): MarkerWidget['buffer']['active'] {
    return this.widget.buffer.active;
  }

  private get isAlternate(): boolean {
    return this.buffer.type === 'alternate';
  }

  private text(y: number): string {
    return this.buffer.getLine(y)?.translateToString(true) ?? '';
  }

  private anchorNew(): boolean {
    if (this.isAlternate) return false;
    this.prune();
    const b = this.buffer;
    const cursor = b.baseY + b.cursorY;
    const last = this.entries[this.entries.length - 1];
    const from = Math.max(0, cursor - NEW_MARKER_LOOK_BACK, last ? last.marker.line + 1 : 0);
    let found = false;
    for (let y = from; y <= cursor; y++) if (this.anchorAt(y)) found = true;
    if (found) this.sort();
    return found;
  }

  private anchorAt(y: number): boolean {
    const id = markerIdOf(this.text(y));
    if (id === null || this.ids.has(id)) return false;
    const marker = this.markAt(y);
    if (!marker) return false;
    this.entries.push({ id, marker });
    this.ids.add(id);
    return true;
  }

  private markAt(y: number): BufferMarker | undefined {
    const b = this.buffer;
    try {
      const marker = this.widget.registerMarker(y - (b.baseY + b.cursorY));
      return marker && !marker.isDisposed && marker.line >= 0 ? marker : undefined;
    } catch {
      return undefined;
    }
  }

  // Nearest first; at each distance the line above before the line below.
  private find(id: string, from: number): number | null {
    const length = this.buffer.length;
    for (let d = 1; d <= RELOCATION_SEARCH; d++) {
      const above = from - d;
      if (above >= 0 && markerIdOf(this.text(above)) === id) return above;
      const below = from + d;
      if (below < length && markerIdOf(this.text(below)) === id) return below;
    }
    return null;
  }

  private prune(): void {
    if (!this.entries.some((e) => e.marker.isDisposed || e.marker.line < 0)) return;
    this.entries = this.entries.filter((e) => {
      const gone = e.marker.isDisposed || e.marker.line < 0;
      if (gone) this.ids.delete(e.id);
      return !gone;
    });
  }

  private sort(): void {
    this.entries.sort((a, b) => a.marker.line - b.marker.line);
  }
}

/** The `markers` slot of a session: the registry of its widget, fed by every parsed write. */
export class PromptMarkerHandler {
  private registryValue: PromptMarkerRegistry | null = null;
  private expected = false;
  private parsed: { dispose(): void } | null = null;

  /** The widget's registry once the widget exists. */
  get registry(): PromptMarkerRegistry | null {
    return this.registryValue;
  }

  expectMarker(): void {
    if (this.registryValue) this.registryValue.expectMarker();
    else this.expected = true;
  }

  registerTerminal(terminal: unknown): { dispose(): void } {
    const widget = terminal as MarkerWidget & { onWriteParsed?(fn: () => void): { dispose(): void } };
    const registry = new PromptMarkerRegistry(widget);
    if (this.expected) registry.expectMarker();
    this.registryValue = registry;
    this.parsed = widget.onWriteParsed?.(() => registry.onWriteParsed()) ?? null;
    return { dispose: () => this.dispose() };
  }

  dispose(): void {
    this.parsed?.dispose();
    this.parsed = null;
    this.registryValue?.dispose();
  }
}
