// Diffs, hunk staging and conflict resolution in the real application with a real bash and
// Debian's git, on a repository made here: a hunk staged and two lines discarded from the hunk
// view, the comparisons on the code editor, an open diff following a file unstaged in the
// terminal, and a merge stopped on a conflict resolved with B's side and continued. Diffs open from
// the work-in-progress panel's file rows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { sleep } from './app_fixture';
import { firstPane, typeInto, waitForPane } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const app = new ZeltoApp('zelto-git-diff-');
let page: Page;
let terminal: string;
const repo = join(app.home, 'work');
const LINES = Array.from({ length: 30 }, (_, i) => `line ${i + 1}`);

const git = (...args: string[]) =>
  execFileSync('git', args, { cwd: repo, encoding: 'utf8', env: { ...process.env, HOME: app.home } });
const changed = (...extra: string[]) =>
  git('diff', '--no-color', ...extra)
    .split('\n')
    .filter((l) => /^[+-](?![+-]{2} )/.test(l));
const file = (name: string) => readFileSync(join(repo, name), 'utf8');

interface Entry {
  path: string;
  status: string;
  isDirectory: boolean;
  oldPath?: string;
}
type Lists = Record<'staged' | 'unstaged' | 'untracked' | 'conflicted', Entry[]>;

async function shell(line: string, mark: string): Promise<void> {
  await typeInto(page, terminal, `${line}; echo "<${mark}"">"\n`);
  await waitForPane(page, terminal, mark, (l) => l.some((x) => x.includes(`<${mark}>`)));
}

/** Waits until the git view's status has the entry, and returns it. */
async function entry(list: keyof Lists, path: string): Promise<Entry> {
  const end = Date.now() + 20000;
  for (;;) {
    await page.evaluate(() => (window as any).zeltoTest.panels.git.refresh());
    const status: Lists = await page.evaluate(() => (window as any).zeltoTest.panels.git.snapshot().status);
    const found = status[list].find((e) => e.path === path);
    if (found) return found;
    if (Date.now() > end) throw new Error(`${path} not ${list}: ${JSON.stringify(status)}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

/** Opens a file's diff by its row in the work-in-progress panel. */
async function openDiff(kind: 'unstaged' | 'staged', path: string): Promise<void> {
  await entry(kind, path);
  await page
    .locator(`app-git-wip-panel section[data-group="${kind}"] .row.file[data-path="${path}"]`)
    .click({ timeout: 20000 });
  await page.locator('app-git-diff-panel .header').waitFor({ timeout: 20000 });
}

const panel = () => page.locator('app-git-diff-panel');

before(async () => {
  writeFileSync(
    join(app.home, '.gitconfig'),
    '[user]\n\tname = Ada Tester\n\temail = ada@example.test\n[init]\n\tdefaultBranch = main\n',
  );
  mkdirSync(repo);
  git('init', '-q', '-b', 'main');
  writeFileSync(join(repo, 'f.txt'), LINES.join('\n') + '\n');
  writeFileSync(join(repo, 's.ts'), 'const a = 1;\n');
  writeFileSync(join(repo, 'c.txt'), 'top\nmiddle\nbottom\n');
  git('add', '.');
  git('commit', '-q', '-m', 'base');
  git('switch', '-q', '-c', 'topic');
  writeFileSync(join(repo, 'c.txt'), 'top\nfrom topic\nbottom\n');
  git('commit', '-qam', 'topic');
  git('switch', '-q', 'main');
  git('switch', '-q', '-c', 'drop');
  git('rm', '-q', 's.ts');
  git('commit', '-qm', 'drop s.ts');
  git('switch', '-q', 'main');
  writeFileSync(join(repo, 'c.txt'), 'top\nfrom main\nbottom\n');
  git('commit', '-qam', 'main');

  app.start({ settings: 'shell.default = bash\n' });
  await app.browser();
  page = await app.testPage({ width: 1400, height: 900 });
  terminal = await firstPane(page);
  await page.click(`app-terminal[data-terminal-id="${terminal}"]`);
  await shell(`cd ${repo}`, 'in-repo');
  await page.click('.rail-button[aria-label="Git"]');
  await page.waitForSelector('app-git-side', { timeout: 30000 });
  // pinned, so that typing in the terminal keeps it open, and wide enough for the centre
  const gitPanel = page.locator('aside.panel[aria-label="Git"]');
  await gitPanel.getByRole('button', { name: 'Pin panel' }).click();
  const handle = await gitPanel.locator('.resize').boundingBox();
  await page.mouse.move(handle!.x + 3, handle!.y + 200);
  await page.mouse.down();
  await page.mouse.move(250, handle!.y + 200, { steps: 8 });
  await page.mouse.up();
});

after(async () => {
  if (process.env['ZELTO_SHOT']) await page?.screenshot({ path: process.env['ZELTO_SHOT'] });
  await app.stop();
});

test('stages one hunk of two, then discards two lines of the other', async () => {
  const next = [...LINES];
  next.splice(3, 0, 'first A', 'first B');
  next.splice(25, 1, 'second A', 'second B', 'second C');
  writeFileSync(join(repo, 'f.txt'), next.join('\n') + '\n');
  await openDiff('unstaged', 'f.txt');
  const hunks = panel().locator('app-git-hunk-view section.hunk');
  await page.waitForFunction(
    () => document.querySelectorAll('app-git-hunk-view section.hunk').length === 2,
    undefined,
    { timeout: 20000 },
  );
  await hunks.nth(0).getByRole('button', { name: 'Stage Hunk' }).click();
  // the view reloads with the one hunk left
  await page.waitForFunction(
    () => document.querySelectorAll('app-git-hunk-view section.hunk').length === 1,
    undefined,
    { timeout: 20000 },
  );
  assert.deepEqual(changed('--cached'), ['+first A', '+first B']);
  assert.deepEqual(changed(), ['-line 24', '+second A', '+second B', '+second C']);

  const left = hunks.nth(0);
  await left.locator('.line', { hasText: 'second A' }).click();
  await left.locator('.line', { hasText: 'second C' }).click();
  await left.getByText('2 selected').waitFor();
  // A status change that leaves this patch as it was (a new file elsewhere) reloads it; the lines
  // stay selected. The reload is given a second to land before the selection is looked at.
  writeFileSync(join(repo, 'elsewhere.txt'), 'new\n');
  await entry('untracked', 'elsewhere.txt');
  await sleep(1000);
  assert.ok(await left.getByText('2 selected').isVisible(), 'the selection was dropped by a status change');
  await left.getByRole('button', { name: 'Discard Lines' }).click();
  const dialog = page.getByText('Discard the changes in these 2 lines? They are not recoverable.');
  await dialog.waitFor();
  await page.getByRole('button', { name: 'Discard', exact: true }).click();
  await page.waitForFunction(() => !document.body.innerText.includes('second A'), undefined, { timeout: 20000 });
  const lines = file('f.txt').split('\n');
  assert.ok(lines.includes('second B'));
  assert.ok(!lines.includes('second A') && !lines.includes('second C') && !lines.includes('line 24'));
  assert.ok(lines.includes('first A'), 'the staged hunk stays in the working file');
  git('reset', '-q');
  git('checkout', '--', 'f.txt');
  rmSync(join(repo, 'elsewhere.txt'));
});

test('stages only the line added after a last line that had no newline', async () => {
  writeFileSync(join(repo, 'n.txt'), 'one\ntwo');
  git('add', 'n.txt');
  git('commit', '-qm', 'no final newline');
  writeFileSync(join(repo, 'n.txt'), 'one\ntwo\nthree\nfour\n');
  await openDiff('unstaged', 'n.txt');
  const hunk = panel().locator('app-git-hunk-view section.hunk').first();
  await hunk.locator('.line', { hasText: 'three' }).click();
  await hunk.getByText('1 selected').waitFor();
  await hunk.getByRole('button', { name: 'Stage Lines' }).click();
  await entry('staged', 'n.txt');
  assert.equal(git('show', ':n.txt'), 'one\ntwo\nthree\n');
  assert.equal(file('n.txt'), 'one\ntwo\nthree\nfour\n');
  git('reset', '-q');
  git('checkout', '--', 'n.txt');
});

test('compares side by side and inline; a file unstaged in the terminal moves the diff to Unstaged', async () => {
  writeFileSync(join(repo, 's.ts'), 'const a = 2;\nexport const b = a;\n');
  git('add', 's.ts');
  await openDiff('staged', 's.ts');
  await panel().locator('.origin', { hasText: 'Staged' }).waitFor();
  await panel().getByRole('button', { name: 'Split View' }).click();
  const view = panel().locator('app-git-diff-view');
  await view.locator('.cm-mergeView').waitFor({ timeout: 20000 });
  assert.equal(await view.locator('.cm-editor').count(), 2);
  assert.ok((await view.locator('.cm-changedLine').count()) >= 1);
  assert.ok((await view.locator('.ruler .ruler-mark-change').count()) >= 1);
  await panel().getByRole('button', { name: 'Inline View' }).click();
  await page.waitForFunction(
    () =>
      document.querySelectorAll('app-git-diff-view .cm-mergeView').length === 0 &&
      document.querySelectorAll('app-git-diff-view .cm-editor').length === 1,
    undefined,
    { timeout: 20000 },
  );

  await shell('git reset -q s.ts', 'unstaged');
  await page.evaluate(() => (window as any).zeltoTest.panels.git.refresh());
  await panel().locator('.origin', { hasText: 'Unstaged' }).waitFor({ timeout: 20000 });
  assert.equal(await page.evaluate(() => (window as any).zeltoTest.gitDiff.diff()?.kind), 'unstaged');
  await panel().getByRole('button', { name: 'Hunk View' }).click();
  git('checkout', '--', 's.ts');
  await page.evaluate(() => (window as any).zeltoTest.panels.git.refresh());
  await page.waitForFunction(() => (window as any).zeltoTest.gitDiff.diff() === null, undefined, { timeout: 20000 });
});

test('a merge stopped on a conflict is resolved with B and continued into a commit with two parents', async () => {
  await shell('git merge topic', 'merged');
  await page.evaluate(() => (window as any).zeltoTest.panels.git.refresh());
  const banner = page.locator('app-git-operation-banner');
  await banner.getByText('Merge in progress - 1 conflicted file to resolve').waitFor({ timeout: 20000 });
  assert.ok(await banner.getByRole('button', { name: 'Continue' }).isDisabled());
  await banner.getByRole('button', { name: 'View Conflicts' }).click();
  const conflict = page.locator('app-git-conflict-view');
  // an edit of the output is marked, and dropped by the next tick
  const ours = conflict.getByRole('checkbox', { name: 'Take conflict 1 from main' });
  await ours.click({ timeout: 20000 });
  const output = conflict.locator('.output .cm-content');
  await output.getByText('from main').waitFor();
  await output.click();
  await page.keyboard.press('End');
  await page.keyboard.type(' by hand');
  await conflict.getByText('edited', { exact: true }).waitFor();
  await ours.click();
  await conflict.getByText('edited', { exact: true }).waitFor({ state: 'detached' });
  assert.equal(await output.getByText('by hand').count(), 0);
  await conflict.getByRole('checkbox', { name: 'Take conflict 1 from topic' }).click();
  await conflict.getByText('1 of 1 decided').waitFor();
  await conflict.getByRole('button', { name: 'Save' }).click();
  await banner.getByText('Merge in progress - resolved, ready to continue').waitFor({ timeout: 20000 });
  assert.equal(git('ls-files', '-u'), '');
  assert.equal(file('c.txt'), 'top\nfrom topic\nbottom\n');
  await banner.getByRole('button', { name: 'Continue' }).click();
  await banner.locator('.banner').waitFor({ state: 'detached', timeout: 20000 });
  const parents = git('rev-list', '--parents', '-n', '1', 'HEAD').trim().split(' ');
  assert.equal(parents.length, 3);
  assert.equal(spawnSync('git', ['status', '--porcelain'], { cwd: repo, encoding: 'utf8' }).stdout, '');
});

test('a file modified here and deleted there offers to keep it or delete it; deleting resolves it', async () => {
  writeFileSync(join(repo, 's.ts'), 'const a = 3;\n');
  git('commit', '-qam', 'change s.ts');
  await shell('git merge drop', 'merged-drop');
  await page.evaluate(() => (window as any).zeltoTest.panels.git.refresh());
  const banner = page.locator('app-git-operation-banner');
  await banner.getByText('Merge in progress - 1 conflicted file to resolve').waitFor({ timeout: 20000 });
  await banner.getByRole('button', { name: 'View Conflicts' }).click();
  const conflict = page.locator('app-git-conflict-view');
  await conflict.getByText('s.ts has been modified on main, but deleted on drop.').waitFor({ timeout: 20000 });
  const buttons = await conflict.locator('.prompt button').allInnerTexts();
  assert.deepEqual(
    buttons.map((b) => b.trim()),
    ['Keep Modified Version', 'Delete the File', 'Keep Base Version'],
  );
  await conflict.getByRole('button', { name: 'Delete the File' }).click();
  await banner.getByText('Merge in progress - resolved, ready to continue').waitFor({ timeout: 20000 });
  assert.equal(git('ls-files', '-u'), '');
  assert.equal(git('ls-files', 's.ts'), '');
  await banner.getByRole('button', { name: 'Abort' }).click();
  await banner.locator('.banner').waitFor({ state: 'detached', timeout: 20000 });
  assert.equal(file('s.ts'), 'const a = 3;\n');
});

test('two conflicts: tick order decides the output, the side box covers every conflict, the arrows step', async () => {
  const ten = Array.from({ length: 10 }, (_, i) => `m${i + 1}`);
  const write = (a: string, b: string) =>
    writeFileSync(join(repo, 'm.txt'), [ten[0], a, ...ten.slice(2, 7), b, ...ten.slice(8)].join('\n') + '\n');
  write('m2', 'm8');
  git('add', 'm.txt');
  git('commit', '-qm', 'add m.txt');
  git('switch', '-q', '-c', 'two');
  write('two 2', 'two 8');
  git('commit', '-qam', 'two');
  git('switch', '-q', 'main');
  write('main 2', 'main 8');
  git('commit', '-qam', 'main m');
  await shell('git merge two', 'merged-two');
  await page.evaluate(() => (window as any).zeltoTest.panels.git.refresh());
  const banner = page.locator('app-git-operation-banner');
  await banner.getByText('Merge in progress - 1 conflicted file to resolve').waitFor({ timeout: 20000 });
  await banner.getByRole('button', { name: 'View Conflicts' }).click();
  const conflict = page.locator('app-git-conflict-view');
  await conflict.getByRole('checkbox', { name: 'Take conflict 2 from two' }).click({ timeout: 20000 });
  await conflict.getByText('conflict 2 of 2').waitFor();
  assert.ok(await conflict.getByRole('button', { name: 'Next conflict' }).isDisabled());
  const allTwo = conflict.getByRole('checkbox', { name: 'Take every conflict from two' });
  assert.equal(await allTwo.evaluate((b) => (b as HTMLInputElement).indeterminate), true);
  assert.ok(await conflict.getByRole('button', { name: 'Save' }).isDisabled());
  await conflict.getByRole('button', { name: 'Previous conflict' }).click();
  await conflict.getByText('conflict 1 of 2').waitFor();
  await conflict.getByRole('checkbox', { name: 'Take every conflict from main' }).click();
  await conflict.getByText('2 of 2 decided').waitFor();
  await conflict.getByRole('button', { name: 'Save' }).click();
  await banner.getByText('Merge in progress - resolved, ready to continue').waitFor({ timeout: 20000 });
  assert.equal(
    file('m.txt'),
    ['m1', 'main 2', 'm3', 'm4', 'm5', 'm6', 'm7', 'two 8', 'main 8', 'm9', 'm10', ''].join('\n'),
  );
  await banner.getByRole('button', { name: 'Abort' }).click();
  await banner.locator('.banner').waitFor({ state: 'detached', timeout: 20000 });
});

test("a root commit's file shows the commit's own lines, without actions", async () => {
  const base = git('rev-list', '--max-parents=0', 'HEAD').trim();
  writeFileSync(join(repo, 'f.txt'), 'the working tree differs\n');
  await page.evaluate(() => (window as any).zeltoTest.panels.git.refresh());
  await page.locator('app-git-graph .item.commit', { hasText: 'base' }).first().click({ timeout: 20000 });
  await page.locator('app-git-commit-panel .row.file[data-path="f.txt"]').click({ timeout: 20000 });
  await panel()
    .locator('.origin', { hasText: base.slice(0, 7) })
    .waitFor({ timeout: 20000 });
  const lines = panel().locator('app-git-hunk-view .line');
  await lines.first().waitFor({ timeout: 20000 });
  assert.equal(await lines.count(), 30);
  assert.equal(await panel().locator('app-git-hunk-view .line.add').count(), 30);
  assert.equal(await panel().locator('app-git-hunk-view button').count(), 0);
  assert.equal(await panel().getByRole('button', { name: 'Stage File' }).count(), 0);
  git('checkout', '--', 'f.txt');
});
