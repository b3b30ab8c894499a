/// <reference types="node" />
// A database port over a real SQLite file for the front end's tests, with the native side's rules:
// the connection's pragmas, the migrations applied once each inside a transaction and recorded in
// `schema_migrations`, one statement per call, parameters bound by their index (`?`, `?NNN`,
// `:name`, `@name`, `$name`) after the JSON conversion the bridge makes (booleans as 1 and 0, whole
// numbers as integers, lists and objects as compact JSON text with sorted keys), the parameter
// count checked, rows as objects (blobs as base64, non-finite reals as null), a batch in one
// transaction, and failures as "sqlite error: …".
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import Database from 'better-sqlite3';
import type { DatabasePort, ExecuteResult, Migration, OpenReport, Row, Statement } from '../database.port.js';

const RETURNED_RESULTS = 'Execute returned results - did you mean to call query?';

/** The text of a value the bridge turns into JSON text: compact, object keys in byte order. */
function jsonText(value: unknown): string {
  const sorted = (v: unknown): unknown => {
    if (Array.isArray(v)) return v.map(sorted);
    if (v && typeof v === 'object') {
      const o = v as Record<string, unknown>;
      return Object.fromEntries(
        Object.keys(o)
          .sort()
          .filter((k) => o[k] !== undefined)
          .map((k) => [k, sorted(o[k])]),
      );
    }
    return v;
  };
  return JSON.stringify(sorted(value));
}

/** A parameter as the native side binds it after the value went through JSON. */
export function sqlValue(value: unknown): null | bigint | number | string {
  if (value === null || value === undefined) return null;
  if (typeof value === 'boolean') return value ? 1n : 0n;
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) return null;
    return Number.isInteger(value) && Number.isSafeInteger(value) ? BigInt(value) : value;
  }
  if (typeof value === 'string') return value;
  if (typeof value === 'bigint') return value;
  return jsonText(value);
}

/**
 * The parameters of a statement by index, as SQLite numbers them: `?` takes the next index,
 * `?NNN` its number, a name its index from its first use; the key is what the binding library
 * names it by (the name without its first character), or null for a plain `?`.
 */
export function parameterSlots(sql: string): (string | null)[] {
  const slots: (string | null)[] = [];
  const named = new Map<string, number>();
  let i = 0;
  const at = (c: string) => sql.startsWith(c, i);
  while (i < sql.length) {
    const c = sql[i]!;
    if (c === "'" || c === '"' || c === '`') {
      const end = sql.indexOf(c, i + 1);
      i = end < 0 ? sql.length : end + 1;
      // a doubled quote inside is the quote itself: the scan simply goes on from there
    } else if (c === '[') {
      const end = sql.indexOf(']', i + 1);
      i = end < 0 ? sql.length : end + 1;
    } else if (at('--')) {
      const end = sql.indexOf('\n', i);
      i = end < 0 ? sql.length : end + 1;
    } else if (at('/*')) {
      const end = sql.indexOf('*/', i + 2);
      i = end < 0 ? sql.length : end + 2;
    } else if (c === '?') {
      const digits = /^\d+/.exec(sql.slice(i + 1))?.[0];
      if (digits) {
        const n = Number(digits);
        while (slots.length < n) slots.push(null);
        slots[n - 1] = digits;
        i += 1 + digits.length;
      } else {
        slots.push(null);
        i += 1;
      }
    } else if ((c === ':' || c === '@' || c === '$') && /[A-Za-z0-9_]/.test(sql[i + 1] ?? '')) {
      const name = /^[A-Za-z0-9_]+/.exec(sql.slice(i + 1))![0];
      const key = c + name;
      if (!named.has(key)) {
        slots.push(name);
        named.set(key, slots.length);
      }
      i += 1 + name.length;
    } else if (/[A-Za-z_]/.test(c)) {
      // a word: a `$` or `:` inside it belongs to it
      i += /^[A-Za-z0-9_$]+/.exec(sql.slice(i))![0].length;
    } else {
      i += 1;
    }
  }
  return slots;
}

function sqliteError(e: unknown): Error {
  const message = e instanceof Error ? e.message : String(e);
  if (/more than one statement/.test(message)) return new Error('sqlite error: Multiple statements provided');
  return new Error(message.startsWith('sqlite error: ') ? message : `sqlite error: ${message}`);
}

function rowOut(row: Record<string, unknown>): Row {
  const out: Row = {};
  for (const [k, v] of Object.entries(row)) {
    if (typeof v === 'number' && !Number.isFinite(v)) out[k] = null;
    else if (typeof v === 'bigint') out[k] = Number(v);
    else if (v instanceof Uint8Array) out[k] = Buffer.from(v).toString('base64');
    else out[k] = v;
  }
  return out;
}

export class SqliteDatabase implements Pick<DatabasePort, 'open' | 'select' | 'execute' | 'batch'> {
  readonly db: Database;

  constructor(readonly path: string) {
    this.db = new Database(path, { timeout: 5000 });
    this.db.pragma('journal_mode = WAL');
    this.db.pragma('synchronous = NORMAL');
    this.db.pragma('foreign_keys = ON');
  }

  /** This port as the repositories and services take a database port. */
  get port(): DatabasePort {
    return this as unknown as DatabasePort;
  }

  close(): void {
    this.db.close();
  }

  async open(_devMode: boolean, migrations: readonly Migration[], legacyPath?: string | null): Promise<OpenReport> {
    const db = this.db;
    db.exec(
      'CREATE TABLE IF NOT EXISTS schema_migrations (id TEXT PRIMARY KEY, checksum TEXT NOT NULL, applied_at INTEGER NOT NULL)',
    );
    const stored = new Map(
      db
        .prepare('SELECT id, checksum FROM schema_migrations')
        .all()
        .map((r) => [String(r['id']), String(r['checksum'])]),
    );
    const report: OpenReport = { path: this.path, recovery: null, appliedMigrations: [], legacyErrors: [] };
    const seen = new Set<string>();
    for (const m of migrations) {
      if (seen.has(m.id)) throw new Error(`migration error: duplicate migration id in code: ${m.id}`);
      seen.add(m.id);
      const checksum = createHash('sha256').update(m.sql).digest('hex');
      const had = stored.get(m.id);
      if (had !== undefined) {
        if (had !== checksum) throw new Error(`migration error: checksum mismatch for ${m.id}`);
        continue;
      }
      const record = () =>
        db
          .prepare('INSERT INTO schema_migrations (id, checksum, applied_at) VALUES (?, ?, ?)')
          .run(m.id, checksum, BigInt(Date.now()));
      if (!m.usesLegacy) {
        this.inTransaction(() => {
          db.exec(m.sql);
          record();
        }, 'migration error: ');
      } else {
        // a legacy step never fails the open; without a legacy database it is skipped
        if (legacyPath && existsSync(legacyPath)) {
          try {
            db.prepare('ATTACH DATABASE ? AS legacy').run(legacyPath);
            try {
              this.inTransaction(() => db.exec(m.sql), 'sqlite error: ');
            } finally {
              db.exec('DETACH DATABASE legacy');
            }
          } catch (e) {
            report.legacyErrors.push({ id: m.id, error: e instanceof Error ? e.message : String(e) });
          }
        }
        record();
      }
      report.appliedMigrations.push(m.id);
    }
    return report;
  }

  async select<T extends Row = Row>(sql: string, params: readonly unknown[] = []): Promise<T[]> {
    try {
      const statement = this.db.prepare(sql);
      const args = this.bind(sql, params);
      if (!statement.reader) {
        statement.run(...args);
        return [];
      }
      return statement.all(...args).map(rowOut) as T[];
    } catch (e) {
      throw sqliteError(e);
    }
  }

  async execute(sql: string, params: readonly unknown[] = []): Promise<ExecuteResult> {
    return this.executeNow(sql, params);
  }

  async batch(statements: readonly Statement[]): Promise<ExecuteResult[]> {
    const results: ExecuteResult[] = [];
    this.inTransaction(() => {
      for (const s of statements) results.push(this.executeNow(s.sql, s.params ?? []));
    }, '');
    return results;
  }

  private executeNow(sql: string, params: readonly unknown[]): ExecuteResult {
    try {
      const statement = this.db.prepare(sql);
      const args = this.bind(sql, params);
      if (statement.reader) {
        if (!statement.readonly || statement.get(...args) !== undefined) throw new Error(RETURNED_RESULTS);
        return { rowsAffected: 0, lastInsertId: 0 };
      }
      const result = statement.run(...args);
      return { rowsAffected: result.changes, lastInsertId: Number(result.lastInsertRowid) };
    } catch (e) {
      throw sqliteError(e);
    }
  }

  // Positional values for the plain `?`s, then one object for the numbered and named ones.
  private bind(sql: string, params: readonly unknown[]): unknown[] {
    const slots = parameterSlots(sql);
    if (params.length !== slots.length) {
      throw new Error(`Wrong number of parameters passed to query. Got ${params.length}, needed ${slots.length}`);
    }
    const positional: unknown[] = [];
    const byName: Record<string, unknown> = {};
    slots.forEach((key, i) => {
      const value = sqlValue(params[i]);
      if (key === null) positional.push(value);
      else byName[key] = value;
    });
    return Object.keys(byName).length > 0 ? [...positional, byName] : positional;
  }

  private inTransaction(work: () => void, prefix: string): void {
    this.db.exec('BEGIN DEFERRED');
    try {
      work();
      this.db.exec('COMMIT');
    } catch (e) {
      if (this.db.inTransaction) this.db.exec('ROLLBACK');
      const message = e instanceof Error ? e.message : String(e);
      throw new Error(prefix && !message.startsWith(prefix) ? `${prefix}${message}` : message);
    }
  }
}
