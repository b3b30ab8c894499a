// One drag state per window, shared by everything that drags or takes drops.
import { InjectionToken, inject, type Provider } from '@angular/core';
import { SideMenuService } from '../../ground/side-menu.js';
import { TAB_BAR_SOURCE } from '../tab-bar-source.js';
import { WINDOW_LAYOUT } from '../window-layout.token.js';
import { DragDropService } from './drag-drop.js';
import { DragPreviewService } from './drag-preview.js';
import { DropHandler, type DropHandlerDeps, type DropTabs } from './drop-handler.js';

function dragDropFor(deps: DropHandlerDeps): DragDropService {
  return new DragDropService(new DragPreviewService(document), new DropHandler(deps));
}

// The tab row is read at each drop: the source may hand out another row later.
function lateTabs(tabs: () => DropTabs): DropTabs {
  return {
    joinSlot: (t, s) => tabs().joinSlot(t, s),
    placeSlot: (d, t, side) => tabs().placeSlot(d, t, side),
    placeTabInStack: (t, s, m, side) => tabs().placeTabInStack(t, s, m, side),
    placeLast: (id) => tabs().placeLast(id),
    currentTabOfSlot: (id) => tabs().currentTabOfSlot(id),
    selectTab: (id) => tabs().selectTab(id),
  };
}

export const DRAG_DROP = new InjectionToken<DragDropService>('DragDrop', {
  providedIn: 'root',
  factory: () => {
    const source = inject(TAB_BAR_SOURCE);
    const layout = inject(WINDOW_LAYOUT, { optional: true });
    const menu = inject(SideMenuService, { optional: true });
    return dragDropFor({
      tabs: lateTabs(() => source.tabs),
      ...(layout ? { grids: layout.grids } : {}),
      ...(menu ? { placePanel: (l: string, t: string, side: 'before' | 'after') => menu.placePanel(l, t, side) } : {}),
    });
  },
});

/** A drag state over another tab row (the test page's). */
export function provideDragDrop(tabs: () => DropTabs): Provider[] {
  return [{ provide: DRAG_DROP, useFactory: () => dragDropFor({ tabs: lateTabs(tabs) }) }];
}
