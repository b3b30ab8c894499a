// The window's start in the real application when its files are damaged or odd: a settings file with
// a byte that is no UTF-8, a folder where the settings file or the database should be. Each start
// gives a window with a live terminal and a message that names the file, and leaves the file as it
// was.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { ZeltoApp } from './zelto_app';

interface Hook {
  notifications: { header: string; body?: string; type?: string; source?: string }[];
  databaseInitialized?: boolean;
}

async function notifications(page: Page): Promise<Hook['notifications']> {
  return page.evaluate(() =>
    JSON.parse(JSON.stringify((window as unknown as { zeltoTest: Hook }).zeltoTest.notifications)),
  );
}

/** The first notification whose header is `header`, once it came. */
async function notification(page: Page, header: string): Promise<Hook['notifications'][number]> {
  await page.waitForFunction(
    (h) => (window as unknown as { zeltoTest?: Hook }).zeltoTest?.notifications.some((n) => n.header === h) === true,
    header,
    { timeout: 15000 },
  );
  return (await notifications(page)).find((n) => n.header === header)!;
}

/** A new tab from the keyboard gets a live terminal of its own. */
async function newTabWorks(page: Page): Promise<void> {
  const before = await page.locator('app-terminal').count();
  await page.keyboard.press('Control+KeyT');
  await page.waitForFunction((n) => document.querySelectorAll('app-terminal[data-state="live"]').length > n, before, {
    timeout: 15000,
  });
}

describe('a start with damaged files', () => {
  let app: ZeltoApp | null = null;
  afterEach(async () => {
    await app?.stop();
    app = null;
  });

  test('a settings file with a byte that is no UTF-8 gives the defaults and says so', async () => {
    app = new ZeltoApp('zelto-damaged-settings-');
    const bytes = Buffer.concat([Buffer.from('font.size = 13\n# caf'), Buffer.from([0xe9]), Buffer.from('\n')]);
    mkdirSync(app.dataDir, { recursive: true });
    const file = join(app.dataDir, 'zelto.config');
    writeFileSync(file, bytes);
    app.start({ firstStart: true }); // the file is there: it is left as it is
    const page = await app.testPage();
    const shown = await notification(page, 'Config errors');
    assert.equal(shown.type, 'error');
    assert.match(shown.body ?? '', new RegExp(`The settings file cannot be read \\(.*${file}.*not UTF-8 text\\)`));
    await newTabWorks(page);
    assert.deepEqual(readFileSync(file), bytes);
  });

  test('a folder in place of the settings file gives the defaults and says so', async () => {
    app = new ZeltoApp('zelto-folder-settings-');
    const file = join(app.dataDir, 'zelto.config');
    mkdirSync(file, { recursive: true });
    app.start({ firstStart: true });
    const page = await app.testPage();
    const shown = await notification(page, 'Config errors');
    assert.match(shown.body ?? '', new RegExp(`The settings file cannot be read \\(.*${file}.*folder`));
    await newTabWorks(page);
    assert.ok(statSync(file).isDirectory());
  });

  test('a folder in place of the database gives an empty area in which new tabs work', async () => {
    app = new ZeltoApp('zelto-folder-db-');
    const db = join(app.dataDir, 'zelto-v2.db');
    mkdirSync(db, { recursive: true });
    app.start();
    const url = new URL(await app.windowUrl());
    url.search = 'zelto-test-hooks';
    const page = await (await app.browser()).newPage();
    const failures: string[] = [];
    page.on('pageerror', (e) => failures.push(`${String(e)} ${e.stack ?? ''}`));
    await page.goto(url.toString());
    await page.waitForFunction(
      () =>
        (window as unknown as { zeltoTest?: Hook & { workspaces?: { started: boolean } } }).zeltoTest?.workspaces
          ?.started === true,
      undefined,
      { timeout: 30000 },
    );
    const told = (await notifications(page)).find((n) => n.source === 'Database');
    assert.ok(told, JSON.stringify(await notifications(page)));
    assert.ok(
      `${told.header} ${told.body ?? ''}`.includes(`${db} is a folder, not a database file`),
      JSON.stringify(told),
    );
    await page.locator('body').click();
    await newTabWorks(page);
    assert.deepEqual(failures, []);
    assert.ok(statSync(db).isDirectory());
  });
});
