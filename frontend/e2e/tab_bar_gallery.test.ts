// The tab bar and the colour picker in chromium, on the test page's "?tab-bar" view: a row restored
// into the bar, clicks, the middle button, the menus with rename and colours, and the drags that
// reorder, stack and settle back, and a dragged pane's gaps.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import type { Server } from 'node:http';
import { AddressInfo } from 'node:net';
import { Browser, Page, chromium } from 'playwright-core';
import { CHROMIUM_FLAGS } from './zelto_app';
import { serve } from './static_server';

type Shape = (string | { stack: string; expanded: boolean; tabs: string[] })[];
const probe = <T>(page: Page, call: string) => page.evaluate(`window.tabBar.${call}`) as Promise<T>;
const shape = (page: Page) => probe<Shape>(page, 'shape()');
// Where the element settled: slots slide for a moment after the row changes, so the box is taken
// once two readings 50 ms apart agree.
async function box(page: Page, selector: string) {
  let last = (await page.locator(selector).boundingBox())!;
  for (let i = 0; i < 40; i++) {
    await new Promise((r) => setTimeout(r, 50));
    const now = (await page.locator(selector).boundingBox())!;
    if (now.x === last.x && now.y === last.y && now.width === last.width && now.height === last.height) return now;
    last = now;
  }
  return last;
}
const tab = (id: string) => `app-tab-list .tab[data-tab-id="${id}"]`;
// The page renders after an event on its own schedule: wait for what should come.
const textIs = (page: Page, selector: string, text: string) =>
  page.waitForFunction(
    ([sel, want]) => (document.querySelector(sel!) as HTMLElement | null)?.innerText === want,
    [selector, text],
  );
async function shapeIs(page: Page, want: unknown) {
  await page
    .waitForFunction(
      (w) => JSON.stringify((window as unknown as { tabBar: { shape(): unknown } }).tabBar.shape()) === w,
      JSON.stringify(want),
    )
    .catch(async () => assert.deepEqual(await shape(page), want));
}

/** Presses on an element, moves by steps to (x, y) and releases there. */
async function dragTo(page: Page, selector: string, x: number, y: number, release = true) {
  const b = await box(page, selector);
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  await page.mouse.down();
  const steps = 12;
  const sx = b.x + b.width / 2;
  const sy = b.y + b.height / 2;
  for (let i = 1; i <= steps; i++) await page.mouse.move(sx + ((x - sx) * i) / steps, sy + ((y - sy) * i) / steps);
  if (release) await page.mouse.up();
}

describe('tab bar in chromium', () => {
  let server: Server;
  let browser: Browser;
  let base: string;

  before(async () => {
    const dir = process.env['ZELTO_GALLERY_DIR'];
    if (!dir) throw new Error('ZELTO_GALLERY_DIR is not set');
    server = await serve(dir);
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/?tab-bar`;
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
  });

  after(async () => {
    await browser?.close();
    await new Promise((r) => server?.close(r));
  });

  // Four slots: a, b (active), the stack "Stack 1" of c and d, e.
  async function page(): Promise<Page> {
    const p = await browser.newPage({ viewport: { width: 900, height: 400 } });
    await p.goto(base);
    await p.waitForSelector('app-tab-list');
    await p.evaluate(() =>
      (window as unknown as { tabBar: { restore(t: unknown[], s: unknown[]): void } }).tabBar.restore(
        [
          { tabId: 'a', isActive: false },
          { tabId: 'b', isActive: true },
          { tabId: 'c', isActive: false, stackId: 'S' },
          { tabId: 'd', isActive: false, stackId: 'S' },
          { tabId: 'e', isActive: false },
        ],
        [{ stackId: 'S', isExpanded: false }],
      ),
    );
    await p.waitForSelector(tab('e'));
    return p;
  }

  test('the colour picker paints, rings and emits its choice; the default choice is optional', async () => {
    const p = await page();
    const colors = await p
      .locator('#colors .swatch')
      .evaluateAll((els) =>
        els.map((e) => [
          e.getAttribute('data-color'),
          getComputedStyle(e).backgroundColor,
          e.classList.contains('selected'),
        ]),
      );
    assert.deepEqual(
      colors.map((c) => c[0]),
      ['default', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan'],
    );
    assert.deepEqual(colors[1], ['red', 'rgb(255, 0, 0)', true]);
    await p.click('#colors [data-color="blue"]');
    await textIs(p, '#picked', 'blue');
    assert.equal(await p.locator('#colors .swatch.selected').getAttribute('data-color'), 'blue');
    await p.click('#colors [data-color="default"]');
    await textIs(p, '#picked', 'none');
    assert.equal(await p.locator('#colors-nodefault .swatch').count(), 6);
    await p.close();
  });

  test('slots in row order, the stack head and its chevron, the tooltip with the folder and the key', async () => {
    const p = await page();
    assert.equal(await p.locator('app-tab-list .stack-head .count').innerText(), '2');
    assert.equal(await p.locator('app-tab-list .stack-head .name').innerText(), 'Stack 1');
    assert.equal(await p.locator(tab('c')).count(), 0);
    await p.click('app-tab-list .chevron');
    await p.waitForSelector(tab('d'));
    const order = await p
      .locator('app-tab-list .tab')
      .evaluateAll((els) => els.map((e) => e.getAttribute('data-tab-id')));
    assert.deepEqual(order, ['a', 'b', 'c', 'd', 'e']);

    await probe(p, `setFolder('a', '/home/u/src')`);
    await probe(p, `setElsewhere('a', { all: false, names: ['desk'], unnamed: false })`);
    await p.hover(tab('a'));
    await p.waitForSelector('.tooltip');
    assert.equal(await p.innerText('.tooltip'), '/home/u/src - partly shown on deskCtrl+1');
    assert.equal(await p.innerText('.tooltip .tooltip-secondary'), 'Ctrl+1');
    await p.close();
  });

  test('a click selects, a middle click and the close button close, and the new-tab button adds', async () => {
    const p = await page();
    await p.click(tab('a'));
    await p.waitForSelector(`${tab('a')}.active`);
    await p.click(tab('e'), { button: 'middle' });
    await p.waitForSelector(tab('e'), { state: 'detached' });
    await p.hover(tab('b'));
    await p.click(`${tab('b')} .close`);
    await p.waitForSelector(tab('b'), { state: 'detached' });
    await p.click('app-tab-list .new-tab');
    const messages = await probe<{ type: string; tabId: string }[]>(p, 'messages()');
    assert.deepEqual(
      messages.map((m) => m.type),
      ['TabSelected', 'FocusActiveTerminal', 'TabRemoved', 'TabRemoved', 'TabAdded'],
    );
    assert.deepEqual(
      messages.filter((m) => m.type === 'TabRemoved').map((m) => m.tabId),
      ['e', 'b'],
    );
    assert.deepEqual(await shape(p), [
      'a',
      { stack: 'Stack 1', expanded: false, tabs: ['c', 'd'] },
      messages[4]!.tabId,
    ]);
    await p.close();
  });

  test('the menus: keys, rename with a blank kept open, a colour, and unstacking', async () => {
    const p = await page();
    await p.click(tab('a'), { button: 'right' });
    const rows = await p
      .locator('app-context-menu .item')
      .evaluateAll((els) => els.map((e) => (e as HTMLElement).innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(rows, [
      'Close Tab Ctrl+Shift+W',
      'Close Other Tabs Alt+W',
      'Close All Tabs Ctrl+Shift+Q',
      'Rename tab',
    ]);
    assert.equal(await p.locator('app-context-menu app-color-select .swatch').count(), 7);
    await p.click('app-context-menu .item:has-text("Rename tab")');
    const field = p.locator(`${tab('a')} input.rename`);
    await field.waitFor();
    assert.deepEqual(
      await field.evaluate((e: HTMLInputElement) => [
        document.activeElement === e,
        e.selectionStart,
        e.selectionEnd,
        e.value.length,
      ]),
      [true, 0, 5, 5],
    );
    await p.keyboard.press('Backspace');
    await p.keyboard.type('   ');
    await p.keyboard.press('Enter');
    assert.equal(await field.count(), 1);
    await p.keyboard.press('Control+A');
    await p.keyboard.type('build');
    await p.keyboard.press('Enter');
    await field.waitFor({ state: 'detached' });
    await textIs(p, `${tab('a')} .title`, 'build');

    await p.click(tab('a'), { button: 'right' });
    assert.ok(await p.locator('app-context-menu .item:has-text("Reset Tab Name")').count());
    await p.click('app-context-menu [data-color="red"]');
    await p.waitForSelector('app-context-menu', { state: 'detached' });
    await p.waitForFunction(
      (sel) => document.querySelector(sel)?.getAttribute('style')?.includes('--tab-color: var(--color-red)'),
      tab('a'),
    );

    await p.click('app-tab-list .stack-head', { button: 'right' });
    await p.click('app-context-menu .item:has-text("Unstack")');
    await shapeIs(p, ['a', 'b', 'c', 'd', 'e']);
    await p.waitForSelector(tab('d'));
    await p.close();
  });

  test('drags: onto the middle stacks, past the far quarter changes places, out of the bar settles back', async () => {
    const p = await page();
    const a = await box(p, tab('a'));
    // e onto the middle of a.
    await dragTo(p, tab('e'), a.x + a.width / 2, a.y + a.height / 2);
    await shapeIs(p, [
      { stack: 'Stack 2', expanded: false, tabs: ['a', 'e'] },
      'b',
      { stack: 'Stack 1', expanded: false, tabs: ['c', 'd'] },
    ]);
    await p.waitForSelector(tab('e'), { state: 'detached' });

    // b past the right quarter of "Stack 1".
    const s1 = await box(p, '.stack[data-slot-id="S"]');
    await dragTo(p, tab('b'), s1.x + s1.width * 0.9, s1.y + s1.height / 2);
    await shapeIs(p, [
      { stack: 'Stack 2', expanded: false, tabs: ['a', 'e'] },
      { stack: 'Stack 1', expanded: false, tabs: ['c', 'd'] },
      'b',
    ]);

    // b pulled below the bar: the element slides back, the row stays.
    const b = await box(p, tab('b'));
    await dragTo(p, tab('b'), b.x - 200, b.y + 150, false);
    await p.waitForFunction((sel) => (document.querySelector(sel) as HTMLElement).style.transform === '', tab('b'));
    await p.mouse.up();
    assert.deepEqual((await shape(p))[2], 'b');
    assert.ok((await p.locator('.drag-preview-rectangle').count()) === 0);
    await p.close();
  });

  test('a dragged pane aims at gaps with a ghost tab, selects a slot it rests on, and leaving clears it', async () => {
    const p = await page();
    const src = await box(p, '#pane-source');
    await probe(p, `startPaneDrag(${src.x + 5}, ${src.y + 5}, 'vim')`);
    const a = await box(p, tab('a'));
    await p.mouse.move(src.x + 5, src.y + 5);
    await p.mouse.move(a.x + 3, a.y + a.height / 2, { steps: 4 });
    await p.mouse.move(a.x + 4, a.y + a.height / 2);
    assert.deepEqual(await probe(p, 'target()'), { kind: 'gap', place: { kind: 'slot', id: 'a', side: 'before' } });
    await textIs(p, 'app-tab-list .ghost', 'vim');

    await p.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
    assert.deepEqual(await probe(p, 'target()'), { kind: 'slot', id: 'a' });
    await p.waitForFunction(() =>
      (window as unknown as { tabBar: { messages(): { type: string; tabId: string }[] } }).tabBar
        .messages()
        .some((m) => m.type === 'TabSelected' && m.tabId === 'a'),
    );

    await p.mouse.move(a.x + a.width / 2, a.y + 200);
    assert.equal(await probe(p, 'target()'), undefined);
    await p.mouse.up();
    await p.close();
  });
});
