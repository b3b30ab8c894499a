// The Git panel in the real application with a real bash and Debian's git, in a repository the test
// makes (main, "feature" merged into it, "topic" not, a bare origin): the local branches with their
// marks, renaming from a branch's menu, publishing main, deleting two marked branches with the
// unmerged question, a clone URL that tries to be an option, and a repository whose configuration
// names an fsmonitor program, read by the repository tiles without running it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { firstPane, paneLines, panes, typeInto, waitForPane } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const app = new ZeltoApp('zelto-git-ops-');
let page: Page;
let terminal: string;
const work = join(app.home, 'work');
const repo = join(work, 'r');
const origin = join(work, 'origin.git');

const git = (cwd: string, ...args: string[]) =>
  execFileSync('git', args, { cwd, env: { ...process.env, HOME: app.home }, encoding: 'utf8' });
const localBranches = () => git(repo, 'branch', '--format=%(refname:short)').split('\n').filter(Boolean);

async function shell(id: string, line: string, mark: string) {
  await typeInto(page, id, `${line}; echo "<${mark}"">"\n`);
  await waitForPane(page, id, mark, (l) => l.some((x) => x.includes(`<${mark}>`)));
}

async function until<T>(what: string, read: () => Promise<T>, ok: (v: T) => boolean, ms = 20000): Promise<T> {
  const end = Date.now() + ms;
  let last: T | undefined;
  while (Date.now() < end) {
    last = await read();
    if (ok(last)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what}: last ${JSON.stringify(last)}`);
}

const row = (name: string) => page.locator(`app-git-refs-panel .row.branch[data-branch="${name}"]`);
const menuItem = (label: string) => page.locator('app-context-menu .item', { hasText: label }).first();
const dialog = (title: string) =>
  page.locator('app-dialog .panel', { has: page.locator('.title', { hasText: title }) });

before(async () => {
  writeFileSync(
    join(app.home, '.gitconfig'),
    '[user]\n\tname = Ada Tester\n\temail = ada@example.test\n[init]\n\tdefaultBranch = main\n',
  );
  mkdirSync(work);
  git(work, 'init', '-q', '--bare', '-b', 'main', origin);
  git(work, 'init', '-q', '-b', 'main', repo);
  git(repo, 'commit', '-q', '--allow-empty', '-m', 'one');
  git(repo, 'switch', '-q', '-c', 'feature');
  git(repo, 'commit', '-q', '--allow-empty', '-m', 'feature work');
  git(repo, 'switch', '-q', 'main');
  git(repo, 'merge', '-q', '--no-edit', 'feature');
  git(repo, 'switch', '-q', '-c', 'topic');
  git(repo, 'commit', '-q', '--allow-empty', '-m', 'topic work');
  git(repo, 'switch', '-q', 'main');
  git(repo, 'remote', 'add', 'origin', origin);

  app.start({ settings: 'shell.default = bash\n' });
  await app.browser();
  page = await app.testPage({ width: 1900, height: 900 });
  terminal = await firstPane(page);
  await page.click(`app-terminal[data-terminal-id="${terminal}"]`);
  await shell(terminal, `cd ${repo}`, 'entered');
  await page.click('app-side-menu .rail-button[aria-label="Git"]');
  // pinned, the panel stays open while the terminals take the keyboard
  await page.click('aside[data-panel-label="Git"] button[aria-label="Pin panel"]');
  // wide enough for the grid with the refs panel (a narrow view shows only the work in progress)
  const handle = (await page.locator('aside[data-panel-label="Git"] .resize').boundingBox())!;
  await page.mouse.move(handle.x + handle.width / 2, handle.y + 200);
  await page.mouse.down();
  await page.mouse.move(800, handle.y + 200, { steps: 8 });
  await page.mouse.up();
  await page.waitForSelector('aside.standing[data-panel-label="Git"] app-git-refs-panel', { timeout: 30000 });
});

after(async () => {
  await app.stop();
});

test("a git run of the view sees the runner's git variables", async () => {
  const out = (await page.evaluate(() =>
    (window as any).zeltoTest.panels.runBound('git', ['-c', 'alias.zenv=!env', 'zenv']),
  )) as { status: string; result: { stdout: string } };
  assert.equal(out.status, 'ran');
  const env = new Map(
    out.result.stdout.split('\n').map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
  );
  assert.equal(env.get('GIT_OPTIONAL_LOCKS'), '0');
  assert.equal(env.get('GIT_TERMINAL_PROMPT'), '0');
  const exe = process.env['ZELTO_EXE']!;
  assert.equal(env.get('GIT_ASKPASS'), exe);
  assert.equal(env.get('SSH_ASKPASS'), exe);
});

test('"Local" lists the branches with main checked out; renaming feature from its menu', async () => {
  await row('topic').waitFor({ timeout: 20000 });
  assert.equal(await row('main').locator('.checked-out').count(), 1);
  assert.equal(await row('feature').locator('.checked-out').count(), 0);
  assert.equal(await row('topic').count(), 1);

  await row('feature').click({ button: 'right' });
  await menuItem('Rename feature').click();
  const prompt = dialog('Rename feature');
  const field = prompt.locator('input[name="name"]');
  await field.waitFor();
  assert.equal(await field.inputValue(), 'feature');
  assert.equal(
    await field.evaluate((e: HTMLInputElement) =>
      [e.selectionStart, e.selectionEnd, document.activeElement === e].join(),
    ),
    '0,7,true',
  );
  await field.fill('renamed');
  await prompt.getByRole('button', { name: 'Rename' }).click();
  await row('renamed').waitFor({ timeout: 20000 });
  await page.click(`app-terminal[data-terminal-id="${terminal}"]`);
  await shell(terminal, 'git branch --list renamed', 'listed');
  assert.ok((await paneLines(page, terminal)).some((l) => l.trim() === 'renamed'));
});

test('"Push" of main without upstream asks "Publish main" and pushes it', async () => {
  await row('main').click({ button: 'right' });
  await menuItem('Push').click();
  const publish = dialog('Publish main');
  await publish.waitFor({ timeout: 10000 });
  assert.ok(await publish.getByText('The branch has no upstream yet. Push it to:').isVisible());
  assert.equal(await publish.locator('input[name="remote"]').inputValue(), 'origin');
  assert.equal(await publish.locator('input[name="branch"]').inputValue(), 'main');
  await publish.getByRole('button', { name: 'Push' }).click();
  const head = git(repo, 'rev-parse', 'HEAD').trim();
  const quiet = (cwd: string, ...args: string[]) => {
    try {
      return git(cwd, ...args).trim();
    } catch {
      return '';
    }
  };
  // git writes the upstream after the remote took the branch
  await until(
    'origin has main and main tracks it',
    async () => [quiet(origin, 'rev-parse', 'main'), quiet(repo, 'rev-parse', '--abbrev-ref', 'main@{upstream}')],
    ([sha, upstream]) => sha === head && upstream === 'origin/main',
  );
});

test('two marked branches, "Delete 2 branches", and "Cancel" at the unmerged question: only the merged one goes', async () => {
  await row('renamed').click({ modifiers: ['Control'] });
  await row('topic').click({ modifiers: ['Control'] });
  await until(
    'two marked rows',
    () => page.locator('app-git-refs-panel .row.branch.marked').count(),
    (n) => n === 2,
  );
  await row('topic').click({ button: 'right' });
  await menuItem('Delete 2 branches').click();
  const choice = page.locator('app-git-delete-branches-dialog');
  await choice.waitFor({ timeout: 10000 });
  const all = choice.locator('input[aria-label="All"]');
  assert.equal(await all.isChecked(), true);
  assert.ok((await choice.locator('.count').textContent())?.includes('2 / 2'));
  await choice.getByRole('button', { name: 'Delete 2 branches' }).click();
  const question = page.locator('app-confirm-dialog');
  await question.waitFor({ timeout: 10000 });
  assert.match(
    (await question.locator('.message').textContent()) ?? '',
    /^topic has commits that are neither in main nor in its upstream\. Delete them anyway\? Otherwise only the others go\./,
  );
  await question.getByRole('button', { name: 'Cancel' }).click();
  await until(
    'renamed gone',
    async () => localBranches(),
    (b) => !b.includes('renamed'),
  );
  assert.deepEqual(localBranches(), ['main', 'topic']);
});

test('a clone URL that is an option fails, keeps the dialog and its values, and runs nothing', async () => {
  const plain = join(work, 'plain');
  mkdirSync(plain);
  await page.click(`app-terminal[data-terminal-id="${terminal}"]`);
  await shell(terminal, `cd ${plain}`, 'plain');
  await page.getByText('Not a git repository').waitFor({ timeout: 20000 });
  await page.getByRole('button', { name: 'Clone a repository' }).click();
  const clone = dialog('Clone a repository');
  await clone.waitFor();
  const url = '--upload-pack=touch $HOME/pwned;git-upload-pack';
  await clone.locator('input[name="url"]').fill(url);
  assert.equal(
    await clone.locator('input[name="folder"]').inputValue(),
    'pwned;git-upload-pack',
    'the folder name follows the URL',
  );
  assert.equal(await clone.locator('input[name="parent"]').inputValue(), plain);
  await clone.locator('input[name="folder"]').fill(origin);
  await clone.getByRole('button', { name: 'Clone' }).click();
  await page.locator('app-notification-toast', { hasText: 'Clone failed' }).first().waitFor({ timeout: 30000 });
  await until(
    'the clone ended',
    () => clone.locator('app-spinner').count(),
    (n) => n === 0,
  );
  assert.equal(await clone.isVisible(), true, 'the dialog closed');
  assert.equal(await clone.locator('input[name="url"]').inputValue(), url);
  assert.equal(await clone.locator('input[name="folder"]').inputValue(), origin);
  assert.equal(existsSync(join(app.home, 'pwned')), false, 'the upload-pack command ran');
  await clone.getByRole('button', { name: 'Cancel' }).click();

  // "Initialize a repository here" makes one in the terminal's folder and the view shows it
  await page.getByRole('button', { name: 'Initialize a repository here' }).click();
  await page.locator('aside[data-panel-label="Git"] app-git-refs-panel').waitFor({ timeout: 20000 });
  assert.equal(existsSync(join(plain, '.git')), true);
});

test('a repository naming an fsmonitor program, entered in a second terminal, is read by the tiles without running it', async () => {
  const hooked = join(work, 'hooked');
  git(work, 'init', '-q', '-b', 'main', 'hooked');
  writeFileSync(join(hooked, 'f.txt'), 'one\n');
  git(hooked, 'add', '.');
  git(hooked, 'commit', '-q', '-m', 'one');
  const marker = join(app.home, 'monitor-ran');
  const script = join(app.home, 'monitor.sh');
  writeFileSync(script, `#!/bin/sh\ntouch ${marker}\n`);
  chmodSync(script, 0o755);
  git(hooked, 'config', 'core.fsmonitor', script);
  execFileSync('touch', ['-d', '2030-01-01', join(hooked, 'f.txt')]);

  await page.click(`app-terminal[data-terminal-id="${terminal}"]`);
  await page.keyboard.press('Alt+Shift+ArrowRight');
  await page.waitForFunction(
    () => document.querySelectorAll('app-terminal[data-state="live"]').length === 2,
    undefined,
    { timeout: 30000 },
  );
  const second = (await panes(page)).find((p) => p.id !== terminal)!.id;
  await waitForPane(page, second, 'the second prompt', (l) => l.length > 0);
  await shell(second, `cd ${hooked}`, 'hooked');
  const tiles = await until(
    'a tile of the hooked repository',
    () =>
      page.evaluate(() => (window as any).zeltoTest.gitView.tiles()) as Promise<
        { root: string; terminalIds: string[] }[]
      >,
    (list) => list.some((t) => t.root === hooked),
  );
  assert.deepEqual(tiles.find((t) => t.root === hooked)!.terminalIds, [second]);
  assert.equal(existsSync(marker), false, 'the fsmonitor program ran');
});
