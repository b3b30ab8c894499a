// The database's opening at start in the window's container: the migration service with the
// features' lists and the opener, which the root view creates before the configuration's first
// load is asked for.
import { DestroyRef, EnvironmentProviders, Provider, inject } from '@angular/core';
import { AppBus } from '../actions/app-bus.js';
import { EnvironmentService } from '../config/environment.service.js';
import { DatabasePort } from '../ports/database.port.js';
import { CORE_MIGRATIONS } from '../workspaces/migrations/app-migrations.js';
import { MigrationService } from '../workspaces/migrations/migration-list.js';
import { SIDE_MENU_UI_STATE_MIGRATIONS } from '../workspaces/migrations/side-menu-migrations.js';
import { WORKSPACE_MIGRATIONS } from '../workspaces/migrations/workspace-migrations.js';
import { DatabaseStart } from './database-start.js';

export function provideDatabaseStart(): (Provider | EnvironmentProviders)[] {
  return [
    {
      provide: MigrationService,
      useFactory: () => {
        const service = new MigrationService(inject(DatabasePort));
        // the feature registry declares these once it exists; until then the start does
        service.registerFeatureMigrations([...WORKSPACE_MIGRATIONS, ...SIDE_MENU_UI_STATE_MIGRATIONS]);
        return service;
      },
    },
    {
      provide: DatabaseStart,
      useFactory: () => {
        const start = new DatabaseStart({
          bus: inject(AppBus),
          migrations: inject(MigrationService),
          environment: inject(EnvironmentService),
          core: CORE_MIGRATIONS,
        });
        inject(DestroyRef).onDestroy(() => start.dispose());
        return start;
      },
    },
  ];
}
