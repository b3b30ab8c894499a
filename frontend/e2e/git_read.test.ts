// The git service in the real application with a real bash and Debian's git: the repository the
// focused terminal stands in is found and kept fresh without asking; a repository whose own
// configuration names an fsmonitor program and an index hook is read without running either; git's
// password prompts of a fetch come back as the window's dialog; and the bound terminal's folder is
// listed with the query's matches first.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync, chmodSync } from 'node:fs';
import type { Server } from 'node:http';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { firstPane, paneLines, typeInto, waitForPane } from './terminal_screen';
import { ZeltoApp } from './zelto_app';
import { startGitServer } from './git_http_server';

const app = new ZeltoApp('zelto-git-read-');
let page: Page;
let terminal: string;
let server: Server;
let port = 0;
const work = join(app.home, 'work');
const remoteRoot = join(app.home, 'served');

async function startServer(): Promise<void> {
  ({ server, port } = await startGitServer(remoteRoot, 's3cret', app.home));
}

const git = (cwd: string, ...args: string[]) =>
  execFileSync('git', args, { cwd, env: { ...process.env, HOME: app.home }, encoding: 'utf8' });

before(async () => {
  writeFileSync(
    join(app.home, '.gitconfig'),
    '[user]\n\tname = Ada Tester\n\temail = ada@example.test\n[init]\n\tdefaultBranch = main\n',
  );
  mkdirSync(work);
  mkdirSync(remoteRoot);
  git(remoteRoot, 'init', '-q', '--bare', 'up.git');
  const seed = join(app.home, 'seed');
  git(app.home, 'init', '-q', '-b', 'main', seed);
  git(seed, 'commit', '-q', '--allow-empty', '-m', 'served');
  git(seed, 'push', '-q', join(remoteRoot, 'up.git'), 'main');
  await startServer();
  app.start({ settings: 'shell.default = bash\n' });
  await app.browser();
  page = await app.testPage({ width: 1200, height: 800 });
  terminal = await firstPane(page);
  await page.click(`app-terminal[data-terminal-id="${terminal}"]`);
  await page.waitForFunction(() => (window as any).zeltoTest?.panels?.binding().status === 'active', undefined, {
    timeout: 30000,
  });
  await page.evaluate(() => (window as any).zeltoTest.panels.git.start());
});

after(async () => {
  server?.close();
  await app.stop();
});

type Snapshot = {
  root: string | null;
  headName: string;
  status: { untracked: { path: string }[]; unstaged: { path: string }[] };
  error: string | null;
};
const snapshot = (): Promise<Snapshot> => page.evaluate(() => (window as any).zeltoTest.panels.git.snapshot());

async function until(what: string, ok: (s: Snapshot) => boolean, ms = 15000): Promise<Snapshot> {
  const end = Date.now() + ms;
  let last: Snapshot | null = null;
  while (Date.now() < end) {
    last = await snapshot();
    if (ok(last)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what}: last ${JSON.stringify(last)}`);
}

async function shell(line: string, mark: string) {
  await typeInto(page, terminal, `${line}; echo "<${mark}"">"\n`);
  await waitForPane(page, terminal, mark, (l) => l.some((x) => x.includes(`<${mark}>`)));
}

test('a new repository, a branch switch and a new file are seen without a refresh', async () => {
  await shell('cd ~/work && git init -q -b main r && cd r && git commit -q --allow-empty -m one', 'one');
  await until('head "main" at the folder', (s) => s.headName === 'main' && s.root === join(work, 'r'));
  await shell('git switch -q -c feat', 'feat');
  await until('head "feat"', (s) => s.headName === 'feat');
  await shell('touch n.txt', 'touched');
  await until('n.txt untracked', (s) => s.status.untracked.some((e) => e.path === 'n.txt'));
});

test("a repository's own fsmonitor program and index hook never run when it is read", async () => {
  const repo = join(work, 'hooked');
  git(work, 'init', '-q', '-b', 'main', 'hooked');
  writeFileSync(join(repo, 'f.txt'), 'one\n');
  git(repo, 'add', '.');
  git(repo, 'commit', '-q', '-m', 'one');
  const marker = join(app.home, 'ran-marker');
  const script = join(app.home, 'monitor.sh');
  writeFileSync(script, `#!/bin/sh\ntouch ${marker}\n`);
  chmodSync(script, 0o755);
  git(repo, 'config', 'core.fsmonitor', script);
  writeFileSync(join(repo, '.git', 'hooks', 'post-index-change'), `#!/bin/sh\ntouch ${marker}\n`);
  chmodSync(join(repo, '.git', 'hooks', 'post-index-change'), 0o755);
  execFileSync('touch', ['-d', '2030-01-01', join(repo, 'f.txt')]);
  await shell(`cd ${repo}`, 'hooked');
  const s = await until('the hooked repository', (x) => x.root === repo && x.error === null);
  assert.deepEqual(s.status.unstaged, [], 'the touched file is not listed as changed');
  await page.evaluate(() => (window as any).zeltoTest.panels.git.refresh());
  assert.equal(existsSync(marker), false, 'the fsmonitor program or the hook ran');
});

async function dialogText(): Promise<string> {
  const dialog = page.locator('app-process-prompt-dialog');
  await dialog.waitFor({ timeout: 20000 });
  return (await dialog.locator('.prompt').textContent()) ?? '';
}

test("git's credential prompts of a fetch come back as the window's dialog", async () => {
  const repo = join(work, 'fetching');
  git(work, 'init', '-q', '-b', 'main', 'fetching');
  git(repo, 'remote', 'add', 'origin', `http://127.0.0.1:${port}/up.git`);
  await shell(`cd ${repo}`, 'fetching');
  await until('the fetching repository', (x) => x.root === repo);

  const cancelled = page.evaluate(() => (window as any).zeltoTest.panels.runBound('git', ['fetch', 'origin']));
  assert.match(await dialogText(), /^Username for 'http:\/\/127\.0\.0\.1:\d+': $/);
  assert.ok(await page.getByText('A command asks for input').isVisible());
  await page.getByRole('button', { name: 'Cancel' }).click();
  const failed = (await cancelled) as { status: string; result: { exitCode: number } };
  assert.equal(failed.status, 'ran');
  assert.notEqual(failed.result.exitCode, 0);
  assert.equal(await page.locator('app-process-prompt-dialog').count(), 0, 'a dialog stayed open');

  const run = page.evaluate(() => (window as any).zeltoTest.panels.runBound('git', ['fetch', 'origin']));
  await dialogText();
  await page.locator('app-process-prompt-dialog input').fill('ada');
  await page.keyboard.press('Enter');
  await page.waitForFunction(
    () => document.querySelector('app-process-prompt-dialog .prompt')?.textContent?.startsWith('Password'),
    undefined,
    { timeout: 20000 },
  );
  await page.locator('app-process-prompt-dialog input').fill('s3cret');
  await page.getByRole('button', { name: 'OK' }).click();
  const ran = (await run) as { status: string; result: { exitCode: number; stderr: string } };
  assert.equal(ran.result.exitCode, 0, ran.result.stderr);
  await shell('git branch -r', 'branches');
  assert.ok((await paneLines(page, terminal)).some((l) => l.trim() === 'origin/main'));
});

test('the prompt dialog answers an empty text, and closes when its question is withdrawn', async () => {
  const ask = `"$GIT_ASKPASS" 'Say: '; echo "[$?]"`;
  const answered = page.evaluate((line) => (window as any).zeltoTest.panels.runBound('sh', ['-c', line]), ask);
  assert.equal(await dialogText(), 'Say: ');
  await page.keyboard.press('Enter');
  const empty = (await answered) as { result: { stdout: string; exitCode: number } };
  assert.equal(empty.result.stdout, '\n[0]\n');
  // The run ends while its question is open (the asking program is left behind): the question is withdrawn.
  const stop = join(app.home, 'stop-asking');
  const leave = `"$GIT_ASKPASS" 'Say: ' >/dev/null 2>&1 </dev/null & while [ ! -e ${stop} ]; do sleep 0.1; done`;
  const withdrawn = page.evaluate((line) => (window as any).zeltoTest.panels.runBound('sh', ['-c', line]), leave);
  await dialogText();
  writeFileSync(stop, '');
  assert.equal(((await withdrawn) as { result: { exitCode: number } }).result.exitCode, 0);
  await page.locator('app-process-prompt-dialog').waitFor({ state: 'detached', timeout: 20000 });
});

test('the bound folder is listed with the query matches first', async () => {
  mkdirSync(join(work, 'lists', 'resource'), { recursive: true });
  mkdirSync(join(work, 'lists', 'src'));
  mkdirSync(join(work, 'lists', 'a-srv'));
  // The host keeps the names holding the query ("resource" does not); the ones starting with it come first.
  const names = await page.evaluate(
    (dir) => (window as any).zeltoTest.panels.listBound(dir, 'sr'),
    join(work, 'lists'),
  );
  assert.deepEqual(names, ['src', 'a-srv']);
});
