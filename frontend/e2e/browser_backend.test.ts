// The test page in Debian's Chromium through the browser window backend: the page loads from the
// application's own address, reaches the bridge and round-trips calls.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium, Browser } from 'playwright-core';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { TestApp, WindowAddress, eventually } from './app_fixture';

const CHROMIUM_FLAGS = [
  '--headless',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const app = new TestApp();
let browser: Browser;
let mainWindow: WindowAddress;

before(async () => {
  app.start();
  mainWindow = await app.window('main');
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
});

after(async () => {
  await browser?.close();
  await app.stop();
});

test('the page loads through the browser backend and round-trips a call', async () => {
  const page = await browser.newPage();
  await page.goto(mainWindow.url);
  await page.waitForSelector('body.ok', { timeout: 15000 });
  assert.equal(await page.getAttribute('body', 'data-echo'), 'round trip from main');
  const answer = await page.evaluate(() =>
    (window as unknown as { zeltoInvoke: (c: string, a: object) => Promise<unknown> }).zeltoInvoke('echo', { value: [42] }),
  );
  assert.deepEqual(answer, [42]);
  const missing = await page.evaluate(() =>
    (window as unknown as { zeltoInvoke: (c: string) => Promise<unknown> }).zeltoInvoke('nope').catch((e: unknown) => e),
  );
  assert.equal(missing, 'Command nope not found');

  const report = await eventually(() => app.reports().find((r) => 'echo' in r), 'the page report');
  // The secret leaves the address bar, and the policy keeps inline scripts from running.
  assert.equal(new URL(page.url()).hash, '');
  assert.equal(report['inline'], null);
  assert.equal(report['label'], 'main');
  assert.equal(report['origin'], `http://127.0.0.1:${mainWindow.port}`);
  await page.close();
});

test('local files load in the page through the file route, and only with the page key', async () => {
  const file = join(app.dir, 'note.txt');
  writeFileSync(file, 'local text');
  const page = await browser.newPage();
  await page.goto(mainWindow.url);
  await page.waitForSelector('body.ok', { timeout: 15000 });
  const src = await page.evaluate(
    (p) => (window as unknown as { zeltoConvertFileSrc: (p: string) => string }).zeltoConvertFileSrc(p),
    file,
  );
  const text = await page.evaluate(async (s) => (await fetch(s)).text(), src);
  assert.equal(text, 'local text');
  // A request from outside the page: the key is what counts, whatever headers it sends.
  const base = `http://127.0.0.1:${mainWindow.port}/__asset`;
  const encoded = encodeURIComponent(file);
  const headers = { 'Sec-Fetch-Site': 'same-origin' };
  const other = mainWindow.assetKey!.replace(/^./, (c) => (c === '0' ? '1' : '0'));
  for (const url of [`${base}/${encoded}`, `${base}//${encoded}`, `${base}/${other}/${encoded}`]) {
    assert.equal((await page.request.get(url, { headers })).status(), 403, url);
  }
  assert.equal(src, `${base}/${mainWindow.assetKey}/${encoded}`);
  assert.equal(await (await page.request.get(src)).text(), 'local text');
  await page.close();
});

test('the page is refused under another host name', async () => {
  const page = await browser.newPage();
  const response = await page.goto(mainWindow.url.replace('127.0.0.1', 'localhost'));
  assert.equal(response?.status(), 403);
  await page.close();
});
