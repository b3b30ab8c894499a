// The previous database file (zelto.db) built from tests/fixtures/legacy-zelto.sql with the sqlite3
// shell, and a copy of it in which one table cannot be read.
import { execFileSync } from 'node:child_process';
import { closeSync, openSync, readFileSync, writeSync } from 'node:fs';
import { dirname, join } from 'node:path';

function fixtureText(): string {
  const frontend = process.env['ZELTO_FRONTEND_DIR'];
  if (!frontend) throw new Error('ZELTO_FRONTEND_DIR is not set');
  return readFileSync(join(dirname(frontend), 'tests', 'fixtures', 'legacy-zelto.sql'), 'utf8');
}

/** Overwrites the first page of `table` so that every read of it fails as malformed. */
export function makeUnreadable(file: string, table: string): void {
  const [pageSize, root] = execFileSync(
    'sqlite3',
    [file, `PRAGMA page_size; SELECT rootpage FROM sqlite_master WHERE name = '${table}'`],
    { encoding: 'utf8' },
  )
    .trim()
    .split('\n')
    .map(Number);
  if (!pageSize || !root) throw new Error(`no table ${table} in ${file}`);
  const fd = openSync(file, 'r+');
  try {
    writeSync(fd, Buffer.alloc(pageSize, 0xff), 0, pageSize, (root - 1) * pageSize);
  } finally {
    closeSync(fd);
  }
}

/** The fixture as a database file; with `unreadable`, that table's first page is garbage. */
export function legacyDatabase(file: string, unreadable?: string): string {
  execFileSync('sqlite3', [file], { input: fixtureText() });
  if (unreadable) makeUnreadable(file, unreadable);
  return file;
}
