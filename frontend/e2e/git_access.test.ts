// Git's logins in the real application with a real bash and Debian's git: a fetch of the git view
// asks for the login in the window's credential dialog and goes through with it; a rejected login
// is said so in the next run's dialog, whose "Other ways…" ends the run without git's own prompt
// and opens the access guide; the guide for an
// SSH remote types its check command into the terminal without running it, a remote whose host is
// shell syntax opens no guide at all, and GitHub's guide signs in in the browser (in a build without
// a GitHub registration the sign-in says so and opens nothing).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import type { Server } from 'node:http';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { firstPane, paneLines, typeInto, waitForPane } from './terminal_screen';
import { ZeltoApp } from './zelto_app';
import { startGitServer } from './git_http_server';

const app = new ZeltoApp('zelto-git-access-');
let page: Page;
let terminal: string;
const servers: Server[] = [];
let good = 0;
let strict = 0;
const work = join(app.home, 'work');
const remoteRoot = join(app.home, 'served');

function startServer(password: string): Promise<{ server: Server; port: number }> {
  return startGitServer(remoteRoot, password, app.home);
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
  for (const [password, set] of [
    ['s3cret', (p: number) => (good = p)],
    ['other', (p: number) => (strict = p)],
  ] as const) {
    const started = await startServer(password);
    servers.push(started.server);
    set(started.port);
  }
  // Nothing leaves the machine: the browser is a fake that only records the address it was given.
  const bin = join(app.home, 'bin');
  mkdirSync(bin);
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(app.home, 'opened')}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  app.start({ settings: 'shell.default = bash\n', env: { PATH: `${bin}:/usr/bin:/bin` } });
  await app.browser();
  page = await app.testPage({ width: 1200, height: 800 });
  terminal = await firstPane(page);
  await page.click(`app-terminal[data-terminal-id="${terminal}"]`);
  await page.waitForFunction(() => (window as any).zeltoTest?.panels?.binding().status === 'active', undefined, {
    timeout: 30000,
  });
  await page.evaluate(() => (window as any).zeltoTest.panels.git.start());
  await shell(
    `cd ~/work && git init -q -b main r && cd r && git remote add origin http://127.0.0.1:${good}/up.git && git remote add strict http://127.0.0.1:${strict}/up.git`,
    'repo',
  );
  await page.waitForFunction((root) => (window as any).zeltoTest.panels.git.snapshot().root === root, join(work, 'r'), {
    timeout: 20000,
  });
});

after(async () => {
  for (const s of servers) s.close();
  await app.stop();
});

async function shell(line: string, mark: string) {
  await typeInto(page, terminal, `${line}; echo "<${mark}"">"\n`);
  await waitForPane(page, terminal, mark, (l) => l.some((x) => x.includes(`<${mark}>`)));
}

type RunEnd = { exitCode: number | null; refused: boolean; asked: boolean; rejectedFor: string | null };
const run = (args: string[], rejected: string | null): Promise<RunEnd> =>
  page.evaluate(([a, r]) => (window as any).zeltoTest.gitAccess.run(a, r), [args, rejected] as const);

async function ends<T>(what: string, p: Promise<T>, ms = 60000): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(
      async () =>
        reject(new Error(`${what} did not end; dialogs: ${await page.locator('app-dialog').allTextContents()}`)),
      ms,
    );
  });
  try {
    return await Promise.race([p, late]);
  } finally {
    clearTimeout(timer);
  }
}

const dialog = (title: string) => page.locator(`app-dialog [role="dialog"][aria-label="${title}"]`);

test('a fetch asks for the login in the credential dialog and goes through with it', async () => {
  const ended = run(['fetch', 'origin'], null);
  const box = dialog(`Sign in to 127.0.0.1:${good}`);
  await box.waitFor({ timeout: 20000 });
  assert.match((await box.textContent()) ?? '', /Zelto does not save it: the connection is not encrypted\./);
  assert.equal(await box.locator('input[name="remember"]').isDisabled(), true);
  await box.locator('input[name="username"]').fill('ada');
  await box.locator('input[name="password"]').fill('s3cret');
  await box.locator('button[type="submit"]').click();
  const end = await ends('the fetch', ended);
  assert.deepEqual(end, { exitCode: 0, refused: false, asked: true, rejectedFor: null });
  await shell('git branch -r', 'branches');
  assert.ok((await paneLines(page, terminal)).some((l) => l.trim() === 'origin/main'));
});

test('a rejected login is named in the next dialog, whose "Other ways…" opens the guide', async () => {
  const origin = `http://127.0.0.1:${strict}`;
  const first = run(['fetch', 'strict'], null);
  const box = dialog(`Sign in to 127.0.0.1:${strict}`);
  await box.waitFor({ timeout: 20000 });
  assert.equal(await box.locator('[role="alert"]').count(), 0);
  await box.locator('input[name="username"]').fill('ada');
  await box.locator('input[name="password"]').fill('wrong');
  await box.locator('button[type="submit"]').click();
  const failed = await ends('the fetch with the wrong password', first);
  assert.notEqual(failed.exitCode, 0);
  assert.equal(failed.rejectedFor, origin);

  const second = run(['fetch', 'strict'], failed.rejectedFor);
  await box.waitFor({ timeout: 20000 });
  assert.equal(
    await box.locator('[role="alert"]').textContent(),
    ' Sign-in failed. Check your username and password or token. ',
  );
  await box.getByRole('button', { name: 'Other ways…' }).click();
  // The dialog closed without a login: Zelto tells git to quit, so git asks nothing more itself.
  const end = await ends('the refused fetch', second);
  assert.equal(end.refused, true);
  assert.notEqual(end.exitCode, 0);
  assert.equal(await dialog('Git asks for input').count(), 0);
  const guide = dialog(`Access to 127.0.0.1:${strict}`);
  await guide.waitFor({ timeout: 20000 });
  assert.match((await guide.textContent()) ?? '', /127\.0\.0\.1:\d+ does not accept the login git has stored\./);
  await page.keyboard.press('Escape');
  await guide.waitFor({ state: 'detached', timeout: 10000 });
});

test('the guide of an SSH remote types its check into the terminal; a host of shell syntax opens none', async () => {
  assert.equal(await page.evaluate(() => (window as any).zeltoTest.gitAccess.open('git@forge.test:me/r.git')), true);
  const guide = dialog('Access to forge.test');
  await guide.waitFor({ timeout: 20000 });
  assert.deepEqual(await guide.locator('h3').allTextContents(), ['SSH key']);
  await guide
    .locator('.command', { hasText: 'ssh -T git@forge.test' })
    .getByRole('button', { name: 'To terminal' })
    .click();
  await guide.waitFor({ state: 'detached', timeout: 10000 });
  const last = (l: string[]) =>
    l
      .filter((x) => x.trim() !== '')
      .at(-1)
      ?.trimEnd() ?? '';
  await waitForPane(page, terminal, 'the command on the input line', (l) => last(l).endsWith('ssh -T git@forge.test'));
  // Not run: nothing below the input line, and ssh printed nothing.
  await new Promise((r) => setTimeout(r, 500));
  const lines = await paneLines(page, terminal);
  assert.ok(last(lines).endsWith('ssh -T git@forge.test'), lines.join('\n'));
  await typeInto(page, terminal, '\x15');

  assert.equal(await page.evaluate(() => (window as any).zeltoTest.gitAccess.open('git@$(touch pwned):r')), false);
  assert.equal(await page.locator('app-git-access-dialog').count(), 0);
  await shell('ls', 'listed');
  assert.equal(existsSync(join(work, 'r', 'pwned')) || existsSync(join(app.home, 'pwned')), false);
});

// The default build has no OAuth client registered with GitHub: the browser sign-in says so at
// once and opens nothing. A build with one hands the browser the authorization address.
const githubRegistered = process.env['ZELTO_BUILD_GITHUB_SIGN_IN'] === '1';

test(
  "GitHub's guide offers the browser sign-in; a build without a GitHub registration says so and opens nothing",
  { skip: githubRegistered ? 'this build has a GitHub registration' : false },
  async () => {
    assert.equal(
      await page.evaluate(() => (window as any).zeltoTest.gitAccess.open('https://github.com/o/r.git')),
      true,
    );
    const guide = dialog('Access to github.com');
    await guide.waitFor({ timeout: 20000 });
    assert.equal(await guide.locator('h3').first().textContent(), 'Sign in in the browser');
    const control = guide.locator('app-git-sign-in');
    await control.getByRole('button', { name: 'Sign in with GitHub' }).click();
    await control
      .locator('.failure')
      .getByText('This build of Zelto has no sign-in registered for github.com. Use an access token instead.')
      .waitFor({ timeout: 20000 });
    assert.equal(await control.getByText('Finish the sign-in in your browser…').count(), 0);
    assert.equal(existsSync(join(app.home, 'opened')), false, 'no browser was opened');
    await page.keyboard.press('Escape');
  },
);

test(
  "GitHub's guide signs in in the browser, and a cancelled sign-in leaves no failure",
  { skip: githubRegistered ? false : 'this build has no GitHub registration' },
  async () => {
    assert.equal(
      await page.evaluate(() => (window as any).zeltoTest.gitAccess.open('https://github.com/o/r.git')),
      true,
    );
    const guide = dialog('Access to github.com');
    await guide.waitFor({ timeout: 20000 });
    assert.equal(await guide.locator('h3').first().textContent(), 'Sign in in the browser');
    const control = guide.locator('app-git-sign-in');
    await control.getByRole('button', { name: 'Sign in with GitHub' }).click();
    await control.getByText('Finish the sign-in in your browser…').waitFor({ timeout: 20000 });
    const opened = join(app.home, 'opened');
    const end = Date.now() + 20000;
    while (!existsSync(opened) && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
    const address = new URL(readFileSync(opened, 'utf8').trim().split('\n').at(-1)!);
    assert.equal(`${address.origin}${address.pathname}`, 'https://github.com/login/oauth/authorize');
    assert.match(address.searchParams.get('redirect_uri') ?? '', /^http:\/\/127\.0\.0\.1:\d+/);
    await control.getByRole('button', { name: 'Cancel' }).click();
    await control.getByRole('button', { name: 'Sign in with GitHub' }).waitFor({ timeout: 20000 });
    assert.equal(await control.locator('.failure').count(), 0);
    await page.keyboard.press('Escape');
  },
);
