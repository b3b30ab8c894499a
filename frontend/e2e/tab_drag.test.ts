// Dragging tabs in the real application with Debian's chromium and a real bash, as a hand does it:
// the button goes down on a tab and the pointer moves along the bar in steps of 45 px. Every tab
// stays on the bar at every step, the active tab on the bar is the one shown, and after the drop
// the bar, the shown tab and the stored row agree, also after a restart. Escape and a release away
// from the bar change nothing; a tab dragged onto the middle of another makes a stack.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { until } from './app_fixture';
import { typeInto } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const app = new ZeltoApp('zelto-tab-drag-');
let page: Page;

before(async () => {
  app.start({ settings: 'shell.default = bash\n' });
  page = await app.testPage({ width: 1200, height: 800 });
});

after(async () => {
  await app.stop();
});

interface BarTab {
  id: string;
  active: boolean;
  width: number;
  opacity: number;
}

// What the bar draws: every tab element with its width and look, leaving ones included, left to right.
const bar = (): Promise<BarTab[]> =>
  page.$$eval('app-tab-list .tab[data-tab-id]', (els) =>
    els
      .map((e) => ({ e, box: e.getBoundingClientRect() }))
      .sort((a, b) => a.box.left - b.box.left)
      .map(({ e, box }) => ({
        id: e.getAttribute('data-tab-id')!,
        active: e.classList.contains('active'),
        width: Math.round(box.width),
        opacity: Number(getComputedStyle(e.closest('.leaving') ?? e).opacity),
      })),
  );
const shownTab = () => page.$eval('.tab-grid:not(.away)', (e) => e.getAttribute('data-tab-id'));
const storedRow = (): string[] => {
  try {
    return execFileSync(
      'sqlite3',
      [
        join(app.dataDir, 'zelto-v2.db'),
        "SELECT tab_id FROM workspace_tab WHERE workspace_id = 'WS-DEFAULT' ORDER BY position",
      ],
      { encoding: 'utf8' },
    )
      .split('\n')
      .filter((l) => l);
  } catch {
    return [];
  }
};

/** Every tab of `ids` drawn once, whole and visible; the one marked active is the one shown. */
async function barAgrees(ids: readonly string[], when: string): Promise<string[]> {
  const tabs = await bar();
  assert.deepEqual([...tabs.map((t) => t.id)].sort(), [...ids].sort(), `${when}: ${JSON.stringify(tabs)}`);
  for (const t of tabs) assert.ok(t.width > 100 && t.opacity === 1, `${when}: ${JSON.stringify(t)}`);
  const active = tabs.filter((t) => t.active).map((t) => t.id);
  assert.deepEqual(active, [await shownTab()], `${when}: active ${JSON.stringify(active)}`);
  return tabs.map((t) => t.id);
}

const centre = async (id: string) => {
  const b = (await page.locator(`app-tab-list .tab[data-tab-id="${id}"]`).boundingBox())!;
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
};

/** Presses on the tab and moves by `dx` in steps of 45 px, checking the bar after each step. */
async function dragAlong(id: string, dx: number, ids: readonly string[]): Promise<{ x: number; y: number }> {
  const from = await centre(id);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  const steps = Math.ceil(Math.abs(dx) / 45);
  for (let i = 1; i <= steps; i++) {
    await page.mouse.move(from.x + (dx * i) / steps, from.y);
    await barAgrees(ids, `step ${i}`);
  }
  return { x: from.x + dx, y: from.y };
}

let tabs: string[] = [];

test('a tab dragged in 45 px steps across three others: every tab stays on the bar; bar, shown tab and stored row agree, also after a restart', async () => {
  await page.click('app-terminal');
  for (let n = 2; n <= 4; n++) {
    await page.keyboard.press('Control+t');
    await until(`tab ${n}`, async () => (await bar()).length === n);
  }
  tabs = (await bar()).map((t) => t.id);
  const [first, second] = tabs;
  // The second tab is shown; the first is dragged to the end, past three others.
  await page.click(`app-tab-list .tab[data-tab-id="${second}"]`);
  await until('the second tab shown', async () => (await shownTab()) === second);
  const width = (await page.locator(`app-tab-list .tab[data-tab-id="${first}"]`).boundingBox())!.width;
  // It ends in the right quarter of the last tab: past it, not onto it.
  await dragAlong(first!, width * 3 + 50, tabs);
  await page.mouse.up();
  const want = [tabs[1]!, tabs[2]!, tabs[3]!, first!];
  await until('the drop', async () => JSON.stringify((await bar()).map((t) => t.id)) === JSON.stringify(want));
  await barAgrees(tabs, 'after the drop');
  assert.equal(await shownTab(), second);

  // Ctrl+2 shows the bar's second tab.
  await page.keyboard.press('Control+2');
  await until('the second slot shown', async () => (await shownTab()) === want[1]);
  await barAgrees(tabs, 'after Ctrl+2');

  // Output makes the automatic save come; the stored row is the bar's.
  await typeInto(
    page,
    (await page.$eval('.tab-grid:not(.away) app-pane[data-terminal-id]', (e) => e.getAttribute('data-terminal-id')))!,
    'echo s""aved\n',
  );
  await until('the row stored', async () => JSON.stringify(storedRow()) === JSON.stringify(want), 20000);

  await app.restart({ settings: 'shell.default = bash\n' });
  page = await app.testPage({ width: 1200, height: 800 });
  await until(
    'the row after the restart',
    async () => JSON.stringify((await bar()).map((t) => t.id)) === JSON.stringify(want),
    30000,
  );
  await barAgrees(tabs, 'after the restart');
  tabs = want;
});

test('Escape during a drag and a release away from the bar put the row back as it was', async () => {
  const before = (await bar()).map((t) => t.id);
  const width = (await page.locator(`app-tab-list .tab[data-tab-id="${before[0]}"]`).boundingBox())!.width;
  await dragAlong(before[0]!, width * 2 + 20, before);
  assert.notDeepEqual(
    (await bar()).map((t) => t.id),
    before,
    'the bar shows where the tab would land',
  );
  await page.keyboard.press('Escape');
  await until('the row back', async () => JSON.stringify((await bar()).map((t) => t.id)) === JSON.stringify(before));
  await page.mouse.up();
  await barAgrees(before, 'after Escape');
  assert.deepEqual(
    (await bar()).map((t) => t.id),
    before,
  );

  // Over the shown tab's own pane a tab lands nowhere: the row stands as before.
  const shown = (await shownTab())!;
  const end = await dragAlong(shown, width * 2 + 20, before);
  await page.mouse.move(end.x, end.y + 300, { steps: 5 });
  await until('the row back', async () => JSON.stringify((await bar()).map((t) => t.id)) === JSON.stringify(before));
  await page.mouse.up();
  await barAgrees(before, 'after a release below the bar');
  assert.deepEqual(
    (await bar()).map((t) => t.id),
    before,
  );
});

test('a tab dragged onto the middle of another makes a stack of the two', async () => {
  const [a, b, c] = (await bar()).map((t) => t.id);
  const from = await centre(c!);
  const to = await centre(a!);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  // From the third to the middle of the first, 45 px at a time; the second changes places on the way.
  for (let x = from.x - 45; x > to.x; x -= 45) await page.mouse.move(x, from.y);
  await page.mouse.move(to.x, to.y);
  await until('the first tab aimed at', () =>
    page.$eval(`app-tab-list .tab[data-tab-id="${a}"]`, (e) => e.classList.contains('target')),
  );
  await page.mouse.up();
  await until(
    'the stack',
    async () =>
      (
        await page.$$eval('app-tab-list .stack .count', (els) => els.map((e) => (e as HTMLElement).innerText))
      ).join() === '2',
  );
  await page.click('app-tab-list .stack .chevron');
  await until(
    'its members',
    async () =>
      JSON.stringify(
        await page.$$eval('app-tab-list .stack .members .tab', (els) => els.map((e) => e.getAttribute('data-tab-id'))),
      ) === JSON.stringify([a, c]),
  );
  assert.ok((await bar()).some((t) => t.id === b));
});
