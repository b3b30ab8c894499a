// The tab row of the window's active workspace for the views: the window layout's tab-row core
// with its row as an observable and its operations handed through. It is what the tab bar reads
// (its change count, the tabs' folders, the keys of actions) and it takes the tab actions.
import { DestroyRef, Injectable, inject, signal } from '@angular/core';
import { BehaviorSubject, EMPTY, Observable, distinctUntilChanged, map, merge, of } from 'rxjs';
import { PairedMachineNames } from '../terminals/paired-machine-names.js';
import { tabShownElsewhere } from './remote-placements.js';
import { SESSION_REGISTRY } from '../terminals/session-scopes.js';
import type { ShownElsewhere } from './tab-bar-rules.js';
import { ActionHandlers } from '../actions/action-handlers.js';
import { KeybindService } from '../actions/keybind.service.js';
import { ConfigService } from '../config/config.service.js';
import { BusyIndicatorService } from '../ground/busy-indicators.js';
import { GridListService } from './grid-list.service.js';
import type { ColorName } from './model/colors.js';
import type { PaneJson } from './model/pane-json.js';
import type { Stack, Tab, TabRowSlot } from './model/workspace.js';
import { registerTabActions } from './tab-action-handlers.js';
import type { TabBarSource } from './tab-bar-source.js';
import type { PlaceSide, TabMenuItem } from './tab-row-core.js';
import { WINDOW_LAYOUT } from './window-layout.token.js';

@Injectable({ providedIn: 'root' })
export class TabListService implements TabBarSource {
  /** The core itself, for the services that drive it. */
  readonly core = inject(WINDOW_LAYOUT).tabs;
  private readonly layoutGrids = inject(WINDOW_LAYOUT).grids;
  private readonly ticks = new BehaviorSubject<void>(undefined);

  /** The shown row, again whenever its content changes (a write of the same tabs emits nothing). */
  readonly slots$: Observable<readonly TabRowSlot[]> = this.ticks.pipe(
    map(() => this.core.slots),
    distinctUntilChanged((a, b) => a === b || JSON.stringify(a) === JSON.stringify(b)),
  );
  readonly currentTabId$: Observable<string | undefined> = this.ticks.pipe(
    map(() => this.core.currentTabId),
    distinctUntilChanged(),
  );

  /** Counts the changes of the rows and of the rename state. */
  readonly version = signal(0);
  private readonly keys = inject(KeybindService, { optional: true });
  private readonly grids = inject(GridListService);
  private readonly busy = inject(BusyIndicatorService, { optional: true });
  private readonly names = inject(PairedMachineNames, { optional: true });
  private readonly registry = inject(SESSION_REGISTRY);

  constructor() {
    const stop = this.core.onChange(() => {
      this.ticks.next();
      this.version.update((v) => v + 1);
    });
    // The window's action handlers take the tab actions (a window without them has none to take).
    const handlers = inject(ActionHandlers, { optional: true });
    const config = inject(ConfigService, { optional: true });
    if (handlers) {
      registerTabActions({
        handlers,
        tabs: this.core,
        profileAt: (n) => config?.getShellProfileByShortcutIndex(n)?.name,
      });
    }
    inject(DestroyRef).onDestroy(() => {
      stop();
      this.ticks.complete();
    });
  }

  /** The tab's terminals that have a busy indicator. */
  busyCount(tabId: string): Observable<number> {
    if (!this.busy) return of(0);
    return this.busy.forTab$(tabId).pipe(
      map((list) => new Set(list.map((r) => r.terminalId)).size),
      distinctUntilChanged(),
    );
  }

  /** The names of the paired machines whose shells the tab's panes show. */
  machinesOfTab(tabId: string): Observable<readonly string[]> {
    const grids = this.layoutGrids;
    const names = this.names;
    if (!names) return of([]);
    const gridChanges = new Observable<void>((sub) => grids.onChange(() => sub.next()));
    return merge(this.ticks, gridChanges, names.changes$).pipe(
      map(() => {
        const hosts = grids
          .terminalIdsForTab(tabId)
          .map((id) => grids.findHostByTerminalId(id))
          .filter((h): h is string => h !== undefined);
        return [...new Set(hosts)].map((h) => names.labelOf(h));
      }),
      distinctUntilChanged((a, b) => a.join('\n') === b.join('\n')),
    );
  }

  /** Which other instances show the tab's terminals. */
  shownElsewhere(tabId: string): Observable<ShownElsewhere | undefined> {
    const grids = this.layoutGrids;
    const registry = this.registry;
    const gridChanges = new Observable<void>((sub) => grids.onChange(() => sub.next()));
    const changes: Observable<unknown>[] = [
      this.ticks,
      gridChanges,
      registry.runtimes$,
      registry.changes$,
      this.names?.changes$ ?? EMPTY,
    ];
    return merge(...changes).pipe(
      map(() =>
        tabShownElsewhere(
          grids.terminalIdsForTab(tabId).map((id) => {
            const r = registry.get(id)?.runtime;
            return r?.status === 'takenOver' ? r.takenBy : null;
          }),
          (m) => this.names?.nameOf(m),
        ),
      ),
      distinctUntilChanged((a, b) => JSON.stringify(a) === JSON.stringify(b)),
    );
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

  get tabs() {
    return this.core;
  }

  keybindingLabel = (action: string): string => this.keys?.keybindingLabel(action) ?? '';
  directoryOfTab = (tabId: string): Observable<string | undefined> => this.grids.directoryOfTab$(tabId);

  removeAllTabs = (keepTabId?: string): void => this.core.removeAllTabs(keepTabId);
  selectAdjacentTab = (step: 1 | -1): boolean => this.core.selectAdjacentTab(step);
  selectSlotByShortcutIndex = (n: number): boolean => this.core.selectSlotByShortcutIndex(n);
  openShell = (profileName: string): string => this.core.openShell(profileName);
  toggleStack = (stackId: string): void => this.core.toggleStack(stackId);
  closeStack = (stackId: string): void => this.core.closeStack(stackId);
  unstack = (stackId: string): void => this.core.unstack(stackId);
  stackTabs = (draggedTabId: string, targetTabId: string): void => this.core.stackTabs(draggedTabId, targetTabId);
  joinSlot = (tabId: string, slotId: string): void => this.core.joinSlot(tabId, slotId);
  placeSlot = (draggedId: string, targetId: string, side: PlaceSide): void =>
    this.core.placeSlot(draggedId, targetId, side);
  placeLast = (id: string): void => this.core.placeLast(id);
  placeTabInStack = (tabId: string, stackId: string, memberId: string, side: PlaceSide): void =>
    this.core.placeTabInStack(tabId, stackId, memberId, side);
  startRename = (id: string): void => this.core.startRename(id);
  commitRename = (text: string): boolean => this.core.commitRename(text);
  closeRename = (): void => this.core.closeRename();
  resetTabName = (tabId: string): void => this.core.resetTabName(tabId);
  setColor = (tabId: string, color: ColorName | undefined): void => this.core.setColor(tabId, color);
  setStackColor = (stackId: string, color: ColorName | undefined): void => this.core.setStackColor(stackId, color);
  buildContextMenu = (tabId: string): TabMenuItem[] => this.core.buildContextMenu(tabId, this.keybindingLabel);
  buildStackContextMenu = (stackId: string): TabMenuItem[] => this.core.buildStackContextMenu(stackId);
}
