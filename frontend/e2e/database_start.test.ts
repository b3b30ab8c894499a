// The window's database at start, in the real application with Debian's chromium and a real bash:
// a first start migrates quietly and a second applies nothing; a damaged file is set aside and the
// window still comes up; a previous database with an unreadable table is reported as an incomplete
// import.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, statSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { legacyDatabase } from './legacy_fixture';
import { ZeltoApp } from './zelto_app';

interface Hook {
  notifications: { header: string; body?: string; type?: string; source?: string }[];
  databaseInitialized?: boolean;
}

/** The main window with the test hook, once its terminal is live and the database step is over. */
async function openWindow(app: ZeltoApp): Promise<Page> {
  const page = await app.testPage();
  await page.waitForFunction(
    () => (window as unknown as { zeltoTest?: Hook }).zeltoTest?.databaseInitialized === true,
    undefined,
    { timeout: 30000 },
  );
  return page;
}

async function databaseNotifications(page: Page): Promise<Hook['notifications']> {
  const hook = await page.evaluate(
    () => JSON.parse(JSON.stringify((window as unknown as { zeltoTest: Hook }).zeltoTest)) as Hook,
  );
  return hook.notifications.filter((n) => n.source === 'Database');
}

const sqlite = (file: string, sql: string): string => execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim();

describe('the database at start', () => {
  let app: ZeltoApp | null = null;
  afterEach(async () => {
    await app?.stop();
    app = null;
  });

  test('a first start applies the sixteen migrations quietly, a second one applies nothing', async () => {
    app = new ZeltoApp('zelto-db-start-');
    app.start();
    let page = await openWindow(app);
    assert.deepEqual(await databaseNotifications(page), []);
    const db = join(app.dataDir, 'zelto-v2.db');
    assert.equal(sqlite(db, 'select count(*) from schema_migrations'), '16');
    const applied = sqlite(db, 'select group_concat(applied_at) from schema_migrations');

    await app.restart();
    page = await openWindow(app);
    assert.deepEqual(await databaseNotifications(page), []);
    assert.equal(sqlite(db, 'select group_concat(applied_at) from schema_migrations'), applied);
  });

  test('a damaged file is kept aside and reported, and the terminal still comes up', async () => {
    app = new ZeltoApp('zelto-db-damaged-');
    mkdirSync(app.dataDir, { recursive: true });
    const db = join(app.dataDir, 'zelto-v2.db');
    sqlite(
      db,
      'CREATE TABLE command (id INTEGER PRIMARY KEY, command_text TEXT); ' +
        "INSERT INTO command (command_text) SELECT 'echo ' || value FROM generate_series(1, 500)",
    );
    // every page after the header's is zeroed
    const pages = statSync(db).size / 4096;
    const fd = openSync(db, 'r+');
    for (let p = 1; p < pages; p++) writeSync(fd, Buffer.alloc(4096), 0, 4096, p * 4096);
    closeSync(fd);

    app.start();
    const page = await openWindow(app);
    const notices = await databaseNotifications(page);
    assert.equal(notices.length, 1, JSON.stringify(notices));
    assert.equal(notices[0]!.header, 'Database recovered');
    assert.equal(notices[0]!.type, 'warning');
    const quarantined = /The damaged file was kept at (.*\.corrupt-\d+)\./.exec(notices[0]!.body ?? '')?.[1];
    assert.ok(quarantined, notices[0]!.body);
    assert.ok(quarantined.startsWith(`${db}.corrupt-`), quarantined);
    assert.ok(existsSync(quarantined));
    assert.match(notices[0]!.body!, /^The database was damaged \(.+\)\./);
    assert.equal(sqlite(db, 'select count(*) from schema_migrations'), '16');
  });

  test('a database cut to half its size gives back every row its surviving pages hold', async () => {
    app = new ZeltoApp('zelto-db-cut-');
    app.start();
    await openWindow(app);
    await app.kill();
    const db = join(app.dataDir, 'zelto-v2.db');
    sqlite(db, 'PRAGMA wal_checkpoint(TRUNCATE)');
    sqlite(
      db,
      "INSERT INTO command (command_text, created_at) SELECT 'git checkout feature-' || value, value " +
        'FROM generate_series(1, 3000); PRAGMA wal_checkpoint(TRUNCATE)',
    );
    const size = statSync(db).size;
    const lastPage = Math.floor(size / 2 / 4096);
    const surviving = Number(
      sqlite(
        db,
        `SELECT coalesce(sum(ncell), 0) FROM dbstat WHERE name = 'command' AND pagetype = 'leaf' AND pageno <= ${lastPage}`,
      ),
    );
    assert.ok(surviving > 0);
    execFileSync('truncate', ['-s', String(Math.floor(size / 2)), db]);

    app.start();
    const page = await openWindow(app);
    const notices = await databaseNotifications(page);
    assert.equal(notices.length, 1, JSON.stringify(notices));
    assert.equal(notices[0]!.header, 'Database recovered');
    const recovered = Number(/(\d+) rows recovered/.exec(notices[0]!.body ?? '')?.[1]);
    console.log(
      `figures: a database of ${size} bytes cut in half: ${recovered} rows recovered, ` +
        `${surviving} command rows on its surviving pages`,
    );
    // Every command row of the surviving pages, and the few rows the first start left elsewhere.
    assert.equal(sqlite(db, 'select count(*) from command'), String(surviving));
    assert.ok(recovered >= surviving && recovered < surviving + 20, notices[0]!.body);
  });

  test('a previous database with an unreadable table is imported in part and reported', async () => {
    app = new ZeltoApp('zelto-db-import-');
    mkdirSync(app.dataDir, { recursive: true });
    legacyDatabase(join(app.dataDir, 'zelto.db'), 'workspace_tabs');
    app.start();
    const page = await openWindow(app);
    const notices = await databaseNotifications(page);
    assert.equal(notices.length, 1, JSON.stringify(notices));
    assert.equal(notices[0]!.header, 'Import incomplete');
    const [first, ...lines] = notices[0]!.body!.split('\n');
    assert.equal(first, 'Some data from the previous database could not be imported:');
    assert.equal(lines.length, 1, notices[0]!.body);
    assert.match(lines[0]!, /^workspace\/import-legacy: sqlite error: /);
    // the rest of the previous history came over
    assert.equal(sqlite(join(app.dataDir, 'zelto-v2.db'), 'select count(*) from command'), '3');
  });
});
