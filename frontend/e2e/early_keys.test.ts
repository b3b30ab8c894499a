// Keys typed from the first moment of a start, in the real application with Debian's chromium and a
// real shell: the page has just begun, no terminal yet, and then a terminal whose shell is still
// being started. Every key arrives, in order, once the shell takes input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { sleep } from './app_fixture';
import { screen, waitFor } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const app = new ZeltoApp('zelto-early-keys-');

before(() => {
  app.start({ settings: 'shell.default = bash\n' });
});

after(async () => {
  await app.stop();
});

test('a command typed while the window starts arrives whole and runs', async () => {
  const url = new URL(await app.windowUrl());
  url.search = 'zelto-test-hooks';
  const page = await (await app.browser()).newPage();
  await page.goto(url.toString(), { waitUntil: 'commit' });
  // As fast as a quick typist, from the moment the page has its body (its head's scripts have run),
  // long before the application's script and its terminal.
  await page.waitForFunction(() => document.body !== null, undefined, { polling: 5 });
  const word = 'abcdefghijklmnopqrstuvwxyz0123456789';
  let liveAtFirstKey: boolean | undefined;
  for (const ch of `echo early-${word}-""done`) {
    await page.keyboard.type(ch);
    liveAtFirstKey ??= await page.evaluate(() => document.querySelector('app-terminal[data-state="live"]') !== null);
    await sleep(15);
  }
  await page.keyboard.press('Enter');
  // The first keys came before the terminal took input.
  assert.equal(liveAtFirstKey, false);
  const lines = await waitFor(page, "the command's output", (l) => l.includes(`early-${word}-done`), 30000);
  assert.ok(!lines.some((l) => /command not found/.test(l)), JSON.stringify(lines));
  assert.equal((await screen(page)).filter((l) => l.includes(`echo early-${word}-""done`)).length, 1);
});
