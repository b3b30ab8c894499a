// The commit graph and the working changes in the real application with a real bash and Debian's
// git: a repository with a merge made here is drawn with a curve between two lanes, without an
// answer from the avatar service the author rows show initials, the own work-in-progress row follows
// a new file, which is staged and committed from the panel, and a branch is made at the head.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Browser, Page } from 'playwright-core';
import { firstPane, typeInto, waitForPane } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const app = new ZeltoApp('zelto-git-graph-');
let browser: Browser;
let page: Page;
let terminal: string;
const repo = join(app.home, 'work');
let clock = 1767225600;

function git(...args: string[]): string {
  clock += 60;
  const date = `${clock} +0000`;
  return execFileSync('git', args, {
    cwd: repo,
    encoding: 'utf8',
    env: { ...process.env, HOME: app.home, GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date },
  });
}

function commit(name: string): void {
  writeFileSync(join(repo, `${name}.txt`), `${name}\n`);
  git('add', '.');
  git('commit', '-q', '-m', name);
}

async function shell(line: string, mark: string): Promise<void> {
  await typeInto(page, terminal, `${line}; echo "<${mark}"">"\n`);
  await waitForPane(page, terminal, mark, (l) => l.some((x) => x.includes(`<${mark}>`)));
}

const rowText = (key: string) => page.locator(`app-git-graph .item[data-key="${key}"]`).innerText({ timeout: 20000 });

before(async () => {
  writeFileSync(
    join(app.home, '.gitconfig'),
    '[user]\n\tname = Ada Tester\n\temail = ada@example.test\n[init]\n\tdefaultBranch = main\n',
  );
  mkdirSync(repo);
  git('init', '-q', '-b', 'main');
  commit('base');
  git('switch', '-q', '-c', 'topic');
  commit('on topic');
  git('switch', '-q', 'main');
  commit('on main');
  git('merge', '-q', '--no-ff', '-m', 'merge topic', 'topic');

  app.start({ settings: 'shell.default = bash\n' });
  browser = await app.browser();
  page = await browser.newPage();
  // No network: the avatar service never answers.
  await page.route('https://seccdn.libravatar.org/**', (route) => route.abort('internetdisconnected'));
  await page.setViewportSize({ width: 1900, height: 900 });
  const url = new URL(await app.windowUrl());
  await page.goto(url.toString());
  await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
  terminal = await firstPane(page);
  await page.click(`app-terminal[data-terminal-id="${terminal}"]`);
  await shell(`cd ${repo}`, 'in-repo');
  await page.click('.rail-button[aria-label="Git"]');
  // Pinned, the panel stays open while the terminal has the keyboard.
  await page.click('aside[data-panel-label="Git"] button[aria-label="Pin panel"]');
  // Wide enough for the full grid (the toolbar's wide items show only there), with the terminal still beside it.
  const handle = (await page.locator('aside[data-panel-label="Git"] .resize').boundingBox())!;
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  for (let x = handle.x; x > 800; x -= 50) await page.mouse.move(x, handle.y + handle.height / 2);
  await page.mouse.move(800, handle.y + handle.height / 2);
  await page.mouse.up();
  await page.waitForSelector('app-git-graph .item.commit', { timeout: 30000 });
});

after(async () => {
  await app.stop();
});

test('the merge is drawn with a cubic curve between two lanes, and authors show initials', async () => {
  await page.waitForFunction(() => document.querySelectorAll('app-git-graph .item.commit').length === 4, undefined, {
    timeout: 20000,
  });
  const subjects = await page.locator('app-git-graph .item.commit .subject').allInnerTexts();
  assert.deepEqual(subjects, ['merge topic', 'on main', 'on topic', 'base']);
  const curves = await page.$$eval('app-git-graph-cell path', (paths) =>
    paths
      .map((p) => p.getAttribute('d') ?? '')
      .filter((d) => {
        const m = /^M ([\d.]+) [\d.]+ C .* ([\d.]+) [\d.]+$/.exec(d);
        return m !== null && m[1] !== m[2];
      }),
  );
  assert.ok(curves.length >= 2, `no curve between lanes in ${curves}`);
  // The merge commit is a dot; the others show the author's initials, as no picture came.
  assert.equal(await page.locator('app-git-graph .item.commit').first().locator('circle.merge').count(), 1);
  const initials = await page.$$eval('app-git-graph .item.commit app-git-graph-cell text', (texts) =>
    texts.map((t) => t.textContent?.trim()),
  );
  assert.deepEqual(initials, ['AT', 'AT', 'AT']);
  assert.equal(await page.locator('app-git-graph image.avatar').count(), 0);
});

test('the own row reads "Work in progress" with the count of a new file', async () => {
  assert.equal(await page.locator('app-git-graph .item[data-key="wip"]').count(), 0, 'a clean tree shows no own row');
  await shell('echo x > new.txt', 'new-file');
  await page.waitForSelector('app-git-graph .item[data-key="wip"]', { timeout: 20000 });
  const text = await rowText('wip');
  assert.match(text, /Work in progress/);
  assert.match(text, /1 uncommitted change\b/);
  // The own row's ring sits in the head's lane above the merge commit, linked down to it.
  assert.equal(await page.locator('app-git-graph .item[data-key="wip"] circle.wip').count(), 1);
});

const inRepo = (...args: string[]) =>
  execFileSync('git', args, { cwd: repo, encoding: 'utf8', env: { ...process.env, HOME: app.home } });
const groupTitle = (group: string) => page.locator(`app-git-wip-panel [data-group="${group}"] .group-title`);

test('"Stage" moves the file to the staged files, and the commit button commits it', async () => {
  const row = page.locator('app-git-wip-panel [data-group="unstaged"] .row.file[data-path="new.txt"]');
  await row.hover({ timeout: 20000 });
  await row.locator('button[aria-label="Stage"]').click();
  await page.waitForFunction(
    () =>
      document.querySelector('app-git-wip-panel [data-group="staged"] .group-title')?.textContent ===
      'Staged Files (1)',
    undefined,
    { timeout: 20000 },
  );
  assert.equal(await groupTitle('unstaged').innerText(), 'Unstaged Files (0)');
  assert.equal(await page.locator('app-git-wip-panel [data-group="staged"] .row.file[data-path="new.txt"]').count(), 1);

  const button = page.locator('app-git-wip-panel .commit-button');
  assert.equal((await button.innerText()).trim(), 'Commit Changes to 1 File');
  assert.equal(await button.isDisabled(), true, 'committing without a summary');
  await page.fill('app-git-wip-panel input[placeholder="Commit summary"]', 'add new');
  await page.click('app-git-wip-panel button:has-text("Commit Changes to 1 File")');
  await page.waitForFunction(
    () => document.querySelector('app-git-graph .item.commit .subject')?.textContent === 'add new',
    undefined,
    { timeout: 20000 },
  );
  assert.equal(inRepo('log', '-1', '--format=%s').trim(), 'add new');
  // The log and the status are read apart: the own row goes once the status after the commit is drawn.
  await page
    .waitForSelector('app-git-graph .item[data-key="wip"]', { state: 'detached', timeout: 20000 })
    .catch(() => assert.fail('the own row stayed after the commit'));

  // The next change shows the form again, empty.
  await shell('echo y > more.txt', 'more');
  await page.waitForSelector('app-git-wip-panel [data-group="unstaged"] .row.file[data-path="more.txt"]', {
    timeout: 20000,
  });
  assert.equal(await page.inputValue('app-git-wip-panel input[placeholder="Commit summary"]'), '');
});

test('"Branch" asks for a name at the head and Enter makes the branch there', async () => {
  const head = inRepo('rev-parse', 'HEAD').trim();
  await page.click('app-git-toolbar button.branch');
  const field = page.locator(`app-git-graph .item[data-key="${head}"] input[placeholder="enter branch name"]`);
  await field.waitFor({ timeout: 20000 });
  await page.waitForFunction(
    () => (document.activeElement as HTMLElement | null)?.getAttribute('placeholder') === 'enter branch name',
    undefined,
    { timeout: 5000 },
  );
  await page.keyboard.type('side');
  await page.keyboard.press('Enter');
  await page.waitForSelector(`app-git-graph .item[data-key="${head}"] .label[data-label="side"]`, { timeout: 20000 });
  assert.equal(
    inRepo('branch', '--list', 'side')
      .replace(/^[* ]+/, '')
      .trim(),
    'side',
  );
  assert.equal(inRepo('rev-parse', 'side').trim(), head);
  assert.equal(await page.locator('app-git-graph input[placeholder="enter branch name"]').count(), 0);

  // Two labels at the head: "+1", and hovering the cell stacks both above the table until the pointer leaves.
  const cell = page.locator(`app-git-graph .item[data-key="${head}"] app-git-ref-labels`);
  assert.equal((await cell.locator('.more').innerText()).trim(), '+1');
  await cell.hover();
  const popover = page.locator('app-git-ref-popover');
  await popover.waitFor({ timeout: 5000 });
  assert.deepEqual(await popover.locator('.label').evaluateAll((ls) => ls.map((l) => l.getAttribute('data-label'))), [
    'side',
    'main',
  ]);
  await page.mouse.move(5, 5);
  await popover.waitFor({ state: 'detached', timeout: 5000 });
});
