// The workbench layout's services in the window's container: the side menu with its panel store,
// the busy indicators (registry, service, the terminals' own busy logic) and the beat animator.
import { DestroyRef, Provider, effect, inject } from '@angular/core';
import { Subscription, fromEvent, merge } from 'rxjs';
import { AppBus } from '../ground/app-bus.js';
import { KeybindService } from '../actions/keybind.service.js';
import { DatabasePort } from '../ports/database.port.js';
import { SESSION_REGISTRY } from '../terminals/session-scopes.js';
import { GridListService } from '../workspaces/grid-list.service.js';
import { WINDOW_LAYOUT } from '../workspaces/window-layout.token.js';
import {
  BeatAnimator,
  BusyIndicatorRegistry,
  BusyIndicatorService,
  TerminalBusyIndicators,
} from '../ground/busy-indicators.js';
import { SidePanelStore } from '../workbench/layout/side-menu-store.js';
import { focusPanel } from '../workbench/layout/panel-focus.js';
import { SideMenuService } from '../ground/side-menu.js';

export function provideWorkbenchLayout(): Provider[] {
  return [
    {
      provide: SideMenuService,
      useFactory: () => {
        const bus = inject(AppBus);
        const menu = new SideMenuService({ bus, keys: inject(KeybindService), focusPanel });
        const store = new SidePanelStore({ bus, db: inject(DatabasePort), menu });
        inject(DestroyRef).onDestroy(() => store.dispose());
        return menu;
      },
    },
    { provide: BusyIndicatorRegistry, useFactory: () => new BusyIndicatorRegistry(inject(AppBus)) },
    {
      provide: BusyIndicatorService,
      useFactory: () => {
        const bus = inject(AppBus);
        const layout = inject(WINDOW_LAYOUT);
        const service = new BusyIndicatorService({
          bus,
          terminalsOfTab: (tabId) => layout.grids.terminalIdsForTab(tabId),
          layoutChanged$: merge(bus.on('VisibleTerminalsChanged'), inject(GridListService).grids$),
        });
        inject(DestroyRef).onDestroy(() => service.dispose());
        return service;
      },
    },
  ];
}

/** The pane trees follow the side menu: a maximized pane is restored when the keyboard goes into a pinned panel. */
export function startSidePanelsFollower(): void {
  const menu = inject(SideMenuService);
  const grids = inject(GridListService);
  effect(() =>
    grids.setSidePanels({
      pinnedPanelOpen: menu.pinnedPanelOpen(),
      keyboardInPinnedPanel: menu.keyboardInPinnedPanel(),
    }),
  );
}

/** The terminals' busy and calm indicators, from their facts. */
export function startTerminalBusyIndicators(): void {
  const busy = new TerminalBusyIndicators(inject(BusyIndicatorRegistry));
  const subscription = new Subscription();
  subscription.add(
    inject(SESSION_REGISTRY).facts$.subscribe(({ terminalId, fact }) => {
      const f = fact as { type: string; isBusy?: unknown };
      if (f.type === 'busyChanged') busy.busyChanged(terminalId, f.isBusy === true);
      else if (f.type === 'outputReceived') busy.outputReceived(terminalId);
    }),
  );
  subscription.add(
    inject(AppBus)
      .on('TerminalRemoved')
      .subscribe((m) => busy.terminalRemoved(m.payload)),
  );
  inject(DestroyRef).onDestroy(() => {
    subscription.unsubscribe();
    busy.dispose();
  });
}

/** The window's beat animator on the document root. */
export function startBeatAnimator(): void {
  const service = inject(BusyIndicatorService);
  const animator = new BeatAnimator(document.documentElement);
  const motion = globalThis.matchMedia?.('(prefers-reduced-motion: reduce)');
  const check = () => animator.update(service.all(), document.hidden, motion?.matches ?? false);
  const subscription = merge(
    service.all$,
    fromEvent(document, 'visibilitychange'),
    motion ? fromEvent(motion, 'change') : [],
  ).subscribe(() => check());
  inject(DestroyRef).onDestroy(() => {
    subscription.unsubscribe();
    animator.dispose();
  });
}
