// The commit graph in the real application with a real bash and Debian's git: a repository with a
// merge made here is drawn with a curve between two lanes, the own work-in-progress row follows a
// new file, and without an answer from the avatar service the author rows show initials.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Browser, Page } from 'playwright-core';
import { panes, typeInto, waitForPane } from './terminal_screen';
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
    cwd: repo, encoding: 'utf8', env: { ...process.env, HOME: app.home, GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date },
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

const rowText = (key: string) =>
  page.locator(`app-git-graph .item[data-key="${key}"]`).innerText({ timeout: 20000 });

before(async () => {
  writeFileSync(join(app.home, '.gitconfig'), '[user]\n\tname = Ada Tester\n\temail = ada@example.test\n[init]\n\tdefaultBranch = main\n');
  mkdirSync(repo);
  git('init', '-q', '-b', 'main');
  commit('base');
  git('switch', '-q', '-c', 'side');
  commit('on side');
  git('switch', '-q', 'main');
  commit('on main');
  git('merge', '-q', '--no-ff', '-m', 'merge side', 'side');

  app.start({ settings: 'shell.default = bash\n' });
  browser = await app.browser();
  page = await browser.newPage();
  // No network: the avatar service never answers.
  await page.route('https://seccdn.libravatar.org/**', (route) => route.abort('internetdisconnected'));
  await page.setViewportSize({ width: 1400, height: 900 });
  const url = new URL(await app.windowUrl());
  url.search = 'zelto-test-hooks';
  await page.goto(url.toString());
  await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
  terminal = (await panes(page))[0]!.id;
  await waitForPane(page, terminal, 'the first prompt', (l) => l.length > 0);
  await page.click(`app-terminal[data-terminal-id="${terminal}"]`);
  await shell(`cd ${repo}`, 'in-repo');
  await page.click('.rail-button[aria-label="Git"]');
  // Pinned, the panel stays open while the terminal has the keyboard.
  await page.click('aside[data-panel-label="Git"] button[aria-label="Pin panel"]');
  await page.waitForSelector('app-git-graph .item.commit', { timeout: 30000 });
});

after(async () => {
  await app.stop();
});

test('the merge is drawn with a cubic curve between two lanes, and authors show initials', async () => {
  await page.waitForFunction(() => document.querySelectorAll('app-git-graph .item.commit').length === 4, undefined, { timeout: 20000 });
  const subjects = await page.locator('app-git-graph .item.commit .subject').allInnerTexts();
  assert.deepEqual(subjects, ['merge side', 'on main', 'on side', 'base']);
  const curves = await page.$$eval('app-git-graph-cell path', (paths) =>
    paths.map((p) => p.getAttribute('d') ?? '').filter((d) => {
      const m = /^M ([\d.]+) [\d.]+ C .* ([\d.]+) [\d.]+$/.exec(d);
      return m !== null && m[1] !== m[2];
    }));
  assert.ok(curves.length >= 2, `no curve between lanes in ${curves}`);
  // The merge commit is a dot; the others show the author's initials, as no picture came.
  assert.equal(await page.locator('app-git-graph .item.commit').first().locator('circle.merge').count(), 1);
  const initials = await page.$$eval('app-git-graph .item.commit app-git-graph-cell text', (texts) => texts.map((t) => t.textContent?.trim()));
  assert.deepEqual(initials, ['AT', 'AT', 'AT']);
  assert.equal(await page.locator('app-git-graph image.avatar').count(), 0);
});

test('the own row reads "Work in progress" with the count of a new file', async () => {
  assert.equal(await page.locator('app-git-graph .item[data-key="wip"]').count(), 0, 'a clean tree shows no own row');
  await shell('echo x > new.txt', 'new-file');
  await page.waitForSelector('app-git-graph .item[data-key="wip"]', { timeout: 20000 }).catch(async (e) => {
    const s = await page.evaluate(() => (window as any).zeltoTest.panels.git.snapshot());
    await page.screenshot({ path: '/tmp/graph-wip.png' });
    throw new Error(`${e}: ${JSON.stringify(s)}`);
  });
  const text = await rowText('wip');
  assert.match(text, /Work in progress/);
  assert.match(text, /1 uncommitted change\b/);
  // The own row's ring sits in the head's lane above the merge commit, linked down to it.
  assert.equal(await page.locator('app-git-graph .item[data-key="wip"] circle.wip').count(), 1);
});
