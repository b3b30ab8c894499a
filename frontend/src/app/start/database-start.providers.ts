// The database's opening at start in the window's container: the migration service (the feature
// registry hands it the features' lists) and the opener, which the root view creates before the
// configuration's first load is asked for.
import { DestroyRef, EnvironmentProviders, Provider, inject } from '@angular/core';
import { AppBus } from '../ground/app-bus.js';
import { EnvironmentService } from '../config/environment.service.js';
import { DatabasePort } from '../ports/database.port.js';
import { CORE_MIGRATIONS } from '../workspaces/migrations/app-migrations.js';
import { MigrationService } from '../ground/migration-list.js';
import { DatabaseStart } from '../workbench/database-start.js';

export function provideDatabaseStart(): (Provider | EnvironmentProviders)[] {
  return [
    {
      provide: MigrationService,
      // the features' migrations are declared by the feature registry
      useFactory: () => new MigrationService(inject(DatabasePort)),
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
