// Workspaces in the real application with Debian's chromium and a real bash: a pane dragged by its
// header onto another pane's centre swaps them (a right-button release or a 3 px press moves
// nothing), a workspace made in the panel turns the header into a menu listing it, deleting it while
// its shell runs a command asks first, and so does quitting, a second window cannot take a workspace
// the first holds, and the session comes back after a reload (the same
// shell, no divider) and after a restart (the old output above one faint boundary line, then a new
// shell; a further restart still shows one line).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Browser, Page } from 'playwright-core';
import { sleep } from './app_fixture';
import { panes, typeInto, waitForPane, waitForStored } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const app = new ZeltoApp('zelto-ws-window-');
let browser: Browser;
let page: Page;

async function open(label: (l: string) => boolean = (l) => l === 'main'): Promise<Page> {
  const url = new URL(await app.windowUrl(label));
  url.search = 'zelto-test-hooks';
  const p = await browser.newPage();
  await p.setViewportSize({ width: 1200, height: 800 });
  await p.goto(url.toString());
  await p.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
  await p.waitForFunction(
    () => (window as { zeltoTest?: { workspaces?: { started: boolean } } }).zeltoTest?.workspaces?.started === true,
  );
  return p;
}

before(async () => {
  app.start({ settings: 'shell.default = bash\n' });
  browser = await app.browser();
  page = await open();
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

const order = async (p: Page = page) => (await panes(p)).map((x) => x.id);
const headerOf = (p: Page, id: string) => p.locator(`app-pane[data-terminal-id="${id}"] app-pane-header .title`);
const centre = (b: { x: number; y: number; width: number; height: number }) => ({
  x: b.x + b.width / 2,
  y: b.y + b.height / 2,
});

// Presses on the header of `from`, moves in steps to `to` and lets `release` end it.
async function dragHeader(from: string, to: { x: number; y: number }, release: () => Promise<void>): Promise<void> {
  const box = (await headerOf(page, from).boundingBox())!;
  const start = centre(box);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 12 });
  await release();
}

const BOUNDARY = 'ZELTO:RESTORE-BOUNDARY';
const boundaries = (lines: string[]) => lines.filter((l) => l.includes(BOUNDARY)).length;
const saveActive = (p: Page) =>
  p.evaluate(() =>
    (
      window as unknown as { zeltoTest: { workspaces: { saveActive(): Promise<void> } } }
    ).zeltoTest.workspaces.saveActive(),
  );

// The pane the window shows (the selected workspace's one tab has one pane here).
const shownPane = (p: Page = page) =>
  p.$eval('.tab-grid:not(.away) app-pane[data-terminal-id]', (e) => e.getAttribute('data-terminal-id')!);
const isBusy = (p: Page, id: string) =>
  p
    .locator(`app-pane[data-terminal-id="${id}"] app-busy-indicator > [data-mood]`)
    .count()
    .then((n) => n > 0);

// Starts `sleep 100` in the pane and waits until the pane shows it busy.
async function startSleep(p: Page, id: string): Promise<void> {
  await waitForPane(p, id, 'a prompt', (l) => l.length > 0);
  await typeInto(p, id, 'sleep 100\n');
  await until('the pane to be busy', () => isBusy(p, id), 10000).catch(async (e) => {
    throw new Error(`${e}; the pane ends ${JSON.stringify((await waitForPane(p, id, 'lines', () => true)).slice(-3))}`);
  });
}

// Ends the running command with Ctrl+C and waits until the pane is idle again.
async function interrupt(p: Page, id: string): Promise<void> {
  await p.click(`app-terminal[data-terminal-id="${id}"]`);
  await p.keyboard.press('Control+c');
  await until('the pane to be idle', async () => !(await isBusy(p, id)));
}

// Reads the busy question and answers "No".
async function refuseBusyQuestion(p: Page): Promise<string> {
  const dialog = p.locator('app-dialog:has(app-confirm-dialog)');
  await dialog.waitFor({ timeout: 10000 });
  assert.equal(await dialog.locator('.title').innerText(), 'Running Processes');
  const message = await dialog.locator('.message').innerText();
  await dialog.locator('button', { hasText: /^No$/ }).click();
  await until('the question to close', async () => (await p.locator('app-confirm-dialog').count()) === 0, 5000);
  return message;
}

test('the session comes back: after a reload the same shell, after restarts its output above one boundary line', async () => {
  const id = await page.$eval('.tab-grid:not(.away) app-pane[data-terminal-id]', (e) =>
    e.getAttribute('data-terminal-id')!,
  );
  await waitForPane(page, id, 'a prompt', (l) => l.length > 0);
  await typeInto(page, id, 'echo restore-$RANDOM\n');
  const printed = await waitForPane(
    page,
    id,
    'the printed token',
    (l) => l.some((x) => /^restore-\d+$/.test(x.trim())),
    8000,
  ).catch(async (e) => {
    throw new Error(
      `${e} ${JSON.stringify(await panes(page))} ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 300))}`,
    );
  });
  const token = printed.find((x) => /^restore-\d+$/.test(x.trim()))!.trim();
  await waitForStored(app.dataDir, id);
  await saveActive(page);

  await page.reload();
  await page.waitForSelector(`app-terminal[data-terminal-id="${id}"][data-state="live"]`, { timeout: 30000 });
  const reloaded = await waitForPane(page, id, 'the kept output', (l) => l.some((x) => x.trim() === token));
  assert.equal(boundaries(reloaded), 0, 'a running shell shows no divider');
  await saveActive(page);

  for (const round of [1, 2]) {
    await app.restart({ settings: 'shell.default = bash\n' });
    browser = await app.browser();
    page = await open();
    await page.waitForSelector(`app-terminal[data-terminal-id="${id}"][data-state="live"]`, { timeout: 30000 });
    const lines = await waitForPane(page, id, 'the restored output and a new prompt', (l) => {
      const at = l.findIndex((x) => x.includes(BOUNDARY));
      return at >= 0 && l.slice(0, at).some((x) => x.trim() === token) && l.length > at + 1;
    });
    assert.equal(boundaries(lines), 1, `start ${round + 1} shows one boundary line`);
    await saveActive(page);
  }
});

test('a pane dragged by its header onto the centre of another swaps them; a right-button release and a 3 px press move nothing', async () => {
  const [only] = await panes(page);
  await waitForPane(page, only!.id, 'the first prompt', (l) => l.length > 0);
  await page.click(`app-terminal[data-terminal-id="${only!.id}"]`);
  await page.keyboard.press('Alt+Shift+ArrowRight');
  await page.waitForFunction(
    () => document.querySelectorAll('app-terminal[data-state="live"]').length === 2,
    undefined,
    { timeout: 30000 },
  );
  const [a, b] = await order();

  const bCentre = centre((await panes(page)).find((x) => x.id === b)!.box);
  await dragHeader(a!, bCentre, () => page.mouse.up({ button: 'right' }));
  await page.mouse.up();
  await sleep(200);
  assert.deepEqual(await order(), [a, b], 'a right-button release moved the pane');

  const aHeader = centre((await headerOf(page, a!).boundingBox())!);
  await dragHeader(a!, { x: aHeader.x + 3, y: aHeader.y }, () => page.mouse.up());
  await sleep(200);
  assert.deepEqual(await order(), [a, b], 'a 3 px press moved the pane');

  await dragHeader(a!, bCentre, async () => {
    await page.waitForSelector('app-drop-preview .box');
    await page.mouse.up();
  });
  await until('the swap', async () => JSON.stringify(await order()) === JSON.stringify([b, a]));
  assert.equal(await page.locator('app-drop-preview .box').count(), 0, 'the preview is cleared when the drag ends');
});

test('"New workspace" → "Build": the header becomes a menu button that lists it', async () => {
  assert.equal(
    await page.locator('app-selected-workspace-header .workspace').count(),
    0,
    'the header shows only the default workspace',
  );
  await page.click('[data-rail-label="Workspace"]');
  await page.click('app-workspace-side button.new');
  const name = page.getByPlaceholder('Enter a workspace name');
  await name.waitFor();
  await name.fill('Build');
  await name.press('Enter');
  await until('the dialog to close', async () => (await page.locator('app-dialog').count()) === 0, 5000).catch(
    async (e) => {
      throw new Error(
        `${e}: ${await page.evaluate(() => document.querySelector('.cdk-overlay-container')?.innerHTML)}`,
      );
    },
  );
  const button = page.locator('app-selected-workspace-header button[aria-label="Select workspace"]');
  await button.waitFor();
  assert.equal((await button.innerText()).trim().endsWith('Build'), true);
  if (!(await page.locator('[data-rail-label="Workspace"].open').count()))
    await page.click('[data-rail-label="Workspace"]');
  await page.waitForSelector('app-workspace-side .tile');
  assert.deepEqual(
    await page.$$eval('app-workspace-side .tile .name', (els) => els.map((e) => (e as HTMLElement).innerText)),
    ['Default Workspace', 'Build'],
  );
  await button.click({ timeout: 3000 }).catch(async (e) => {
    throw new Error(`${e}: ${await page.evaluate(() => document.querySelector('.cdk-overlay-container')?.innerHTML)}`);
  });
  const items = await until('the menu', async () => {
    const labels = await page.$$eval('app-context-menu .item .label', (els) =>
      els.map((e) => (e as HTMLElement).innerText),
    );
    return labels.length > 0 && labels;
  });
  // both are open: the default one stays open in the background
  assert.deepEqual(items, ['Default Workspace', 'Build']);
  await page.keyboard.press('Escape');
});

test('with sleep 100 running in "Build", deleting it asks "Running Processes" and "No" keeps it', async () => {
  const id = await shownPane();
  await startSleep(page, id);
  if (!(await page.locator('[data-rail-label="Workspace"].open').count()))
    await page.click('[data-rail-label="Workspace"]');
  const tile = page.locator('app-workspace-side .tile:has-text("Build")');
  await tile.hover();
  await tile.locator('button.delete').click();
  assert.equal(
    await refuseBusyQuestion(page),
    '1 terminal is still busy. Do you really want to delete this workspace?',
  );
  await sleep(300);
  assert.deepEqual(
    await page.$$eval('app-workspace-side .tile .name', (els) => els.map((e) => (e as HTMLElement).innerText)),
    ['Default Workspace', 'Build'],
  );
  assert.match(await page.locator('app-selected-workspace-header .workspace').innerText(), /Build$/);
  assert.equal(await shownPane(), id, 'the workspace keeps its pane');
  assert.equal(await isBusy(page, id), true, 'the command still runs');
  await interrupt(page, id);
});

test('"quit" with sleep 100 running asks to "quit the application"; "No" keeps the application running', async () => {
  const id = await shownPane();
  await startSleep(page, id);
  // a second pane beside it runs the command line's quit, as a user in another terminal would
  await page.keyboard.press('Alt+Shift+ArrowRight');
  const other = await until('the second pane', () =>
    page.$$eval(
      '.tab-grid:not(.away) app-pane[data-terminal-id]',
      (els, first) => els.map((e) => e.getAttribute('data-terminal-id')!).find((x) => x !== first),
      id,
    ),
  );
  await page.waitForSelector(`app-terminal[data-terminal-id="${other}"][data-state="live"]`, { timeout: 30000 });
  await waitForPane(page, other, 'a prompt', (l) => l.length > 0);
  await typeInto(page, other, `${process.env['ZELTO_EXE']} action run quit\n`);
  const message = await refuseBusyQuestion(page);
  // the quitting command itself may still be counted as running
  assert.match(message, /^[12] terminals? (is|are) still busy\. Do you really want to quit the application\?$/);
  await waitForPane(page, other, 'the dispatch', (l) => l.some((x) => x.trim() === 'dispatched: quit'), 10000);
  await interrupt(page, id);
  await typeInto(page, id, 'echo still-$((6*7))\n');
  await waitForPane(page, id, 'the echo after the refused quit', (l) => l.some((x) => x.trim() === 'still-42'), 10000);
  assert.notEqual(app.pid, undefined, 'the application still runs');
});

test('a second window cannot open the workspace the first holds: it stays on its default workspace', async () => {
  // Ctrl+N as the user presses it: a bridge from Node with the main window's secret would take the page's place
  await page.keyboard.press('Control+n');
  const second = await open((l) => l !== 'main');
  try {
    assert.equal(
      await second.locator('app-selected-workspace-header button').count(),
      1,
      'the second window lists both workspaces',
    );
    await second.click('[data-rail-label="Workspace"]');
    await second.click('app-workspace-side .tile:has-text("Build")');
    await sleep(500);
    const header = (p: Page) => p.locator('app-selected-workspace-header .workspace').innerText();
    assert.match(await header(second), /Default Workspace$/, 'the second window stays on its default workspace');
    assert.match(await header(page), /Build$/, 'the first window keeps the workspace');
  } finally {
    await second.close();
  }
  // the first window's shell works on once the second window is gone
  const id = await shownPane();
  await typeInto(page, id, 'echo after-$((6*7))\n');
  await waitForPane(page, id, 'the echo after the second window', (l) => l.some((x) => x.trim() === 'after-42'), 10000);
});
