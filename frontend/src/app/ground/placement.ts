// Where tooltips and menus go: pure arithmetic over rectangles, so that it can be checked without a
// page. The window is the viewport, from (0, 0) to (width, height).

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export const TOOLTIP_GAP = 6;
export const MENU_MARGIN = 8;
export const MENU_OFFSET = 2;

/**
 * A tooltip 6 px below its element and centred on it; above it (6 px) when it would leave the window
 * at the bottom; moved in to 6 px from a side it would leave.
 */
export function placeTooltip(anchor: Rect, box: Size, viewport: Size): { left: number; top: number; above: boolean } {
  let top = anchor.top + anchor.height + TOOLTIP_GAP;
  const above = top + box.height > viewport.height;
  if (above) top = anchor.top - TOOLTIP_GAP - box.height;
  let left = anchor.left + anchor.width / 2 - box.width / 2;
  if (left + box.width > viewport.width - TOOLTIP_GAP) left = viewport.width - TOOLTIP_GAP - box.width;
  if (left < TOOLTIP_GAP) left = TOOLTIP_GAP;
  return { left, top, above };
}

export interface MenuPlacement {
  left: number;
  top: number;
  /** Set when the menu is narrower than its content: it gets this width and scrolls sideways. */
  width: number | null;
  maxHeight: number;
}

/**
 * A menu 2 px below the point; with right alignment moved left by its width; then kept inside the
 * window with an 8 px margin. A menu wider than the window less 16 px gets that width; its height is
 * at most the window's less 16 px, or `maxHeight` when that is smaller.
 */
export function placeMenu(
  point: { x: number; y: number },
  menu: Size,
  viewport: Size,
  align: 'left' | 'right' = 'left',
  maxHeight?: number,
): MenuPlacement {
  const room = Math.max(0, viewport.width - 2 * MENU_MARGIN);
  const limit = Math.max(0, Math.min(viewport.height - 2 * MENU_MARGIN, maxHeight ?? Infinity));
  const width = menu.width > room ? room : null;
  const w = width ?? menu.width;
  const h = Math.min(menu.height, limit);
  let left = align === 'right' ? point.x - w : point.x;
  let top = point.y + MENU_OFFSET;
  left = Math.min(left, viewport.width - MENU_MARGIN - w);
  left = Math.max(left, MENU_MARGIN);
  top = Math.min(top, viewport.height - MENU_MARGIN - h);
  top = Math.max(top, MENU_MARGIN);
  return { left, top, width, maxHeight: limit };
}
