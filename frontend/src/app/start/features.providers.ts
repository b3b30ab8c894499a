// The feature registry in the window's container.
import { DestroyRef, Injector, Provider, inject } from '@angular/core';
import { ActionHandlers } from '../actions/action-handlers.js';
import { ActionRunner, publishRunnableActions } from '../actions/action-dispatch.js';
import { AppBus } from '../ground/app-bus.js';
import { ActionNameRegistry, PANEL_ACTIONS } from '../actions/catalog.js';
import { FEATURE_DEFINITIONS } from '../actions/feature-definitions.js';
import { KeybindService } from '../actions/keybind.service.js';
import { ConfigService } from '../config/config.service.js';
import { RunnableActionsPort } from '../ports/app.port.js';
import { reportException, reportWarning } from '../ground/error-report.js';
import { SideMenuService } from '../ground/side-menu.js';
import { NotificationDispatchService } from '../workbench/notifications/notification-dispatch.js';
import { MigrationService } from '../ground/migration-list.js';
import { FeatureHost } from '../actions/features/feature-host.js';

export function provideFeatureHost(): Provider[] {
  return [
    {
      provide: FeatureHost,
      useFactory: () => {
        const runner = inject(ActionRunner);
        const runnable = inject(RunnableActionsPort);
        const registry = inject(ActionNameRegistry);
        const host = new FeatureHost({
          definitions: inject(FEATURE_DEFINITIONS),
          bus: inject(AppBus),
          config$: inject(ConfigService).config$,
          menu: inject(SideMenuService),
          handlers: inject(ActionHandlers),
          keys: inject(KeybindService),
          channels: inject(NotificationDispatchService),
          migrations: inject(MigrationService),
          // the side-menu actions of the native action table stay declared (inactive) until their
          // features' rows exist, so that their default keys name known actions
          actionNames: { fill: (names, isActive) => registry.fill([...names, ...PANEL_ACTIONS], isActive) },
          reportException,
          reportWarning,
          injector: inject(Injector),
          afterReconcile: () => void publishRunnableActions(runner, runnable),
        });
        inject(DestroyRef).onDestroy(() => host.dispose());
        return host;
      },
    },
  ];
}
