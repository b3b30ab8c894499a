// What a drop does, by what was dragged and where it landed; any other pair does nothing.
import type { GridListCore } from '../grid-list-core.js';
import type { TabRowCore } from '../tab-row-core.js';
import type { Dropping } from './drag-drop.js';
import type { DraggedItem, DropTarget } from './drag-model.js';

export type DropTabs = Pick<
  TabRowCore,
  'joinSlot' | 'placeSlot' | 'placeTabInStack' | 'placeLast' | 'currentTabOfSlot' | 'selectTab'
>;
export type DropGrids = Pick<GridListCore, 'swapPanes' | 'movePane' | 'movePaneToNewTab' | 'moveTab'>;

export interface DropHandlerDeps {
  tabs: DropTabs;
  grids?: DropGrids;
  /** The side menu's reordering of its panels. */
  placePanel?(dragged: string, target: string, side: 'before' | 'after'): void;
}

export class DropHandler implements Dropping {
  constructor(private readonly deps: DropHandlerDeps) {}

  drop(dragged: DraggedItem, target: DropTarget): void {
    const { tabs, grids } = this.deps;
    if (dragged.kind === 'tab' && target.kind === 'slot') {
      tabs.joinSlot(dragged.tabId, target.id);
    } else if (dragged.kind === 'tab' && target.kind === 'pane') {
      if (target.side !== 'swap') grids?.moveTab(dragged.tabId, { terminalId: target.terminalId, side: target.side });
    } else if (dragged.kind === 'panel' && target.kind === 'panel') {
      this.deps.placePanel?.(dragged.label, target.label, target.side);
    } else if (dragged.kind === 'pane' && grids) {
      this.dropPane(dragged.terminalId, target, grids, tabs);
    }
  }

  private dropPane(terminalId: string, target: DropTarget, grids: DropGrids, tabs: DropTabs): void {
    switch (target.kind) {
      case 'pane':
        if (target.side === 'swap') grids.swapPanes(terminalId, target.terminalId);
        else grids.movePane(terminalId, { terminalId: target.terminalId, side: target.side });
        return;
      case 'slot': {
        const tabId = tabs.currentTabOfSlot(target.id);
        if (!tabId) return;
        grids.movePane(terminalId, { tabId });
        tabs.selectTab(tabId);
        return;
      }
      case 'gap': {
        const tabId = grids.movePaneToNewTab(terminalId);
        if (!tabId) return;
        const place = target.place;
        if (!place) tabs.placeLast(tabId);
        else if (place.kind === 'slot') tabs.placeSlot(tabId, place.id, place.side);
        else tabs.placeTabInStack(tabId, place.stackId, place.id, place.side);
        tabs.selectTab(tabId);
        return;
      }
      default:
        return;
    }
  }
}
