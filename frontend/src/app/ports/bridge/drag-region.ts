// Elements marked `data-zelto-drag-region` move their window: a primary-button press on the element
// itself (not on a button or field inside it) starts a move drag of the window, and a double click
// maximizes or restores it, as a title bar does.

export const DRAG_REGION_ATTRIBUTE = 'data-zelto-drag-region';

/** The parts of a mouse press the decision needs. */
export interface PressLike {
  button: number;
  detail: number;
  target: unknown;
  preventDefault?(): void;
}

export type DragRegionAction = 'start_dragging' | 'internal_toggle_maximize';

/** The window operation a press asks for, or null when the press is not on a drag region. */
export function dragRegionAction(press: PressLike): DragRegionAction | null {
  if (press.button !== 0) return null;
  const target = press.target as { hasAttribute?: (name: string) => boolean } | null;
  if (!target || typeof target.hasAttribute !== 'function' || !target.hasAttribute(DRAG_REGION_ATTRIBUTE)) {
    return null;
  }
  return press.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
}

interface PressSource {
  addEventListener(type: 'mousedown', handler: (e: PressLike) => void): void;
  removeEventListener(type: 'mousedown', handler: (e: PressLike) => void): void;
}

type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

/** Handles presses on the drag regions of `source` (the page's document); returns the undo. */
export function installDragRegions(source: PressSource, invoke: Invoke, label: string): () => void {
  const onPress = (press: PressLike) => {
    const action = dragRegionAction(press);
    if (!action) return;
    // No text selection starts from the region while the window moves.
    press.preventDefault?.();
    invoke(`plugin:window|${action}`, { label }).catch(() => {});
  };
  source.addEventListener('mousedown', onPress);
  return () => source.removeEventListener('mousedown', onPress);
}
