// The pane views in a real browser, on the test page's "#panes" view: a real window layout with
// tab A split into t1 | t2 (t2 with the keyboard) and tab B with t3, a pane mount that docks one
// plain element per terminal, and session hosts that only tell the header's read-along state.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import type { Server } from 'node:http';
import { AddressInfo } from 'node:net';
import { Browser, Page, chromium } from 'playwright-core';
import { CHROMIUM_FLAGS } from './zelto_app';
import { serve } from './static_server';

const pane = (id: string) => `app-pane[data-terminal-id="${id}"]`;
const probe = <T>(page: Page, expression: string) => page.evaluate(`window.panes.${expression}`) as Promise<T>;

async function box(page: Page, selector: string) {
  const b = await page.locator(selector).boundingBox();
  assert.ok(b, `${selector} has no box`);
  return b;
}

describe('pane views in chromium', () => {
  let server: Server;
  let browser: Browser;
  let base: string;

  before(async () => {
    const dir = process.env['ZELTO_GALLERY_DIR'];
    if (!dir) throw new Error('ZELTO_GALLERY_DIR is not set');
    server = await serve(dir);
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/#panes`;
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
  });

  after(async () => {
    await browser?.close();
    await new Promise((r) => server?.close(r));
  });

  async function page(): Promise<Page> {
    const p = await browser.newPage({ viewport: { width: 1000, height: 600 } });
    await p.goto(base);
    await p.waitForSelector(`${pane('t2')} .fake-terminal`);
    return p;
  }

  test('two panes side by side: each docks its own terminal once, the right one has the keyboard', async () => {
    const p = await page();
    const [left, right] = [await box(p, pane('t1')), await box(p, pane('t2'))];
    assert.equal(left.y, right.y);
    assert.ok(left.x + left.width < right.x, 'the left pane ends before the right one starts');
    // the pane gap between them
    assert.ok(Math.abs(right.x - (left.x + left.width) - 6) < 1, `gap ${right.x - (left.x + left.width)}`);
    assert.deepEqual(
      await p.evaluate(() =>
        Array.from(document.querySelectorAll('.tab-grid[data-tab-id="A"] .without-keyboard'), (e) =>
          e.getAttribute('data-terminal-id'),
        ),
      ),
      ['t1'],
    );
    for (const id of ['t1', 't2', 't3']) {
      assert.deepEqual(
        await p.evaluate(
          (s) =>
            Array.from(document.querySelectorAll(`${s} .dock > *`), (e) => (e as HTMLElement).dataset['terminalId']),
          pane(id),
        ),
        [id],
      );
    }
    assert.deepEqual((await probe<[string, string][]>(p, 'mounts')).map(([id]) => id).sort(), ['t1', 't2', 't3']);

    // Tab B is laid out at the full size, out of view; selecting it swaps the two.
    const area = await box(p, '#area');
    const hidden = await box(p, pane('t3'));
    assert.ok(hidden.x + hidden.width <= 0, 'the other tab lies out of view');
    assert.ok(Math.abs(hidden.width - area.width) < 1 && Math.abs(hidden.height - area.height) < 1);
    await p.evaluate('window.panes.layout.selectTab("B")');
    await p.waitForFunction(() => document.querySelector('.tab-grid[data-tab-id="A"]')!.classList.contains('away'));
    assert.equal((await box(p, pane('t3'))).x, area.x);

    // Panes that swap their terminals get each other's views, each dock again with one.
    await p.evaluate('window.panes.layout.selectTab("A"); window.panes.layout.grids.swapPanes("t1", "t2")');
    await p.waitForFunction(
      () => document.querySelector('.tab-grid[data-tab-id="A"] app-pane')!.getAttribute('data-terminal-id') === 't2',
    );
    assert.deepEqual(
      await p.evaluate(() =>
        Array.from(document.querySelectorAll('.tab-grid[data-tab-id="A"] app-pane'), (e) =>
          Array.from(e.querySelectorAll('.dock > *'), (d) => (d as HTMLElement).dataset['terminalId']).join(),
        ),
      ),
      ['t2', 't1'],
    );
    await p.close();
  });

  test("the divider dragged to the window's edge stops at 95 %, and the branch keeps it", async () => {
    const p = await page();
    const divider = await box(p, '.tab-grid[data-tab-id="A"] > app-grid > .divider');
    await p.mouse.move(divider.x + divider.width / 2, divider.y + 100);
    await p.mouse.down();
    await p.mouse.move(500, 300, { steps: 3 });
    const half = await probe<number>(p, 'ratio("A")');
    await p.mouse.move(999, 300, { steps: 5 });
    await p.mouse.up();
    await p.mouse.move(100, 300);
    const tracks = await p.evaluate(() =>
      getComputedStyle(document.querySelector('.tab-grid[data-tab-id="A"] > app-grid')!)
        .gridTemplateColumns.split(' ')
        .map(parseFloat),
    );
    assert.equal(tracks.length, 3);
    assert.ok(Math.abs(tracks[0]! / (tracks[0]! + tracks[2]!) - 0.95) < 0.001, tracks.join(' '));
    assert.equal(tracks[1], 6);
    assert.equal(await probe<number>(p, 'ratio("A")'), 0.95);
    assert.ok(half > 0.4 && half < 0.6, `mid-drag ratio ${half}`);
    // the mouse let go: moving on changes nothing
    await p.mouse.move(10, 300);
    assert.equal(await probe<number>(p, 'ratio("A")'), 0.95);
    await p.close();
  });

  test('a maximized pane covers the grid area and the other ignores the pointer; again brings the split back', async () => {
    const p = await page();
    const area = await box(p, '#area');
    await p.click(`${pane('t1')} button.maximize`);
    await p.waitForSelector(`${pane('t1')}.maximized`);
    const covering = await box(p, pane('t1'));
    assert.deepEqual(
      [covering.x, covering.y, covering.width, covering.height],
      [area.x, area.y, area.width, area.height],
    );
    assert.deepEqual(
      await p.evaluate((s) => {
        const c = getComputedStyle(document.querySelector(s)!);
        return [c.visibility, c.pointerEvents];
      }, pane('t2')),
      ['hidden', 'none'],
    );
    // the hidden pane keeps its size
    assert.ok((await p.evaluate((s) => document.querySelector(s)!.getBoundingClientRect().width, pane('t2'))) > 400);
    assert.equal(await p.getAttribute(`${pane('t1')} button.maximize`, 'aria-label'), 'Restore pane');
    // the press on the button also gave the pane the keyboard
    await p.waitForFunction((s) => !document.querySelector(s)!.classList.contains('without-keyboard'), pane('t1'));

    await p.click(`${pane('t1')} button.maximize`);
    await p.waitForFunction((s) => !document.querySelector(s)!.classList.contains('maximized'), pane('t1'));
    assert.ok((await box(p, pane('t1'))).width < area.width / 2);
    assert.equal(
      await p.evaluate((s) => getComputedStyle(document.querySelector(s)!).visibility, pane('t2')),
      'visible',
    );
    await p.close();
  });

  test('the header: title, read-along tags and their buttons, maximize enabled only when it can do something', async () => {
    const p = await page();
    const text = (s: string) => p.evaluate((q) => document.querySelector(q)!.textContent!.trim(), s);
    // the program's title, else the working folder (cut at its start when it does not fit)
    assert.equal(await text(`${pane('t1')} .title`), 'vim');
    assert.match(await text(`${pane('t2')} .title`), /zelto$/);
    assert.equal(await text(`${pane('t3')} .title`), '');

    assert.equal(await text(`${pane('t1')} .read-along.typing .tag-text`), 'laptop');
    assert.equal(await text(`${pane('t2')} .read-along.reading .tag-text`), 'box +1');
    await p.click(`${pane('t1')} .read-along .tag-button`);
    await p.click(`${pane('t2')} .read-along .tag-button`);
    assert.equal(await text(`${pane('t1')} .read-along .tag-button`), 'Take over');
    assert.equal(await text(`${pane('t2')} .read-along .tag-button`), 'Stop');
    assert.ok((await probe<string[]>(p, 'bus')).includes('ReattachTerminal:t1'));
    assert.deepEqual(await probe<string[]>(p, 'stopped'), ['t2']);
    await p.mouse.move(500, 500);
    await p.hover(`${pane('t2')} .read-along .tag-text`);
    const hint = await p.waitForSelector('.tooltip.shown', { timeout: 5000 });
    assert.equal(await hint.innerText(), 'box and nas read along');

    await p.hover(`${pane('t2')} button.maximize`);
    await p.waitForFunction(() => document.querySelector('.tooltip.shown')?.textContent?.startsWith('Maximize pane'));
    assert.equal(await p.innerText('.tooltip.shown .tooltip-secondary'), 'Ctrl+Shift+Enter');

    // Tab B has one pane: nothing to maximize it over, until a pinned panel is open.
    await p.evaluate('window.panes.layout.selectTab("B")');
    await p.waitForSelector('.tab-grid[data-tab-id="B"]:not(.away)');
    assert.equal(await p.isDisabled(`${pane('t3')} button.maximize`), true);
    await p.evaluate('window.panes.setSidePanels(true, false)');
    await p.waitForFunction(
      (s) => !(document.querySelector(s) as HTMLButtonElement).disabled,
      `${pane('t3')} button.maximize`,
    );

    await p.click(`${pane('t3')} button.close`);
    await p.waitForSelector('.tab-grid[data-tab-id="B"]', { state: 'detached' });
    await p.close();
  });
});
