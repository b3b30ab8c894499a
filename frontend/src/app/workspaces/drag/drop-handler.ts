// What a drop does. A tab dropped onto a slot of the tab bar makes a stack with it or joins it;
// every other pair does nothing here.
import type { TabRowCore } from '../tab-row-core.js';
import type { DraggedItem, DropTarget } from './drag-model.js';
import type { Dropping } from './drag-drop.js';

export class DropHandler implements Dropping {
  constructor(private readonly tabs: Pick<TabRowCore, 'joinSlot'>) {}

  drop(dragged: DraggedItem, target: DropTarget): void {
    if (dragged.kind === 'tab' && target.kind === 'slot') this.tabs.joinSlot(dragged.tabId, target.id);
  }
}
