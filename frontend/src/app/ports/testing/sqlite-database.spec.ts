/// <reference types="node" />
// The test database binds and fails as the native database commands do, so tests over it hold
// for the application.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SqliteDatabase } from './sqlite-database';

let dir: string;
let db: SqliteDatabase;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'zelto-sqlite-port-'));
  db = new SqliteDatabase(join(dir, 'test.db'));
  await db.open(false, [
    {
      id: 't/init',
      sql: 'CREATE TABLE t (id TEXT PRIMARY KEY, v); CREATE TABLE c (p TEXT REFERENCES t (id) ON DELETE CASCADE)',
      usesLegacy: false,
    },
  ]);
});

afterAll(() => {
  db.close();
  rmSync(dir, { recursive: true, force: true });
});

describe('the SQLite test database', () => {
  it.each([
    ['a boolean as 1', [true], 'integer', 1],
    ['a whole number as an integer', [3], 'integer', 3],
    ['a fraction as a real', [2.5], 'real', 2.5],
    ['a non-finite number as NULL', [Number.NaN], 'null', null],
    [
      'an object as compact JSON text with sorted keys',
      [{ b: [1, { d: 1, c: 2 }], a: 'x' }],
      'text',
      '{"a":"x","b":[1,{"c":2,"d":1}]}',
    ],
    ['the empty text as text', [''], 'text', ''],
  ])('binds %s', async (_name, params, type, value) => {
    expect(await db.select('SELECT typeof(?1) AS type, ?1 AS value', params)).toEqual([{ type, value }]);
  });

  it('binds by index whatever the parameters are called, and checks their number', async () => {
    expect(
      await db.select("SELECT ?2 AS b, :x AS x, ? AS next, $y AS y, '?9 :z' AS text", [
        'one',
        'two',
        'three',
        'four',
        'five',
      ]),
    ).toEqual([{ b: 'two', x: 'three', next: 'four', y: 'five', text: '?9 :z' }]);
    await expect(db.select('SELECT ?1, ?2', [1])).rejects.toThrow(
      'sqlite error: Wrong number of parameters passed to query. Got 1, needed 2',
    );
  });

  it('refuses two statements in one call and rows from an execute', async () => {
    await expect(db.execute('DELETE FROM t; DELETE FROM c')).rejects.toThrow(
      'sqlite error: Multiple statements provided',
    );
    await expect(db.execute('SELECT 1')).rejects.toThrow('Execute returned results - did you mean to call query?');
    await expect(db.execute("INSERT INTO t (id) VALUES ('r') RETURNING id")).rejects.toThrow(
      'Execute returned results',
    );
    expect(await db.select("SELECT COUNT(*) AS n FROM t WHERE id = 'r'")).toEqual([{ n: 0 }]);
  });

  it('runs a batch in one transaction with foreign keys on: a failure rolls it all back', async () => {
    await db.batch([
      { sql: 'INSERT INTO t (id) VALUES (?1)', params: ['a'] },
      { sql: 'INSERT INTO c VALUES (?1)', params: ['a'] },
    ]);
    await expect(
      db.batch([
        { sql: 'DELETE FROM t WHERE id = ?1', params: ['a'] },
        { sql: 'INSERT INTO c VALUES (?1)', params: ['missing'] },
      ]),
    ).rejects.toThrow(/^sqlite error: FOREIGN KEY constraint failed/);
    expect(await db.select('SELECT (SELECT COUNT(*) FROM t) AS t, (SELECT COUNT(*) FROM c) AS c')).toEqual([
      { t: 1, c: 1 },
    ]);
    await db.execute('DELETE FROM t');
    expect(await db.select('SELECT COUNT(*) AS n FROM c')).toEqual([{ n: 0 }]);
  });

  it('applies a migration once and refuses an edited one', async () => {
    const m = { id: 't/more', sql: 'CREATE TABLE more (x)', usesLegacy: false };
    expect((await db.open(false, [m])).appliedMigrations).toEqual(['t/more']);
    expect((await db.open(false, [m])).appliedMigrations).toEqual([]);
    await expect(db.open(false, [{ ...m, sql: 'CREATE TABLE more (y)' }])).rejects.toThrow(
      'checksum mismatch for t/more',
    );
  });
});
