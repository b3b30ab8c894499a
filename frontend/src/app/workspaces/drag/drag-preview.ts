// The rectangle that follows the pointer while something is dragged: as big as the dragged element
// (at least 24 × 18 px), its centre under the pointer.
import type { Box } from './drag-model.js';

export const PREVIEW_MIN_WIDTH = 24;
export const PREVIEW_MIN_HEIGHT = 18;

type PreviewDocument = Pick<Document, 'createElement' | 'body'>;

export class DragPreviewService {
  private element: HTMLElement | undefined;
  private halfWidth = 0;
  private halfHeight = 0;

  constructor(private readonly doc: PreviewDocument = document) {}

  get shown(): boolean {
    return this.element !== undefined;
  }

  startDragPreview(box: Pick<Box, 'width' | 'height'>, x: number, y: number): void {
    this.stopDragPreview();
    const width = Math.max(PREVIEW_MIN_WIDTH, box.width);
    const height = Math.max(PREVIEW_MIN_HEIGHT, box.height);
    const el = this.doc.createElement('div');
    el.className = 'drag-preview-rectangle';
    el.style.width = `${width}px`;
    el.style.height = `${height}px`;
    this.halfWidth = width / 2;
    this.halfHeight = height / 2;
    this.element = el;
    this.updateDragPreviewPosition(x, y);
    this.doc.body.appendChild(el);
  }

  updateDragPreviewPosition(x: number, y: number): void {
    if (!this.element) return;
    this.element.style.transform = `translate(${x - this.halfWidth}px, ${y - this.halfHeight}px)`;
  }

  stopDragPreview(): void {
    this.element?.remove();
    this.element = undefined;
  }
}
