// The git view's arrangement in the real application with real bash terminals and Debian's git,
// on two repositories made here: the repositories panel with a tile per repository and its tab
// chip, the compact layout of a narrow panel with the diff beside it, the arrow keys over the
// files, the Escape chain and the head commit shown when there is nothing to commit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { firstPane, panes, typeInto, waitForPane } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const app = new ZeltoApp('zelto-git-side-');
let page: Page;
const R = join(app.home, 'rrepo');
const S = join(app.home, 'srepo');
let first: string;
let second: string;
let third: string;

const git = (cwd: string, ...args: string[]) =>
  execFileSync('git', args, { cwd, encoding: 'utf8', env: { ...process.env, HOME: app.home } });

function makeRepo(dir: string, files: string[]): void {
  mkdirSync(dir);
  git(dir, 'init', '-q', '-b', 'main');
  for (const f of files) writeFileSync(join(dir, f), `${f}\n`);
  git(dir, 'add', '.');
  git(dir, 'commit', '-q', '-m', `base of ${dir.slice(-5)}`);
}

async function shell(terminal: string, line: string, mark: string): Promise<void> {
  await typeInto(page, terminal, `${line}; echo "<${mark}"">"\n`);
  await waitForPane(page, terminal, mark, (l) => l.some((x) => x.includes(`<${mark}>`)));
}

const side = () => page.locator('aside[data-panel-label="Git"] app-git-side');
const tile = (root: string) => page.locator(`app-git-repositories-panel .tile[data-root="${root}"]`);

/** Drags the Git panel's edge so that the panel is about `width` pixels wide. */
async function panelWidth(width: number): Promise<void> {
  const aside = (await page.locator('aside[data-panel-label="Git"]').boundingBox())!;
  const handle = (await page.locator('aside[data-panel-label="Git"] .resize').boundingBox())!;
  const y = handle.y + 200;
  await page.mouse.move(handle.x + handle.width / 2, y);
  await page.mouse.down();
  await page.mouse.move(aside.x + aside.width - width, y, { steps: 8 });
  await page.mouse.up();
}

async function layout(which: string): Promise<void> {
  await page.waitForSelector(`aside[data-panel-label="Git"] app-git-side[data-layout="${which}"]`, { timeout: 20000 });
}

// the terminals of the shown tab (the other tabs stay in the page, put away)
const SHOWN = '.tab-grid:not(.away) app-pane[data-terminal-id]';
const shownIds = () => page.$$eval(SHOWN, (els) => els.map((e) => e.getAttribute('data-terminal-id')!));
async function shows(ids: string[]): Promise<void> {
  await page.waitForFunction(
    ([sel, want]) => {
      const got = Array.from(document.querySelectorAll(sel)).map((e) => e.getAttribute('data-terminal-id'));
      return got.length === want.length && want.every((id) => got.includes(id));
    },
    [SHOWN, ids] as const,
    { timeout: 20000 },
  );
}

before(async () => {
  writeFileSync(
    join(app.home, '.gitconfig'),
    '[user]\n\tname = Ada Tester\n\temail = ada@example.test\n[init]\n\tdefaultBranch = main\n',
  );
  makeRepo(R, ['a.txt', 'b.txt']);
  writeFileSync(join(R, 'a.txt'), 'a changed\n');
  writeFileSync(join(R, 'b.txt'), 'b changed\n');
  makeRepo(S, ['s.txt', 't.txt']);
  git(S, 'branch', 'one');
  git(S, 'branch', 'two');

  app.start({ settings: 'shell.default = bash\n' });
  await app.browser();
  // wide enough for a Git panel of 1000 px beside 80 columns of terminal
  page = await app.testPage({ width: 1900, height: 900 });
  first = await firstPane(page);
  await page.click(`app-terminal[data-terminal-id="${first}"]`);
  await shell(first, `cd ${R}`, 'r1');
  await page.keyboard.press('Alt+Shift+ArrowRight');
  await page.waitForFunction(
    () => document.querySelectorAll('app-terminal[data-state="live"]').length === 2,
    undefined,
    { timeout: 30000 },
  );
  second = (await panes(page)).find((p) => p.id !== first)!.id;
  await waitForPane(page, second, 'the second prompt', (l) => l.length > 0);
  await shell(second, `cd ${R}`, 'r2');
  await page.keyboard.press('Control+t');
  await page.waitForFunction(
    (sel) =>
      document.querySelectorAll(sel).length === 1 &&
      document.querySelectorAll('app-pane[data-terminal-id]').length === 3,
    SHOWN,
    { timeout: 30000 },
  );
  third = (await shownIds())[0]!;
  await waitForPane(page, third, 'the third prompt', (l) => l.length > 0);
  await page.click(`app-terminal[data-terminal-id="${third}"]`);
  await shell(third, `cd ${S}`, 's1');

  await page.click('app-side-menu .rail-button[aria-label="Git"]');
  // pinned, the panel stays open while the terminals take the keyboard
  await page.click('aside[data-panel-label="Git"] button[aria-label="Pin panel"]');
  await page.waitForSelector('aside[data-panel-label="Git"] app-git-side', { timeout: 30000 });
  await panelWidth(1000);
  await layout('full');
});

after(async () => {
  if (process.env['ZELTO_SHOT']) await page?.screenshot({ path: process.env['ZELTO_SHOT'] });
  await app.stop();
});

test('with nothing to commit the detail panel shows the head commit', async () => {
  const head = git(S, 'rev-parse', 'HEAD').trim();
  await page.waitForFunction(
    (sha) => document.querySelector('app-git-side .detail app-git-commit-panel .sha')?.textContent?.trim() === sha,
    head.slice(0, 7),
    { timeout: 20000 },
  );
  assert.equal(await side().locator('.detail app-git-wip-panel').count(), 0);
});

test('the repositories panel shows one tile per repository, and a click shows its terminal', async () => {
  await page.waitForFunction(
    () => document.querySelectorAll('app-git-repositories-panel .tile').length === 2,
    undefined,
    { timeout: 30000 },
  );
  assert.equal(await page.locator('app-git-repositories-panel .header .count').innerText(), '2');
  // two panes of one tab: one chip, without the chevron of several tabs
  assert.equal(await tile(R).locator('.chip').count(), 1);
  assert.equal(await tile(R).locator('.chip.several').count(), 0);
  assert.match(await tile(R).locator('.counts').innerText(), /\+0\s*~2\s*−0/);
  assert.equal(await tile(S).locator('.branch').innerText(), 'main');
  // the bound terminal is the last one clicked, in S
  assert.match((await tile(S).getAttribute('class')) ?? '', /\bbound\b/);
  assert.doesNotMatch((await tile(R).getAttribute('class')) ?? '', /\bbound\b/);

  await tile(R).click();
  await shows([first, second]);
  await tile(S).click();
  await shows([third]);
});

// The next scenarios work in S, whose tab has one pane: R's two panes leave the panel too little room.
test('in the narrow layout the branches panel is a drawer that the toolbar opens and closes', async () => {
  await panelWidth(650);
  await layout('narrow');
  const toggle = side().locator('app-git-toolbar button[aria-label="Toggle branches panel"]');
  assert.equal(await side().locator('app-git-refs-panel').count(), 0, 'the drawer starts closed');
  await toggle.click();
  await side().locator('app-git-refs-panel').waitFor({ timeout: 5000 });
  await toggle.click();
  await side().locator('app-git-refs-panel').waitFor({ state: 'detached', timeout: 5000 });
  await panelWidth(1000);
  await layout('full');
});

test('narrowed below 560 px only the work in progress shows, its diff beside the panel; widened, the grid comes back', async () => {
  await shell(third, 'echo changed > s.txt; echo changed > t.txt', 'changed');
  const row = side().locator('app-git-wip-panel .row.file[data-path="s.txt"]');
  await row.waitFor({ timeout: 20000 });
  await panelWidth(500);
  await layout('compact');
  assert.equal(await side().locator('app-git-graph').count(), 0);
  assert.equal(await side().locator('app-git-refs-panel').count(), 0);
  assert.equal(await side().locator('app-git-repositories-panel').count(), 0);
  await row.click();
  await page.locator('.beside app-git-diff-panel .header').waitFor({ timeout: 20000 });
  assert.match(await page.locator('.beside app-git-diff-panel .path').innerText(), /s\.txt/);
  assert.equal(await side().locator('app-git-diff-panel').count(), 0);

  await panelWidth(1000);
  await layout('full');
  await side().locator('.centre app-git-diff-panel .header').waitFor({ timeout: 20000 });
  assert.match(await side().locator('.centre app-git-diff-panel .path').innerText(), /s\.txt/);
  assert.equal(await page.locator('.beside').count(), 0);
  assert.equal(await side().locator('.detail app-git-wip-panel').count(), 1);
  assert.equal(await side().locator('app-git-refs-panel').count(), 1);
});

test("with a diff open ArrowDown opens the next file's diff and ArrowLeft closes it", async () => {
  // the file row has the keyboard: the panel is focused
  await side().locator('.detail app-git-wip-panel .row.file[data-path="s.txt"]').click();
  await side().locator('.centre app-git-diff-panel .header').waitFor({ timeout: 20000 });
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(
    () => /t\.txt/.test(document.querySelector('app-git-side .centre app-git-diff-panel .path')?.textContent ?? ''),
    undefined,
    { timeout: 20000 },
  );
  await page.keyboard.press('ArrowLeft');
  await side().locator('.centre app-git-graph').waitFor({ timeout: 20000 });
  assert.equal(await side().locator('app-git-diff-panel').count(), 0);
});

test('dragging the detail splitter left widens the detail panel and stores the width; a double-click drops it', async () => {
  const detail = side().locator('.detail');
  const before = (await detail.boundingBox())!;
  const splitter = (await side().locator('.splitter[data-splitter="detail"]').boundingBox())!;
  const y = splitter.y + 100;
  await page.mouse.move(splitter.x + splitter.width / 2, y);
  await page.mouse.down();
  await page.mouse.move(splitter.x + splitter.width / 2 - 40, y, { steps: 5 });
  await page.mouse.up();
  const stored = () =>
    page.evaluate(() => JSON.parse(localStorage.getItem('zelto.git.view') ?? '{}').panelWidths?.detail ?? null);
  const width = await stored();
  assert.ok(
    Number.isInteger(width) && Math.abs(width - (before.width + 40)) <= 2,
    `stored ${width} after ${before.width}`,
  );
  assert.ok(Math.abs((await detail.boundingBox())!.width - width) <= 1);
  // far to the left the centre keeps its 240 px
  await page.mouse.move(splitter.x + splitter.width / 2 - 40, y);
  await page.mouse.down();
  await page.mouse.move(0, y, { steps: 5 });
  await page.mouse.up();
  assert.ok((await side().locator('.centre').boundingBox())!.width >= 239);
  await side().locator('.splitter[data-splitter="detail"]').dblclick();
  await page.waitForFunction(
    () => JSON.parse(localStorage.getItem('zelto.git.view') ?? '{}').panelWidths?.detail === undefined,
    undefined,
    { timeout: 5000 },
  );
  // the stored width goes first, the panel is drawn at its own width on the next frames
  const back = async () => Math.abs((await detail.boundingBox())!.width - before.width) <= 1;
  for (const end = Date.now() + 5000; Date.now() < end && !(await back());) await new Promise((r) => setTimeout(r, 50));
  assert.ok(await back());
});

test('Escape cancels the branch name, then clears the filter, the marks, the diff, and then leaves the panel', async () => {
  // floating, the panel closes on the last Escape
  await page.click('aside[data-panel-label="Git"] button[aria-label="Unpin panel"]');
  await page.click('app-git-toolbar button.branch');
  const field = side().locator('input[placeholder="enter branch name"]');
  await field.waitFor({ timeout: 20000 });
  await page.keyboard.press('Escape');
  await field.waitFor({ state: 'detached', timeout: 5000 });

  const filter = side().locator('app-git-refs-panel input[placeholder="Filter"]');
  await filter.fill('o');
  // pressed in the field itself: the branch field's Escape may still hand the keyboard back late on a busy machine
  await filter.press('Escape');
  await page.waitForFunction(
    () =>
      (document.querySelector('app-git-refs-panel input[placeholder="Filter"]') as HTMLInputElement | null)?.value ===
      '',
    undefined,
    { timeout: 5000 },
  );

  await side()
    .locator('app-git-refs-panel .row.branch[data-branch="one"]')
    .click({ modifiers: ['Control'] });
  await side()
    .locator('app-git-refs-panel .row.branch[data-branch="two"]')
    .click({ modifiers: ['Control'] });
  await page.waitForFunction(
    () => document.querySelectorAll('app-git-refs-panel .row.branch.marked').length === 2,
    undefined,
    { timeout: 5000 },
  );
  await page.keyboard.press('Escape');
  await page.waitForFunction(
    () => document.querySelectorAll('app-git-refs-panel .row.branch.marked').length === 0,
    undefined,
    { timeout: 5000 },
  );

  // the branch mark selected the head commit: back to the work in progress
  await side().locator('app-git-graph .item[data-key="wip"]').click();
  await side().locator('.detail app-git-wip-panel .row.file[data-path="s.txt"]').click();
  await side().locator('.centre app-git-diff-panel .header').waitFor({ timeout: 20000 });
  await page.keyboard.press('Escape');
  await side().locator('.centre app-git-graph').waitFor({ timeout: 5000 });
  assert.equal(
    await page.locator('aside[data-panel-label="Git"]').count(),
    1,
    'the panel closed before the chain ended',
  );

  await page.keyboard.press('Escape');
  await page.locator('aside[data-panel-label="Git"]').waitFor({ state: 'detached', timeout: 5000 });
});
