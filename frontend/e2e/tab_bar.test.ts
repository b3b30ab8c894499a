// The tab bar in the real application with Debian's chromium and a real bash: Ctrl+T opens tabs
// with shells of their own, a tab dragged onto another makes a stack, Ctrl+2 shows the second slot,
// a middle click closes a tab and ends its shell, a tab pulled out of the bar settles back and one
// dragged past its neighbour changes places with it, the automatic save keeps the row across a
// reload, the context menus rename, paint and unstack, and a second start's `action run new_tab
// bash` opens a tab.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { sleep } from './app_fixture';
import { paneLines, typeInto, waitForPane } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const app = new ZeltoApp('zelto-tab-bar-');
let page: Page;

before(async () => {
  app.start({ settings: 'shell.default = bash\n' });
  await app.browser();
  page = await app.testPage({ width: 1200, height: 800 });
});

after(async () => {
  await app.stop();
});

async function until<T>(what: string, probe: () => Promise<T | undefined | false>, ms = 20000): Promise<T> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await probe().catch(() => undefined);
    if (v !== undefined && v !== false) return v;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

const sqlite = (sql: string): string =>
  execFileSync('sqlite3', [join(app.dataDir, 'zelto-v2.db'), sql], { encoding: 'utf8' }).trim();

// A leaving tab or stack stays in the page for its animation: it does not count.
const tab = (id: string) => `app-tab-list .tab[data-tab-id="${id}"]:not(.leaving):not(.leaving *)`;
const tabIds = () =>
  page.$$eval('app-tab-list .tab[data-tab-id]', (els) =>
    els.filter((e) => !e.closest('.leaving')).map((e) => e.getAttribute('data-tab-id')!),
  );
// The bar's slots in order: a tab's id, or a stack's name with its member count.
const slots = () =>
  page.$$eval('app-tab-list .slots > [data-slot-id]:not(.leaving)', (els) =>
    els.map((e) =>
      e.classList.contains('stack')
        ? `${(e.querySelector('.name') as HTMLElement).innerText}(${(e.querySelector('.count') as HTMLElement).innerText})`
        : e.getAttribute('data-slot-id')!,
    ),
  );
const terminalOf = (tabId: string) =>
  until(`the terminal of ${tabId}`, () =>
    page.$eval(`.tab-grid[data-tab-id="${tabId}"] app-pane[data-terminal-id]`, (e) =>
      e.getAttribute('data-terminal-id')!,
    ),
  );
const shownTab = () => page.$eval('.tab-grid:not(.away)', (e) => e.getAttribute('data-tab-id'));

async function pidOf(terminalId: string): Promise<string> {
  const pids = (lines: string[]) => [...lines.join('').matchAll(/<(\d+)>/g)].map((m) => m[1]!);
  await waitForPane(page, terminalId, 'a prompt', (l) => l.length > 0);
  const before = pids(await paneLines(page, terminalId)).length;
  await typeInto(page, terminalId, 'echo "<$$>"\n');
  return pids(await waitForPane(page, terminalId, 'its pid', (l) => pids(l).length > before)).at(-1)!;
}

/** Presses on the element, moves in steps to (x, y) and, unless told otherwise, releases there. */
async function dragTo(selector: string, x: number, y: number, release = true): Promise<void> {
  const b = (await page.locator(selector).boundingBox())!;
  const sx = b.x + b.width / 2;
  const sy = b.y + b.height / 2;
  await page.mouse.move(sx, sy);
  await page.mouse.down();
  for (let i = 1; i <= 12; i++) await page.mouse.move(sx + ((x - sx) * i) / 12, sy + ((y - sy) * i) / 12);
  if (release) await page.mouse.up();
}

const pids = new Map<string, string>();
let tabs: string[] = [];

test('Ctrl+T three times gives four tabs named after their folder, each with a shell of its own', async () => {
  const [first] = await tabIds();
  await page.click(`.tab-grid[data-tab-id="${first}"] app-terminal`);
  for (let n = 2; n <= 4; n++) {
    await page.keyboard.press('Control+t');
    await until(`tab ${n}`, async () => (await tabIds()).length === n);
  }
  tabs = await tabIds();
  // each tab is named after its shell's folder (the home folder, cut at its start) once the prompt reported it
  const titles = await page.$$eval('app-tab-list .tab .title', (els) => els.map((e) => (e as HTMLElement).innerText));
  assert.equal(titles.length, 4);
  for (const t of titles) assert.ok(t === 'Shell' || app.home.endsWith(t.replace(/^…/, '')), JSON.stringify(titles));
  for (const id of tabs) {
    await page.click(tab(id));
    await until(`${id} shown`, async () => (await shownTab()) === id);
    const terminal = await terminalOf(id);
    await page.waitForSelector(`app-terminal[data-terminal-id="${terminal}"][data-state="live"]`, { timeout: 30000 });
    pids.set(id, await pidOf(terminal));
  }
  assert.equal(new Set(pids.values()).size, 4, JSON.stringify([...pids]));
});

test('the third tab dragged onto the middle of the first makes "Stack 1" of two; its chevron shows both', async () => {
  const [a, , c] = tabs;
  const target = (await page.locator(tab(a!)).boundingBox())!;
  await dragTo(tab(c!), target.x + target.width / 2, target.y + target.height / 2);
  await until('the stack', async () => (await slots())[0] === 'Stack 1(2)');
  assert.deepEqual(await slots(), ['Stack 1(2)', tabs[1], tabs[3]]);
  await page.click('app-tab-list .stack .chevron');
  await until('the members', async () => (await tabIds()).length === 4);
  assert.deepEqual(
    await page.$$eval('app-tab-list .stack .members .tab', (els) => els.map((e) => e.getAttribute('data-tab-id'))),
    [a, c],
  );
});

test('Ctrl+2 shows the second slot; a middle click closes a tab and its shell', async () => {
  const [, b, , d] = tabs;
  await page.click(`.tab-grid:not(.away) app-terminal`);
  await page.keyboard.press('Control+2');
  await until('the second slot shown', async () => (await shownTab()) === b);
  await page.click(tab(d!), { button: 'middle' });
  await until('the tab gone', async () => !(await tabIds()).includes(d!));
  const pid = Number(pids.get(d!));
  await until('its shell ended', async () => {
    try {
      process.kill(pid, 0);
      return false;
    } catch {
      return true;
    }
  });
  assert.deepEqual(await slots(), ['Stack 1(2)', b]);
});

test("a tab pulled out of the bar settles back; past its neighbour's far quarter it changes places; a reload keeps the row", async () => {
  const [, b] = tabs;
  const at = (await page.locator(tab(b!)).boundingBox())!;
  await dragTo(tab(b!), at.x - 150, at.y + 200, false);
  await until('the tab back at its place', () => page.$eval(tab(b!), (e) => (e as HTMLElement).style.transform === ''));
  // Released back over its own place: below the bar the pointer is over the panes, which take tabs.
  await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2, { steps: 4 });
  await page.mouse.up();
  await until('the row unchanged', async () => JSON.stringify(await slots()) === JSON.stringify(['Stack 1(2)', b]));

  const stack = (await page.locator('app-tab-list .stack').boundingBox())!;
  await dragTo(tab(b!), stack.x + stack.width * 0.1, stack.y + stack.height / 2);
  await until('b first', async () => (await slots())[0] === b);
  assert.deepEqual(await slots(), [b, 'Stack 1(2)']);

  // Output in b's terminal, shown by a click on its tab, and the automatic save about 3 s later.
  await page.click(tab(b!));
  await until('b shown', async () => (await shownTab()) === b);
  await typeInto(page, await terminalOf(b!), 'echo saved""now\n');
  await until(
    'the row stored',
    async () => {
      const rows = sqlite(
        "SELECT tab_id || ':' || IFNULL(stack_id, '') FROM workspace_tab WHERE workspace_id = 'WS-DEFAULT' ORDER BY position",
      );
      const [first, second, third] = rows.split('\n');
      return first === `${b}:` && second?.startsWith(`${tabs[0]}:TS`) && third?.startsWith(`${tabs[2]}:TS`);
    },
    20000,
  );
  await page.reload();
  await page.waitForSelector('app-tab-list .stack', { timeout: 30000 });
  await until('the row again', async () => JSON.stringify(await slots()) === JSON.stringify([b, 'Stack 1(2)']));
});

test('the context menus: close keys, rename to "build", red, and Unstack', async () => {
  const [a, b, c] = tabs;
  await page.click(tab(b!), { button: 'right' });
  const rows = await page
    .locator('app-context-menu .item')
    .evaluateAll((els) => els.map((e) => (e as HTMLElement).innerText.replace(/\s+/g, ' ').trim()));
  assert.deepEqual(rows, [
    'Close Tab Ctrl+Shift+W',
    'Close Other Tabs Alt+W',
    'Close All Tabs Ctrl+Shift+Q',
    'Rename tab',
  ]);
  assert.equal(await page.locator('app-context-menu app-color-select .swatch').count(), 7);
  await page.click('app-context-menu .item:has-text("Rename tab")');
  await page.waitForSelector(`${tab(b!)} input.rename`);
  await page.keyboard.type('build');
  await page.keyboard.press('Enter');
  await until('the new title', () => page.$eval(`${tab(b!)} .title`, (e) => (e as HTMLElement).innerText === 'build'));

  await page.click(tab(b!), { button: 'right' });
  await page.click('app-context-menu [data-color="red"]');
  await until('the tab painted', () =>
    page.$eval(tab(b!), (e) => e.getAttribute('style')?.includes('--tab-color: var(--color-red)')),
  );

  await page.click('app-tab-list .stack-head', { button: 'right' });
  await page.click('app-context-menu .item:has-text("Unstack")');
  await until('two tabs again', async () => JSON.stringify(await slots()) === JSON.stringify([b, a, c]));
});

test("a second start's `action run new_tab bash` opens a bash tab", async () => {
  const before = (await tabIds()).length;
  const env = {
    HOME: app.home,
    PATH: '/usr/bin:/bin',
    ZELTO_WINDOW_BACKEND: 'browser',
    ZELTO_BROWSER_URLS: app.urlsFile,
    XDG_RUNTIME_DIR: join(app.home, 'run'),
    XDG_CONFIG_HOME: join(app.home, 'config'),
    XDG_STATE_HOME: join(app.home, 'state'),
    XDG_DATA_HOME: join(app.home, 'data'),
  };
  const ran = await new Promise<string>((resolve) =>
    execFile(process.env['ZELTO_EXE']!, ['action', 'run', 'new_tab', 'bash'], { env, timeout: 15000 }, (e, out, err) =>
      resolve(`${e?.message ?? 'ok'} ${out} ${err}`),
    ),
  );
  await until(`the new tab (${ran})`, async () => (await tabIds()).length === before + 1);
  const added = (await tabIds()).at(-1)!;
  assert.equal(await shownTab(), added);
  const terminal = await terminalOf(added);
  await page.waitForSelector(`app-terminal[data-terminal-id="${terminal}"][data-state="live"]`, { timeout: 30000 });
  await typeInto(page, terminal, 'echo "[$0]"\n');
  await waitForPane(page, terminal, "the shell's name", (l) => l.some((x) => /^\[(-|\/\S*\/)?bash\]$/.test(x)));
});
