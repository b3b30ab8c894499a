// The toast and the side menu in a real browser, on the test-only page: the toast at its final size
// at once under reduced motion and springing into it otherwise, the click guard after a take-over,
// and the side menu's floating and pinned panels with presses outside them.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import type { Server } from 'node:http';
import { AddressInfo } from 'node:net';
import { Browser, Page, chromium } from 'playwright-core';
import { sleep } from './app_fixture';
import { CHROMIUM_FLAGS } from './zelto_app';
import { serve } from './static_server';

async function until(what: string, probe: () => Promise<boolean>, ms = 5000): Promise<void> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await probe()) return;
    await sleep(20);
  }
  assert.fail(`timed out waiting for ${what}`);
}

const g = <T>(page: Page, probe: string) => page.evaluate(`window.gallery.${probe}`) as Promise<T>;

// The pill's width and the open size it aims at, read in one frame.
const sizes = (page: Page) =>
  page.evaluate(() => {
    const pill = document.querySelector('app-notification-toast .pill') as HTMLElement;
    const body = pill.querySelector('.body') as HTMLElement;
    return { width: pill.getBoundingClientRect().width, target: 44 + body.offsetWidth };
  });

describe('the toast and the side menu in chromium', () => {
  let server: Server;
  let browser: Browser;
  let base: string;

  before(async () => {
    const dir = process.env['ZELTO_GALLERY_DIR'];
    if (!dir) throw new Error('ZELTO_GALLERY_DIR is not set');
    server = await serve(dir);
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/?workbench`;
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
  });

  after(async () => {
    await browser?.close();
    await new Promise((r) => server?.close(r));
  });

  async function page(reducedMotion: 'reduce' | 'no-preference' = 'no-preference'): Promise<Page> {
    const p = await browser.newPage({ viewport: { width: 1100, height: 600 } });
    await p.emulateMedia({ reducedMotion });
    await p.goto(base);
    await p.waitForSelector('app-side-menu .rail-button');
    return p;
  }

  // Every frame's pill width from the toast's start until it stood still at its open size.
  async function widthsWhileOpening(p: Page): Promise<{ widths: number[]; target: number }> {
    await p.evaluate(() => {
      const w = window as unknown as { __widths: number[] };
      w.__widths = [];
      const sample = () => {
        const pill = document.querySelector('app-notification-toast .pill');
        if (pill) w.__widths.push(pill.getBoundingClientRect().width);
        requestAnimationFrame(sample);
      };
      requestAnimationFrame(sample);
    });
    await g(p, `show({ header: 'Saved', body: 'All files were written.', type: 'success' }, 'unlimited')`);
    await until('the open size', async () => {
      const s = await sizes(p);
      return s.width > 44 && Math.abs(s.width - s.target) < 1;
    });
    await sleep(300);
    const widths = await p.evaluate(() => (window as unknown as { __widths: number[] }).__widths);
    return { widths, target: (await sizes(p)).target };
  }

  test('under reduced motion the toast stands at its open size at once; otherwise it springs there', async () => {
    const still = await widthsWhileOpening(await page('reduce'));
    const between = (r: { widths: number[]; target: number }) =>
      r.widths.filter((w) => Math.abs(w - 44) > 1 && Math.abs(w - r.target) > 1);
    assert.deepEqual(between(still), [], `widths ${still.widths.join(',')}`);
    const moving = await widthsWhileOpening(await page());
    assert.ok(between(moving).length > 0, `widths ${moving.widths.join(',')}`);
    assert.ok(Math.abs(moving.widths.at(-1)! - moving.target) < 1);
  });

  test('"Open tab" is ignored for half a second after a take-over, then opens the target and closes', async () => {
    const p = await page('reduce');
    await g(p, `show({ header: 'First', target: { workspaceId: 'w', tabId: 'a' } }, 'unlimited')`);
    await until('open', async () => (await g(p, 'phase()')) === 'open');
    // a click that lands just as the second toast takes over (meant for the first)
    await p.evaluate(`window.gallery.show({ header: 'Second', target: { workspaceId: 'w', tabId: 'b' } }, 'unlimited');
      document.querySelector('app-notification-toast button.open').click();`);
    assert.equal((await g<string[]>(p, 'published')).filter((t) => t === 'OpenNotificationTarget').length, 0);
    assert.equal(await g(p, 'phase()'), 'open');
    await sleep(550);
    await p.click('app-notification-toast button.open');
    assert.equal((await g<string[]>(p, 'published')).filter((t) => t === 'OpenNotificationTarget').length, 1);
    assert.equal(await g(p, 'phase()'), 'closing');
  });

  test('a floating panel takes the keyboard and closes on a press outside; a pinned one stays', async () => {
    const p = await page();
    await p.click('app-side-menu .rail-button[aria-label="Alpha"]');
    await p.waitForSelector('aside.floating[data-panel-label="Alpha"]');
    await until(
      'the autofocus field focused',
      async () => (await p.evaluate(() => document.activeElement?.id)) === 'panel-input',
    );
    await p.click('#outside');
    await until('the floating panel closed', async () => (await p.$('aside[data-panel-label="Alpha"]')) === null);

    await p.click('app-side-menu .rail-button[aria-label="Alpha"]');
    await p.click('aside[data-panel-label="Alpha"] button[aria-label="Pin panel"]');
    await p.waitForSelector('aside.standing[data-panel-label="Alpha"]');
    await p.click('#outside');
    await sleep(50);
    assert.notEqual(await p.$('aside.standing[data-panel-label="Alpha"]'), null);
    assert.equal(await g(p, 'menu.focused()'), null);
    // the terminals keep their place beside a standing panel
    const terminals = await p.$eval('#terminals', (el) => el.getBoundingClientRect().width);
    assert.ok(terminals < 1000 - 360 + 1, `terminal area ${terminals}`);
  });
});
