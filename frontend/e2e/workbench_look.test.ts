// The workbench's look in the real application: the theme's colours on the document root and the
// body, live reloads that fall back from an unknown theme and a refused colour, and a background
// image from HOME.
import { test, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { sleep } from './app_fixture';
import { ZeltoApp } from './zelto_app';

// A 1 x 1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

async function openPage(app: ZeltoApp): Promise<Page> {
  const page = await (await app.browser()).newPage({ viewport: { width: 900, height: 600 } });
  await page.goto(await app.windowUrl());
  return page;
}

const rootVar = (page: Page, name: string): Promise<string> =>
  page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

async function until(what: string, probe: () => Promise<boolean>, ms = 20000): Promise<void> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await probe()) return;
    await sleep(50);
  }
  assert.fail(`timed out waiting for ${what}`);
}

describe('the workbench look', () => {
  const apps: ZeltoApp[] = [];
  after(async () => {
    for (const app of apps) await app.stop();
  });

  test('paper draws light surfaces, and an unknown theme after a reload draws the built-in one', async () => {
    const app = new ZeltoApp('zelto-look-');
    apps.push(app);
    app.start({ settings: 'color.theme = paper\n' });
    const page = await openPage(app);
    await until('the paper look', async () => (await rootVar(page, '--theme-lighten-color')) === 'black');
    assert.equal(await rootVar(page, '--theme-darken-color'), 'white');
    assert.equal(await rootVar(page, '--background-color'), '#f5f1e8');
    const channels = await page.evaluate(() => {
      // The colour as the browser resolves it, read back through a canvas so any colour syntax works.
      const ctx = document.createElement('canvas').getContext('2d')!;
      ctx.fillStyle = getComputedStyle(document.body).backgroundColor;
      ctx.fillRect(0, 0, 1, 1);
      return Array.from(ctx.getImageData(0, 0, 1, 1).data.slice(0, 3));
    });
    assert.ok(
      channels.every((c) => c > 200),
      `body background ${channels.join(',')}`,
    );

    writeFileSync(join(app.dataDir, 'zelto.config'), 'color.theme = nope\n');
    await until('the built-in look', async () => (await rootVar(page, '--background-color')) === '#0e1925');
    assert.equal(await rootVar(page, '--theme-lighten-color'), 'white');
    assert.match(app.log(), /Set Css-Variables\.\.\./);

    // A colour the configuration refuses never reaches the root: the theme's own stands in.
    writeFileSync(join(app.dataDir, 'zelto.config'), 'color.theme = paper\ncolor.background = zz\n');
    await until('the paper look again', async () => (await rootVar(page, '--theme-lighten-color')) === 'black');
    assert.equal(await rootVar(page, '--background-color'), '#f5f1e8');
  });

  test('a background image in HOME marks the body and its address loads', async () => {
    const app = new ZeltoApp('zelto-look-bg-');
    apps.push(app);
    writeFileSync(join(app.home, 'bg.png'), PNG);
    app.start({ settings: 'background_image.path = ~/bg.png\nbackground_image.blur = 4\n' });
    const page = await openPage(app);
    await until('the background class', () => page.evaluate(() => document.body.classList.contains('has-background')));
    const image = await page.evaluate(() =>
      getComputedStyle(document.body).getPropertyValue('--background-image').trim(),
    );
    const address = /^url\("(.*)"\)$/.exec(image)?.[1];
    assert.ok(address, `--background-image is ${image}`);
    assert.ok(decodeURIComponent(address).includes(join(app.home, 'bg.png')), address);
    const status = await page.evaluate(async (a) => (await fetch(a)).status, address);
    assert.equal(status, 200);
    assert.equal(await rootVar(page, '--app-background-dimming'), '0.6');
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.body).getPropertyValue('--background-blur').trim()),
      '4px',
    );
  });

  test('Roboto 300, 400 and 700 load from the application itself, with no other network', async () => {
    const app = new ZeltoApp('zelto-look-font-');
    apps.push(app);
    app.start();
    const url = await app.windowUrl();
    const page = await (await app.browser()).newPage({ viewport: { width: 900, height: 600 } });
    const foreign: string[] = [];
    const fonts: string[] = [];
    await page.route('**/*', (route) => {
      const address = route.request().url();
      if (new URL(address).origin !== new URL(url).origin) {
        foreign.push(address);
        return route.abort();
      }
      if (/\.woff2?$/.test(new URL(address).pathname)) fonts.push(address);
      return route.continue();
    });
    await page.goto(url);
    // Roboto faces are declared (so the check below is not vacuous) and not yet loaded.
    const weights = await page.evaluate(() => {
      const found = new Set<string>();
      document.fonts.forEach((f) => {
        if (f.family.replace(/"/g, '') === 'Roboto') found.add(f.weight);
      });
      return Array.from(found).sort();
    });
    assert.deepEqual(weights, ['300', '400', '700']);
    const loaded = await page.evaluate(async () =>
      (await Promise.all(['300', '400', '700'].map((w) => document.fonts.load(`${w} 16px Roboto`, 'Az')))).map(
        (faces) => faces.map((f) => f.status),
      ),
    );
    assert.ok(
      loaded.every((faces) => faces.length > 0 && faces.every((s) => s === 'loaded')),
      JSON.stringify(loaded),
    );
    assert.equal(await page.evaluate(() => document.fonts.check('700 16px Roboto')), true);
    assert.ok(fonts.length >= 3, `font requests ${fonts.join(' ')}`);
    assert.deepEqual(foreign, []);
  });
});
