// What the tab bar reads and drives: the window's tab rows, their change count, the facts of each
// tab that other parts of the window know (folder, busy terminals, machines, other windows) and the
// keys of actions.
import { InjectionToken, inject, type Signal } from '@angular/core';
import type { Observable } from 'rxjs';
import type { ShownElsewhere } from './tab-bar-rules.js';
import { TabListService } from './tab-list.service.js';
import type { TabRowCore } from './tab-row-core.js';

export interface TabBarSource {
  readonly tabs: TabRowCore;
  /** Changes whenever the shown row or the rename state changes. */
  readonly version: Signal<number>;
  /** The display form of an action's key, or the empty text. */
  keybindingLabel(action: string): string;
  directoryOfTab(tabId: string): Observable<string | undefined>;
  /** Busy terminals of the tab; absent until the busy indicators are there. */
  busyCount?(tabId: string): Observable<number>;
  /** Paired machines that run the tab's panes. */
  machinesOfTab?(tabId: string): Observable<readonly string[]>;
  /** Other windows that show the tab's terminals. */
  shownElsewhere?(tabId: string): Observable<ShownElsewhere | undefined>;
}

/** The window's tab rows by default; the test page gives a row of its own. */
export const TAB_BAR_SOURCE = new InjectionToken<TabBarSource>('TabBarSource', {
  providedIn: 'root',
  factory: () => inject(TabListService),
});
