// The shared components in a real browser, on the test-only page that mounts them: a dialog's hold
// of the keyboard and its closing rules, one context menu at a time with its ways of closing, and a
// tooltip at the window's bottom edge shown above its element.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import type { Server } from 'node:http';
import { AddressInfo } from 'node:net';
import { Browser, Page, chromium } from 'playwright-core';
import { CHROMIUM_FLAGS } from './zelto_app';
import { serve } from './static_server';

const activeId = (page: Page) =>
  page.evaluate(() => document.activeElement?.id || document.activeElement?.className || '');
const gallery = <T>(page: Page, probe: string) => page.evaluate(`window.gallery.${probe}`) as Promise<T>;

describe('shared components in chromium', () => {
  let server: Server;
  let browser: Browser;
  let base: string;

  before(async () => {
    const dir = process.env['ZELTO_GALLERY_DIR'];
    if (!dir) throw new Error('ZELTO_GALLERY_DIR is not set');
    server = await serve(dir);
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
  });

  after(async () => {
    await browser?.close();
    await new Promise((r) => server?.close(r));
  });

  async function page(): Promise<Page> {
    const p = await browser.newPage({ viewport: { width: 900, height: 600 } });
    await p.goto(base);
    await p.waitForSelector('#open-dialog');
    return p;
  }

  test('a dialog holds the keyboard, takes the focus back and returns it on close', async () => {
    const p = await page();
    await p.click('#open-dialog');
    await p.waitForSelector('app-dialog .panel');
    assert.equal(await gallery<boolean>(p, 'hasOpen()'), true);
    // The close button of the header comes first; the disabled button is skipped.
    assert.match(await activeId(p), /close/);
    await p.focus('#dialog-last');
    await p.keyboard.press('Tab');
    assert.match(await activeId(p), /close/);
    await p.keyboard.press('Shift+Tab');
    assert.equal(await activeId(p), 'dialog-last');
    await p.keyboard.press('Shift+Tab');
    assert.equal(await activeId(p), 'dialog-middle');

    await p.evaluate(() => (document.getElementById('outside') as HTMLElement).focus());
    assert.notEqual(await activeId(p), 'outside');
    assert.ok(await p.evaluate(() => !!document.activeElement?.closest('app-dialog')));

    await p.keyboard.press('Escape');
    await p.waitForSelector('app-dialog', { state: 'detached' });
    assert.equal(await activeId(p), 'open-dialog');
    assert.equal(await gallery<boolean>(p, 'hasOpen()'), false);

    await p.click('#open-dialog');
    await p.waitForSelector('app-dialog .panel');
    await p.mouse.click(5, 5);
    await p.waitForSelector('app-dialog', { state: 'detached' });
    assert.deepEqual(await gallery(p, 'results'), [
      { id: 1, result: null },
      { id: 2, result: null },
    ]);
    await p.close();
  });

  test('a dialog that refuses Escape and the backdrop stays until its own button closes it', async () => {
    const p = await page();
    await p.click('#open-sticky-dialog');
    await p.waitForSelector('app-dialog .panel');
    // The overlay layer stacks above a page layer as high as a terminal's widgets ever go.
    const onTop = await p.evaluate(() => {
      const layer = document.body.appendChild(document.createElement('div'));
      layer.style.cssText = 'position: fixed; inset: 0; z-index: 5000';
      const r = document.querySelector('app-dialog .panel')!.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      const backdrop = document.elementFromPoint(5, 5);
      layer.remove();
      return {
        panel: !!hit?.closest('app-dialog'),
        backdrop: backdrop?.classList.contains('dialog-backdrop') ?? false,
      };
    });
    assert.deepEqual(onTop, { panel: true, backdrop: true });
    await p.keyboard.press('Escape');
    await p.mouse.click(5, 5);
    assert.equal(await p.locator('app-dialog').count(), 1);
    await p.click('#dialog-last');
    await p.waitForSelector('app-dialog', { state: 'detached' });
    assert.deepEqual(await gallery(p, 'results'), [{ id: 1, result: 'done' }]);

    await p.click('#open-confirm');
    await p.click('app-confirm-dialog .primary');
    await p.waitForSelector('app-dialog', { state: 'detached' });
    assert.deepEqual((await gallery<unknown[]>(p, 'results'))[1], { id: 2, result: true });
    await p.close();
  });

  test('one context menu at a time, closed by toggle, a press outside, Escape, a resize or a chosen item', async () => {
    const p = await page();
    const menus = () => p.locator('app-context-menu').count();
    const header = () => p.locator('app-context-menu .header').innerText();

    await p.click('#menu-a');
    assert.equal(await header(), 'Menu a');
    await p.click('#menu-b');
    assert.equal(await menus(), 1);
    assert.equal(await header(), 'Menu b');
    await p.click('#menu-b');
    assert.equal(await menus(), 0);
    assert.equal(await gallery<boolean>(p, 'isOpen()'), false);

    await p.click('#menu-a');
    await p.mouse.click(600, 400);
    assert.equal(await menus(), 0);

    await p.click('#menu-a');
    await p.keyboard.press('Escape');
    assert.equal(await menus(), 0);

    await p.click('#menu-a');
    await p.setViewportSize({ width: 880, height: 600 });
    await p.waitForFunction(() => document.querySelectorAll('app-context-menu').length === 0);

    await p.click('#menu-a');
    await p.click('app-context-menu button:has-text("Stays")');
    assert.equal(await menus(), 1);
    await p.click('app-context-menu button:has-text("Off")', { force: true });
    assert.equal(await menus(), 1);
    await p.click('app-context-menu button:has-text("First")');
    assert.equal(await menus(), 0);
    assert.deepEqual(await gallery(p, 'chosen'), ['a:stays', 'a:first']);

    await p.click('#menu-right');
    // Where the menu was put (its opening slide moves the drawn box for 100 ms).
    const button = await p.locator('#menu-right').boundingBox();
    const menu = await p.evaluate(() => {
      const m = document.querySelector<HTMLElement>('app-context-menu .menu')!;
      return { x: parseFloat(m.style.left), y: parseFloat(m.style.top), width: m.offsetWidth };
    });
    assert.ok(button);
    assert.ok(
      Math.abs(menu.x + menu.width - (button.x + button.width)) < 1,
      `${menu.x + menu.width} vs ${button.x + button.width}`,
    );
    assert.ok(Math.abs(menu.y - (button.y + button.height + 2)) < 1, `${menu.y} vs ${button.y + button.height}`);
    await p.close();
  });

  test('a tooltip at the bottom edge shows above its element; the icon set falls back to one icon', async () => {
    const p = await page();
    await p.hover('#bottom-tip');
    const tip = await p.waitForSelector('.tooltip.shown', { timeout: 5000 });
    const [box, anchor] = await Promise.all([tip.boundingBox(), p.locator('#bottom-tip').boundingBox()]);
    assert.ok(box && anchor);
    assert.ok(
      box.y + box.height <= anchor.y - 5,
      `tooltip ends at ${box.y + box.height}, element starts at ${anchor.y}`,
    );
    assert.equal(await tip.innerText(), 'At the bottom edge');
    await p.mouse.move(10, 300);
    await p.waitForSelector('.tooltip', { state: 'detached' });

    assert.equal(await p.getAttribute('#icon-unknown', 'data-icon'), 'mdiAbTesting');
    assert.equal(await p.getAttribute('#icon-known', 'data-icon'), 'mdiCog');
    const paths = await p.evaluate(() =>
      ['#icon-unknown', '#icon-known'].map((s) => document.querySelector(`${s} path`)?.getAttribute('d')),
    );
    assert.notEqual(paths[0], paths[1]);
    await p.close();
  });

  test('the small parts: beats move the indicator, a motif change cross-fades, fields clear and refuse', async () => {
    const p = await page();
    const bar1 = () => p.evaluate(() => getComputedStyle(document.querySelector('#indicator .bar1')!).transform);
    const still = await bar1();
    await p.evaluate(() => document.documentElement.classList.add('beat-steady'));
    await p.waitForFunction(
      (before) => getComputedStyle(document.querySelector('#indicator .bar1')!).transform !== before,
      still,
    );
    await p.evaluate(() => document.documentElement.classList.remove('beat-steady'));

    // The equalizer fades out while the face fades in, then only the face is left: every state the
    // indicator's drawings pass through is recorded.
    await p.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { seenMotifs: string[] }).seenMotifs = seen;
      const host = document.querySelector('#indicator')!;
      new MutationObserver(() => {
        seen.push(
          Array.from(
            host.querySelectorAll('svg'),
            (e) => `${e.getAttribute('data-motif')}${e.classList.contains('leaving') ? '-' : ''}`,
          ).join(' '),
        );
      }).observe(host, { childList: true, subtree: true, attributes: true });
    });
    await p.click('#indicator-face');
    await p.waitForFunction(
      () =>
        document.querySelectorAll('#indicator svg').length === 1 &&
        document.querySelector('#indicator svg')!.getAttribute('data-motif') === 'face',
    );
    const seen = await p.evaluate(() => (window as unknown as { seenMotifs: string[] }).seenMotifs);
    assert.ok(seen.includes('equalizer- face'), seen.join(' | '));
    assert.equal(seen[seen.length - 1], 'face');
    assert.equal(await p.getAttribute('#indicator svg', 'data-mood'), 'asking');

    // The search field's clear button empties it, says so and keeps the focus in the field.
    await p.click('#search .clear');
    assert.equal(await p.inputValue('#search input'), '');
    await p.waitForFunction(() => document.querySelector('#query')!.textContent === '');
    assert.ok(await p.evaluate(() => document.activeElement === document.querySelector('#search input')));
    await p.waitForSelector('#search .clear', { state: 'detached' });

    // A non-colour shows the striped swatch and hands black to the picker.
    await p.fill('#color .hex', 'not a colour');
    await p.press('#color .hex', 'Tab');
    await p.waitForSelector('#color .swatch.invalid');
    assert.equal(await p.innerText('#color-value'), 'not a colour');
    assert.equal(await p.inputValue('#color .picker'), '#000000');

    // Delete asks again with a confirm pair, which goes back when the pointer leaves it.
    // The pair came under a pointer that stood still, which the browser may notice only on a later
    // frame: the pointer is on it, as a hand would be, before it leaves.
    await p.click('app-copy-edit-delete .delete');
    await p.hover('app-copy-edit-delete .confirm-delete');
    await p.waitForFunction(() => document.querySelector('app-copy-edit-delete .confirm')!.matches(':hover'));
    await p.mouse.move(5, 500);
    await p.waitForSelector('app-copy-edit-delete .delete');
    await p.click('app-copy-edit-delete .delete');
    await p.click('app-copy-edit-delete .confirm-delete');
    await p.waitForFunction(() => document.querySelector('#last-event')!.textContent === 'delete');

    // The path is shortened from its start, keeping ".config" and the mark on it.
    assert.equal(await p.innerText('#truncated'), 'true');
    assert.match(await p.innerText('#ellipsis'), /^\u2026.*\.config$/);
    assert.equal(await p.innerText('#ellipsis .match'), '.c');
    await p.close();
  });

  test('a menu at the pointer with a custom item, a driven tooltip, a tree that asks for children, a sticking group header, the theme picker', async () => {
    const p = await page();
    const area = (await p.locator('#point-area').boundingBox())!;
    await p.mouse.click(area.x + 10, area.y + 5, { button: 'right' });
    const menu = await p.waitForSelector('app-context-menu .menu');
    assert.equal(await p.innerText('app-context-menu .custom-item'), 'Custom own');
    const placed = await menu.evaluate((m: HTMLElement) => [parseFloat(m.style.left), parseFloat(m.style.top)]);
    // 2 px below the pointer (which the page gets in whole pixels).
    assert.ok(
      Math.abs(placed[0] - (area.x + 10)) <= 1 && Math.abs(placed[1] - (area.y + 5 + 2)) <= 1,
      `${placed} for the pointer at ${area.x + 10},${area.y + 5}`,
    );
    // The press that opens a second menu closes the first.
    await p.mouse.click(area.x + 40, area.y + 5, { button: 'right' });
    assert.equal(await p.locator('app-context-menu').count(), 1);
    await p.keyboard.press('Escape');

    // Driven by its input: shown after it turns true even without the pointer, gone when false.
    await p.click('#drive-tip');
    const tip = await p.waitForSelector('.tooltip.shown');
    assert.equal(await tip.innerText(), 'Driven');
    await p.mouse.move(5, 500);
    assert.equal(await p.locator('.tooltip').count(), 1);
    await p.click('#drive-tip');
    await p.waitForSelector('.tooltip', { state: 'detached' });

    // "b" has no children yet: its arrow asks for them; "a" closes and opens.
    await p.click('#tree .arrow >> nth=0');
    await p.waitForFunction(
      () => !Array.from(document.querySelectorAll('#tree .tree-row'), (e) => e.textContent).includes('a1'),
    );
    assert.equal(await p.getAttribute('#tree .arrow >> nth=0', 'aria-label'), 'Expand');
    await p.click('#tree .arrow >> nth=1');
    await p.waitForFunction(() => document.querySelector('#fetched')!.textContent === 'b');
    await p.click('#tree .arrow >> nth=0');
    await p.waitForFunction(() =>
      Array.from(document.querySelectorAll('#tree .tree-row'), (e) => e.textContent).includes('a1'),
    );

    // A group's header gets its own background once it sticks at the top of the scrolled list.
    assert.equal(await p.locator('#group-list .group-header.stuck').count(), 0);
    await p.evaluate(() => document.getElementById('group-list')!.scrollTo(0, 40));
    await p.waitForSelector('#group-list .group-header.stuck');
    await p.evaluate(() => document.getElementById('group-list')!.scrollTo(0, 0));
    await p.waitForSelector('#group-list .group-header.stuck', { state: 'detached' });

    // The theme picker: tiles of at least 150 px; a click picks that theme, which shows as pressed.
    const widths = await p.$$eval('app-theme-picker .theme-tile', (l) => l.map((e) => e.getBoundingClientRect().width));
    assert.equal(widths.length, 6);
    assert.ok(
      widths.every((w) => w >= 150),
      widths.join(','),
    );
    await p.click('app-theme-picker [data-theme="paper"]');
    await p.waitForSelector('app-theme-picker [data-theme="paper"][aria-pressed="true"]');
    assert.equal(await p.getAttribute('app-theme-picker [data-theme="zelto"]', 'aria-pressed'), 'false');
    await p.close();
  });
});
