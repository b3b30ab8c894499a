// The database schema travels as migrations: the core list, then the lists the features register,
// sent to the native side, which applies the ones it has not recorded.
import type { DatabasePort, Migration, OpenReport } from '../ports/database.port.js';

export interface MigrationRecord {
  source: string;
  name: string;
  sql: string;
  /** Reads the previous database, attached as `legacy`. */
  usesLegacy?: boolean;
}

export function migrationId(record: MigrationRecord): string {
  return `${record.source}/${record.name}`;
}

/** The records as `db_open` takes them; an id given twice fails before anything is sent. */
export function toOpenMigrations(records: readonly MigrationRecord[]): Migration[] {
  const seen = new Set<string>();
  return records.map((record) => {
    const id = migrationId(record);
    if (seen.has(id)) throw new Error(`Duplicate migration id in code: ${id}`);
    seen.add(id);
    return { id, sql: record.sql, usesLegacy: record.usesLegacy ?? false };
  });
}

/** Opens the window's database with the core migrations and every registered feature's. */
export class MigrationService {
  private readonly feature: MigrationRecord[] = [];

  constructor(private readonly database: Pick<DatabasePort, 'open'>) {}

  /** The features' migrations in feature order, whether a feature is on or off. */
  registerFeatureMigrations(records: readonly MigrationRecord[]): void {
    this.feature.push(...records);
  }

  async openDatabase(
    core: readonly MigrationRecord[],
    devMode: boolean,
    legacyPath: string | null,
  ): Promise<OpenReport> {
    const migrations = toOpenMigrations([...core, ...this.feature]);
    return this.database.open(devMode, migrations, legacyPath);
  }
}
