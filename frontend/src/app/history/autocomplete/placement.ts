// Where the prompt's pop-ups go: the autocomplete list and the command history at the cursor, below
// it when they fit, else above; the composer under the cursor's row across the free width. Beside
// an open side panel or menu they keep to the room left of it.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface PlacementFrame {
  window: Box;
  /** The terminal's top left corner in the window. */
  terminal: { left: number; top: number };
  cellWidth?: number;
  cellHeight?: number;
  /** The cursor's column and row in the terminal, from 1. */
  cursorColumn: number;
  cursorRow: number;
  /** The left edges of the side-menu panels and menus on screen. */
  coverLefts: readonly number[];
}

export type Placement = 'below' | 'above';

export interface PanelPlace {
  x: number;
  y: number;
  width: number;
  placement: Placement;
}

export const DEFAULT_CELL_WIDTH = 9;
export const DEFAULT_CELL_HEIGHT = 18;
export const PANEL_MIN_WIDTH = 280;
export const PANEL_MAX_WIDTH = 920;
export const LABEL_CHARACTERS = 140;
export const PANEL_FOOTER = 38;
export const MARGIN = 4;
export const COMPOSER_MIN_WIDTH = 320;
export const COMPOSER_ROOM_BELOW = 120;

const cellWidthOf = (f: PlacementFrame) => (f.cellWidth && f.cellWidth > 0 ? f.cellWidth : DEFAULT_CELL_WIDTH);
const cellHeightOf = (f: PlacementFrame) => (f.cellHeight && f.cellHeight > 0 ? f.cellHeight : DEFAULT_CELL_HEIGHT);

/** The right edge left free by the side panels and menus on screen. */
export function usableRightEdge(window: Box, coverLefts: readonly number[]): number {
  const covered = Math.max(0, ...coverLefts.map((left) => window.right - left));
  return Math.max(window.right - covered, window.left + 16);
}

export function characterWidth(cellWidth: number = DEFAULT_CELL_WIDTH): number {
  return Math.max(6, Math.floor(cellWidth * 0.95));
}

/** An autocomplete item: its label and its meta text (source, blank, middle dot, blank, score). */
export function suggestionItemWidth(labelLength: number, metaLength: number, charWidth: number): number {
  return (
    Math.min(labelLength, LABEL_CHARACTERS) * charWidth + 8 + metaLength * Math.max(6, Math.floor(charWidth * 0.9)) + 16
  );
}

/** A history item: its command and the room of its time. */
export function historyItemWidth(commandLength: number, charWidth: number): number {
  return Math.min(commandLength, LABEL_CHARACTERS) * charWidth + 8 + 110 + 16;
}

export function metaText(source: string, score: number): string {
  return `${source} · ${Math.round(score)}`;
}

/** The height a list of `items` will likely take before it is drawn. */
export function estimatedHeight(
  items: number,
  cellHeight: number = DEFAULT_CELL_HEIGHT,
  footer = PANEL_FOOTER,
): number {
  return 10 + Math.min(Math.max(items, 1), 6) * Math.max(25, Math.round(cellHeight * 1.7)) + footer;
}

/** Places a list panel of items this wide at the cursor. */
export function placePanel(frame: PlacementFrame, itemWidths: readonly number[], footer = PANEL_FOOTER): PanelPlace {
  const { window } = frame;
  const cw = cellWidthOf(frame);
  const ch = cellHeightOf(frame);
  const right = usableRightEdge(window, frame.coverLefts);
  const usableWidth = Math.max(240, right - window.left);
  const widest = Math.max(0, ...itemWidths) + 10;
  const width = Math.min(Math.max(widest, PANEL_MIN_WIDTH), Math.min(usableWidth - 8, PANEL_MAX_WIDTH));
  const height = estimatedHeight(itemWidths.length, ch, footer);
  const column = frame.terminal.left + (frame.cursorColumn - 1) * cw;
  const x = Math.max(Math.max(MARGIN, window.left + MARGIN), Math.min(column, right - width - MARGIN));
  const rowTop = frame.terminal.top + (frame.cursorRow - 1) * ch;
  const below = rowTop + ch + MARGIN;
  const limit = window.bottom - MARGIN;
  if (below <= limit && below + height <= limit) return { x, y: below, width, placement: 'below' };
  return { x, y: rowTop - ch, width, placement: 'above' };
}

/**
 * Places a drawn panel again with its real height: below it moves up to end above the window's
 * bottom, above (drawn upward from y) it moves down to start below the window's top.
 */
export function withHeight(place: PanelPlace, height: number, window: Box): PanelPlace {
  if (place.placement === 'below') return { ...place, y: Math.min(place.y, window.bottom - MARGIN - height) };
  return { ...place, y: Math.max(place.y, window.top + MARGIN + height) };
}

/** The composer: from the terminal's left edge across the free width, under the cursor's row when 120 px fit. */
export function placeComposer(frame: PlacementFrame): PanelPlace {
  const { window } = frame;
  const ch = cellHeightOf(frame);
  const right = Math.max(
    window.right - (window.right - usableRightEdge(window, frame.coverLefts)) - MARGIN,
    window.left + COMPOSER_MIN_WIDTH,
  );
  const x = Math.max(window.left + MARGIN, frame.terminal.left + MARGIN);
  const width = Math.min(Math.max(right - x, COMPOSER_MIN_WIDTH), PANEL_MAX_WIDTH);
  const rowTop = frame.terminal.top + (frame.cursorRow - 1) * ch;
  const below = rowTop + ch + MARGIN;
  if (below + COMPOSER_ROOM_BELOW <= window.bottom - MARGIN) return { x, y: below, width, placement: 'below' };
  return { x, y: Math.max(window.top + MARGIN + COMPOSER_ROOM_BELOW, rowTop - MARGIN), width, placement: 'above' };
}
