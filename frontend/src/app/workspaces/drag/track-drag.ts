// Telling a click from a drag: a press becomes a drag once the pointer has left the 4 px square
// around where it went down. Moves and releases are heard on the whole window, before anything
// under the pointer sees them; Escape cancels, and its press goes no further.
import type { DragPreviewService } from './drag-preview.js';

export const DRAG_THRESHOLD = 4;
const CAPTURE = { capture: true } as const;

export interface DragCallbacks {
  onDragStart?(event: MouseEvent): void;
  /** Answers whether it moved the dragged element itself (then no preview rectangle is shown). */
  onMove?(event: MouseEvent): boolean;
  onRelease?(event: MouseEvent, dragged: boolean): void;
  onCancel?(event: MouseEvent | KeyboardEvent): void;
}

type Listening = Pick<Window, 'addEventListener' | 'removeEventListener'>;

export function trackDrag(
  press: MouseEvent,
  preview: Pick<DragPreviewService, 'startDragPreview' | 'updateDragPreviewPosition' | 'stopDragPreview' | 'shown'>,
  callbacks: DragCallbacks,
  win: Listening = window,
): () => void {
  const startX = press.clientX;
  const startY = press.clientY;
  const pressed = (press.currentTarget ?? press.target) as Element | null;
  const box = pressed?.getBoundingClientRect?.() ?? { width: 0, height: 0 };
  let dragging = false;
  let stopped = false;

  const move = (e: Event) => {
    const event = e as MouseEvent;
    if (!dragging) {
      if (Math.abs(event.clientX - startX) < DRAG_THRESHOLD && Math.abs(event.clientY - startY) < DRAG_THRESHOLD)
        return;
      dragging = true;
      callbacks.onDragStart?.(event);
    }
    if (callbacks.onMove?.(event)) {
      preview.stopDragPreview();
    } else if (preview.shown) {
      preview.updateDragPreviewPosition(event.clientX, event.clientY);
    } else {
      preview.startDragPreview(box, event.clientX, event.clientY);
    }
  };
  const up = (e: Event) => {
    const event = e as MouseEvent;
    stop();
    if (event.button === 0) callbacks.onRelease?.(event, dragging);
    else callbacks.onCancel?.(event);
  };
  const key = (e: Event) => {
    const event = e as KeyboardEvent;
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopImmediatePropagation();
    stop();
    callbacks.onCancel?.(event);
  };
  const stop = () => {
    if (stopped) return;
    stopped = true;
    win.removeEventListener('mousemove', move, CAPTURE);
    win.removeEventListener('mouseup', up, CAPTURE);
    win.removeEventListener('keydown', key, CAPTURE);
    preview.stopDragPreview();
  };
  win.addEventListener('mousemove', move, CAPTURE);
  win.addEventListener('mouseup', up, CAPTURE);
  win.addEventListener('keydown', key, CAPTURE);
  return stop;
}
