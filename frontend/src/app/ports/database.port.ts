// The application's SQLite database, opened with the front end's own migrations.
import { Native } from './native.js';
import { plain } from './invoke.js';

export interface Migration {
  id: string;
  sql: string;
  /** The migration reads the legacy database, attached as `legacy`. */
  usesLegacy: boolean;
}

export interface RecoveredTable {
  name: string;
  rowsRestored: number;
  error: string | null;
}

export interface RecoveryReport {
  reasons: string[];
  quarantinedPath: string;
  tables: RecoveredTable[];
}

export interface OpenReport {
  path: string;
  recovery: RecoveryReport | null;
  appliedMigrations: string[];
  legacyErrors: { id: string; error: string }[];
}

export interface Statement {
  sql: string;
  params?: readonly unknown[];
}

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

export type Row = Record<string, unknown>;

// The statement object keeps the native spelling.
function statement(sql: string, params: readonly unknown[] = []): { sql: string; params: unknown[] } {
  return { sql, params: [...params] };
}

export class DatabasePort {
  constructor(private readonly native: Native) {}

  /** Failures reject with the native message ("migration error: ...", "sqlite error: ..."). */
  open(devMode: boolean, migrations: readonly Migration[], legacyPath?: string | null): Promise<OpenReport> {
    return plain<OpenReport>(this.native, 'db_open', {
      devMode,
      migrations: migrations.map(({ id, sql, usesLegacy }) => ({ id, sql, usesLegacy })),
      legacyPath: legacyPath ?? null,
    });
  }

  execute(sql: string, params?: readonly unknown[]): Promise<ExecuteResult> {
    return plain<ExecuteResult>(this.native, 'db_execute', { statement: statement(sql, params) });
  }

  select<T extends Row = Row>(sql: string, params?: readonly unknown[]): Promise<T[]> {
    return plain<T[]>(this.native, 'db_select', { statement: statement(sql, params) });
  }

  /** All statements in one transaction: the first failure rolls the whole batch back. */
  batch(statements: readonly Statement[]): Promise<ExecuteResult[]> {
    return plain<ExecuteResult[]>(this.native, 'db_batch', {
      statements: statements.map((s) => statement(s.sql, s.params)),
    });
  }
}
