// What programs print besides the shell's own messages, against the real application with Debian's
// chromium and a real bash: the header's progress bar from OSC 9;4 and the header hidden while a
// full-screen program shows the alternate screen.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { Page } from 'playwright-core';
import { waitFor } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

// bash by its path, whatever else the machine has
const BASH = 'shell.default = b\nshell.profiles.b.shell_type = Bash\nshell.profiles.b.path = /bin/bash\n';

async function openWindow(app: ZeltoApp): Promise<Page> {
  const page = await (await app.browser()).newPage();
  await page.goto(await app.windowUrl());
  await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
  return page;
}

async function type(page: Page, text: string): Promise<void> {
  await page.click('app-terminal');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

describe('program sequences in a real terminal', () => {
  let app: ZeltoApp | null = null;
  afterEach(async () => {
    await app?.stop();
    app = null;
  });

  test('OSC 9;4 shows the progress bar; the alternate screen hides the header and leaving it shows it again', async () => {
    app = new ZeltoApp('zelto-output-');
    app.start({ settings: BASH });
    const page = await openWindow(app);
    await type(page, `printf '\\e]9;4;1;40\\e\\\\'; echo PRO""GRESS`);
    await waitFor(page, 'the printf', (l) => l.includes('PROGRESS'));
    const bar = await page.waitForSelector('app-terminal-header .progress[data-state="default"]', { timeout: 15000 });
    assert.equal(await bar.getAttribute('aria-valuenow'), '40');
    assert.equal(await page.$eval('app-terminal-header .progress .bar', (e) => (e as HTMLElement).style.width), '40%');

    await type(page, `printf '\\e[?1049h'`);
    await page.waitForSelector('app-terminal-header', { state: 'detached', timeout: 15000 });
    await type(page, `printf '\\e[?1049l'; echo BA""CK`);
    await page.waitForSelector('app-terminal-header', { state: 'attached', timeout: 15000 });
    await waitFor(page, 'the normal screen', (l) => l.includes('BACK'));

    await type(page, `printf '\\e]9;4;0\\e\\\\'`);
    await page.waitForSelector('app-terminal-header .progress', { state: 'detached', timeout: 15000 });
  });
});
