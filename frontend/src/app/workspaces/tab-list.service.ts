// The tab row of the window's active workspace for the views: the window layout's tab-row core
// with its row as an observable and its operations handed through.
import { DestroyRef, Injectable, inject } from '@angular/core';
import { BehaviorSubject, Observable, distinctUntilChanged, map } from 'rxjs';
import type { PaneJson } from './model/pane-json.js';
import type { Stack, Tab, TabRowSlot } from './model/workspace.js';
import { WINDOW_LAYOUT } from './window-layout.token.js';

@Injectable({ providedIn: 'root' })
export class TabListService {
  /** The core itself, for the services that drive it. */
  readonly core = inject(WINDOW_LAYOUT).tabs;
  private readonly ticks = new BehaviorSubject<void>(undefined);

  /** The shown row, again whenever its content changes (a write of the same tabs emits nothing). */
  readonly slots$: Observable<readonly TabRowSlot[]> = this.ticks.pipe(
    map(() => this.core.slots),
    distinctUntilChanged((a, b) => a === b || JSON.stringify(a) === JSON.stringify(b)),
  );
  readonly currentTabId$: Observable<string | undefined> = this.ticks.pipe(map(() => this.core.currentTabId), distinctUntilChanged());

  constructor() {
    const stop = this.core.onChange(() => this.ticks.next());
    inject(DestroyRef).onDestroy(() => {
      stop();
      this.ticks.complete();
    });
  }

  get slots(): readonly TabRowSlot[] {
    return this.core.slots;
  }

  getTabs = (workspaceId: string): Tab[] => this.core.getTabs(workspaceId);
  addTab = (tab: Tab, pane?: PaneJson, takeOver?: boolean): void => this.core.addTab(tab, pane, takeOver);
  createTab = (tabId: string, systemTitle?: string, isActive?: boolean, pane?: PaneJson, takeOver?: boolean): void =>
    this.core.createTab(tabId, systemTitle, isActive, pane, takeOver);
  removeTab = (tabId: string): void => this.core.removeTab(tabId);
  selectTab = (tabId: string): void => this.core.selectTab(tabId);
  selectStack = (stackId: string): void => this.core.selectStack(stackId);
  currentTabOfSlot = (id: string): string | undefined => this.core.currentTabOfSlot(id);
  stackOfTab = (tabId: string): Stack | undefined => this.core.stackOfTab(tabId);
  focusActiveTerminal = (): void => this.core.focusActiveTerminal();
}
