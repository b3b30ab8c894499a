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
    (window as unknown as { zeltoInvoke: (c: string, a: object) => Promise<unknown> }).zeltoInvoke('echo', {
      value: [42],
    }),
  );
  assert.deepEqual(answer, [42]);
  const missing = await page.evaluate(() =>
    (window as unknown as { zeltoInvoke: (c: string) => Promise<unknown> })
      .zeltoInvoke('nope')
      .catch((e: unknown) => e),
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

test('the browser backend answers the shell services it cannot show', async () => {
  const page = await browser.newPage();
  await page.goto(mainWindow.url);
  await page.waitForSelector('body.ok', { timeout: 15000 });
  const answers = await page.evaluate(async () => {
    const w = window as unknown as { zeltoInvoke: (c: string, a?: object) => Promise<unknown> };
    const call = (c: string, a: object = {}) =>
      w.zeltoInvoke(c, { label: 'main', ...a }).catch((e: unknown) => ({ refused: e }));
    const [rid] = (await call('plugin:menu|new', { kind: 'Menu', options: {}, handler: null })) as [number, string];
    return {
      monitors: await call('plugin:window|available_monitors'),
      current: await call('plugin:window|current_monitor'),
      primary: await call('plugin:window|primary_monitor'),
      scale: await call('plugin:window|scale_factor'),
      dialog: await call('plugin:dialog|open', { options: { directory: true } }),
      popup: await call('plugin:menu|popup', { rid, kind: 'Menu', window: 'main', at: null }),
      closed: await call('plugin:resources|close', { rid }),
    };
  });
  assert.deepEqual(answers, {
    monitors: [],
    current: null,
    primary: null,
    scale: 1,
    dialog: { refused: 'Dialogs need the GTK window backend' },
    popup: { refused: 'Native menus need the GTK window backend' },
    closed: null,
  });
  await page.close();
});

test('a close request goes to the page that listens for it, and the window stays', async () => {
  const page = await browser.newPage();
  await page.goto(mainWindow.url);
  await page.waitForSelector('body.ok', { timeout: 15000 });
  const heard = await page.evaluate(async () => {
    const w = window as unknown as {
      zeltoInvoke: (c: string, a?: object) => Promise<unknown>;
      zeltoListen: (e: string, h: (e: { to: string | null }) => void) => Promise<() => void>;
    };
    const request = new Promise<string | null>((resolve) => {
      void w.zeltoListen('zelto://close-requested', (e) => resolve(e.to));
    });
    await w.zeltoInvoke('plugin:window|close', { label: 'main' });
    return { to: await request, visible: await w.zeltoInvoke('plugin:window|is_visible', { label: 'main' }) };
  });
  assert.deepEqual(heard, { to: 'main', visible: false });
  await page.close();
});
