// Split panes in the real application with Debian's chromium and a real bash: a split gives each
// pane its own shell and the keyboard to the new one, a shell that exits closes its pane and its
// sibling takes the keyboard, the divider stops at 95 %, a pane is maximized and brought back, the
// automatic save stores the split with both terminals, and a reload shows both panes on their
// running shells.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { sleep } from './app_fixture';
import { paneLines, panes, typeInto, waitForPane } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const app = new ZeltoApp('zelto-ws-panes-');
let page: Page;

before(async () => {
  app.start({ settings: 'shell.default = bash\n' });
  await app.browser();
  page = await app.testPage({ width: 1200, height: 800 });
});

after(async () => {
  await app.stop();
});

const sqlite = (sql: string): string =>
  execFileSync('sqlite3', [join(app.dataDir, 'zelto-v2.db'), sql], { encoding: 'utf8' }).trim();

// The shell's process id, as the pane prints it now (read across wrapped lines: a pane may be
// narrow; one printed before, say in the replay after a reload, does not count).
async function pidOf(id: string): Promise<string> {
  const pids = (lines: string[]) => [...lines.join('').matchAll(/<(\d+)>/g)].map((m) => m[1]!);
  const before = pids(await paneLines(page, id)).length;
  await typeInto(page, id, 'echo "<$$>"\n');
  return pids(await waitForPane(page, id, 'its pid', (l) => pids(l).length > before)).at(-1)!;
}

let left: string;
let right: string;
const pids = new Map<string, string>();

test('Alt+Shift+Right: two shells side by side, the keyboard in the right one, the left dimmed', async () => {
  const [only] = await panes(page);
  await waitForPane(page, only!.id, 'the first prompt', (l) => l.length > 0);
  await page.click(`app-terminal[data-terminal-id="${only!.id}"]`);
  await page.keyboard.press('Alt+Shift+ArrowRight');
  await page.waitForFunction(
    () => document.querySelectorAll('app-terminal[data-state="live"]').length === 2,
    undefined,
    { timeout: 30000 },
  );
  const two = await panes(page);
  assert.equal(two.length, 2);
  [left, right] = [two[0]!.id, two[1]!.id];
  assert.equal(left, only!.id);
  assert.ok(two[1]!.box.x > two[0]!.box.x + two[0]!.box.width / 2, 'the new pane lies right of the old one');
  assert.deepEqual(
    two.map((p) => [p.focused, p.dimmed]),
    [
      [false, true],
      [true, false],
    ],
  );

  await waitForPane(page, right, 'the prompt of the new shell', (l) => l.length > 0);
  await page.keyboard.type('echo only""here\n');
  await waitForPane(page, right, 'the typed line', (l) => l.includes('onlyhere'));
  assert.ok(!(await paneLines(page, left)).some((l) => l.includes('only')), 'the left pane got the keys too');

  pids.set(right, await pidOf(right));
  pids.set(left, await pidOf(left));
  assert.notEqual(pids.get(left), pids.get(right));
});

test('Alt+Shift+Up puts a pane above the right one; exit in it closes it and the right one has the keyboard again', async () => {
  await page.click(`app-terminal[data-terminal-id="${right}"]`);
  await page.keyboard.press('Alt+Shift+ArrowUp');
  await page.waitForFunction(
    () => document.querySelectorAll('app-terminal[data-state="live"]').length === 3,
    undefined,
    { timeout: 30000 },
  );
  const three = await panes(page);
  const upper = three.find((p) => ![left, right].includes(p.id))!;
  const lower = three.find((p) => p.id === right)!;
  assert.ok(upper.focused, 'the new pane has the keyboard');
  assert.ok(
    Math.abs(upper.box.x - lower.box.x) < 2 && upper.box.y + upper.box.height <= lower.box.y + 2,
    'the new pane lies above',
  );

  await waitForPane(page, upper.id, 'the upper prompt', (l) => l.length > 0);
  await page.keyboard.type('exit\n');
  await page.waitForFunction((id) => !document.querySelector(`app-pane[data-terminal-id="${id}"]`), upper.id, {
    timeout: 30000,
  });
  const two = await panes(page);
  assert.deepEqual(
    two.map((p) => [p.id, p.focused]),
    [
      [left, false],
      [right, true],
    ],
  );
  await page.keyboard.type('echo back""again\n');
  await waitForPane(page, right, 'keys in the right pane again', (l) => l.includes('backagain'));
});

test('the divider dragged to the right edge stops at 95 %', async () => {
  const divider = (await page.$('app-grid-list app-grid.split.vertical > .divider'))!;
  const box = (await divider.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(1199, box.y + box.height / 2, { steps: 8 });
  await page.mouse.up();
  const tracks = await page.$eval(
    'app-grid-list app-grid.split.vertical',
    (g) => getComputedStyle(g).gridTemplateColumns,
  );
  const [first, , second] = tracks.split(' ').map((t) => parseFloat(t));
  assert.ok(Math.abs(first! / (first! + second!) - 0.95) < 0.005, `tracks ${tracks}`);
});

test('Ctrl+Shift+Enter makes the pane cover the grid area; again brings the split back', async () => {
  const area = (await (await page.$('app-grid-list'))!.boundingBox())!;
  await page.keyboard.press('Control+Shift+Enter');
  await page.waitForSelector(`app-pane.maximized[data-terminal-id="${right}"]`, { timeout: 10000 });
  const covered = (await (await page.$(`app-pane[data-terminal-id="${right}"]`))!.boundingBox())!;
  assert.deepEqual(
    [covered.x, covered.y, covered.width, covered.height].map(Math.round),
    [area.x, area.y, area.width, area.height].map(Math.round),
  );
  assert.equal(await page.isVisible(`app-pane[data-terminal-id="${left}"] app-terminal`), false);

  await page.keyboard.press('Control+Shift+Enter');
  await page.waitForSelector('app-pane.maximized', { state: 'detached', timeout: 10000 });
  assert.equal((await panes(page)).filter((p) => p.box.width > 0).length, 2);
});

test('about 3 s after the output stops the split is stored with both terminals; a reload shows both shells', async () => {
  // every pid was printed above, so the last output cycle ends 2.5 s after the last prompt
  const until = Date.now() + 15000;
  let stored = '';
  while (Date.now() < until) {
    stored = sqlite("SELECT pane_json FROM workspace_grid WHERE workspace_id = 'WS-DEFAULT'");
    if (stored.includes(left) && stored.includes(right) && stored.includes('"splitDirection":"vertical"')) break;
    await sleep(250);
  }
  const pane = JSON.parse(stored) as { leftChild?: { terminalId?: string }; rightChild?: { terminalId?: string } };
  assert.deepEqual([pane.leftChild?.terminalId, pane.rightChild?.terminalId], [left, right], stored);

  await page.reload();
  await page.waitForFunction(
    () => document.querySelectorAll('app-terminal[data-state="live"]').length === 2,
    undefined,
    { timeout: 30000 },
  );
  assert.deepEqual(
    (await panes(page)).map((p) => p.id),
    [left, right],
  );
  for (const id of [left, right]) {
    await page.click(`app-terminal[data-terminal-id="${id}"]`);
    assert.equal(await pidOf(id), pids.get(id));
  }
});
