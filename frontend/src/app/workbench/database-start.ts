// Opening the window's database at start: on the first loaded configuration, with the front end's
// migrations; what the open report says goes on the bus as notifications, and "DBInitialized" lets
// the owners of stored state (workspaces, side menu, history) load it, whether the open worked or not.
import { Subscription, take } from 'rxjs';
import type { AppBus, BusMessage } from '../ground/app-bus.js';
import { CONFIG_LOADED } from '../config/config-load-reporter.js';
import type { OpenReport, RecoveryReport } from '../ports/database.port.js';
import type { MigrationRecord, MigrationService } from '../ground/migration-list.js';
import { reportException } from '../ground/error-report.js';
import { NOTIFICATION, NotificationRecord } from '../ground/notification-record.js';
import type { ZeltoTestHook } from './test-hook.js';

export const DB_INITIALIZED = 'DBInitialized';

declare module '../ground/app-bus.js' {
  interface BusMessages {
    DBInitialized: BusMessage<'DBInitialized'>;
  }
}

declare module './test-hook.js' {
  interface ZeltoTestHook {
    /** Set once "DBInitialized" was published. */
    databaseInitialized?: boolean;
  }
}

const SOURCE = 'Database';

export function recoveryNotification(recovery: RecoveryReport): NotificationRecord {
  const restored = recovery.tables.reduce((sum, t) => sum + t.rowsRestored, 0);
  const unreadable = recovery.tables.filter((t) => t.error !== null).map((t) => t.name);
  const lines = [
    `The database was damaged (${recovery.reasons[0] ?? 'unknown'}).`,
    `${restored} rows recovered. The damaged file was kept at ${recovery.quarantinedPath}.`,
  ];
  if (unreadable.length > 0) lines.push(`Not readable: ${unreadable.join(', ')}.`);
  return { header: 'Database recovered', body: lines.join('\n'), type: 'warning', source: SOURCE };
}

export function importNotification(errors: OpenReport['legacyErrors']): NotificationRecord {
  const lines = [
    'Some data from the previous database could not be imported:',
    ...errors.map((e) => `${e.id}: ${e.error}`),
  ];
  return { header: 'Import incomplete', body: lines.join('\n'), type: 'warning', source: SOURCE };
}

export interface DatabaseStartDeps {
  bus: AppBus;
  migrations: Pick<MigrationService, 'openDatabase'>;
  environment: { readonly isDevMode: boolean; readonly legacyDatabaseFilePath: string };
  /** The core list; the features' lists are registered with the migration service. */
  core: readonly MigrationRecord[];
}

export class DatabaseStart {
  private readonly subscription: Subscription;
  /** Settles after "DBInitialized" was published: the report, or null when the open failed. */
  readonly opened: Promise<OpenReport | null>;

  constructor(private readonly deps: DatabaseStartDeps) {
    let done: (report: OpenReport | null) => void = () => {};
    this.opened = new Promise((resolve) => (done = resolve));
    this.subscription = deps.bus
      .on(CONFIG_LOADED)
      .pipe(take(1))
      .subscribe(() => void this.open().then(done));
  }

  dispose(): void {
    this.subscription.unsubscribe();
  }

  private async open(): Promise<OpenReport | null> {
    const { bus, migrations, environment, core } = this.deps;
    let report: OpenReport | null = null;
    try {
      report = await migrations.openDatabase(core, environment.isDevMode, environment.legacyDatabaseFilePath);
    } catch (e) {
      reportException(e, { source: SOURCE, notify: true, context: { operation: 'open' } });
    }
    if (report?.recovery) bus.publish({ type: NOTIFICATION, payload: recoveryNotification(report.recovery) });
    if (report && report.legacyErrors.length > 0) {
      bus.publish({ type: NOTIFICATION, payload: importNotification(report.legacyErrors) });
    }
    bus.publish({ type: DB_INITIALIZED });
    return report;
  }
}

/** Lets the end-to-end tests see that the database step is over, on the page's hook when it has one. */
export function followDatabaseInTestHook(target: { zeltoTest?: ZeltoTestHook }, bus: AppBus): void {
  bus.on(DB_INITIALIZED).subscribe(() => {
    if (target.zeltoTest) target.zeltoTest.databaseInitialized = true;
  });
}
