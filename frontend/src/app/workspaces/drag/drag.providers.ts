// One drag state per window, shared by everything that drags or takes drops.
import type { Provider } from '@angular/core';
import { DragDropService } from './drag-drop.js';
import { DragPreviewService } from './drag-preview.js';
import { DropHandler } from './drop-handler.js';
import type { TabRowCore } from '../tab-row-core.js';

export function provideDragDrop(tabs: () => Pick<TabRowCore, 'joinSlot'>): Provider[] {
  return [
    { provide: DragPreviewService, useFactory: () => new DragPreviewService(document) },
    {
      provide: DragDropService,
      useFactory: (preview: DragPreviewService) => new DragDropService(preview, new DropHandler({ joinSlot: (t, s) => tabs().joinSlot(t, s) })),
      deps: [DragPreviewService],
    },
  ];
}
