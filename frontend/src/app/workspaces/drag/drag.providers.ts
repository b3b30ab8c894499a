// One drag state per window, shared by everything that drags or takes drops.
import { InjectionToken, inject, type Provider } from '@angular/core';
import { TAB_BAR_SOURCE } from '../tab-bar-source.js';
import type { TabRowCore } from '../tab-row-core.js';
import { DragDropService } from './drag-drop.js';
import { DragPreviewService } from './drag-preview.js';
import { DropHandler } from './drop-handler.js';

function dragDropFor(tabs: () => Pick<TabRowCore, 'joinSlot'>): DragDropService {
  return new DragDropService(new DragPreviewService(document), new DropHandler({ joinSlot: (t, s) => tabs().joinSlot(t, s) }));
}

export const DRAG_DROP = new InjectionToken<DragDropService>('DragDrop', {
  providedIn: 'root',
  factory: () => {
    const source = inject(TAB_BAR_SOURCE);
    return dragDropFor(() => source.tabs);
  },
});

/** A drag state over another tab row (the test page's). */
export function provideDragDrop(tabs: () => Pick<TabRowCore, 'joinSlot'>): Provider[] {
  return [{ provide: DRAG_DROP, useFactory: () => dragDropFor(tabs) }];
}
