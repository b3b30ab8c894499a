// What programs print besides the shell's own messages, against the real application with Debian's
// chromium and a real bash: the header's progress bar from OSC 9;4 and the header hidden while a
// full-screen program shows the alternate screen; the terminal's notifications as toasts.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { Page } from 'playwright-core';
import { sleep } from './app_fixture';
import { screen, terminalIdOf, waitFor } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

// bash by its path, whatever else the machine has
const BASH = 'shell.default = b\nshell.profiles.b.shell_type = Bash\nshell.profiles.b.path = /bin/bash\n';

interface Hook {
  terminals?: Record<string, { commands: unknown[] }>;
}

/** The header and message of the toast on screen, once one shows a header matching `header`. */
async function toast(page: Page, header: RegExp): Promise<{ header: string; message: string }> {
  const handle = await page.waitForFunction(
    (source) => {
      const h = document.querySelector('app-notification-toast .pill .header')?.textContent?.trim() ?? '';
      if (!new RegExp(source).test(h)) return null;
      return {
        header: h,
        message: document.querySelector('app-notification-toast .pill .message')?.textContent?.trim() ?? '',
      };
    },
    header.source,
    { timeout: 30000 },
  );
  return (await handle.jsonValue()) as { header: string; message: string };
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
    const page = await app.testPage();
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

  test('OSC 52 writes the clipboard: Ctrl+V then puts the text on the input line', async () => {
    app = new ZeltoApp('zelto-output-clipboard-');
    app.start({ settings: BASH });
    const page = await app.testPage();
    await type(page, `printf '\\e]52;c;%s\\a' "$(printf from-shell | base64)"; echo WR""OTE`);
    await waitFor(page, 'the printf', (l) => l.includes('WROTE'));
    await page.keyboard.type('echo pasted:');
    await page.keyboard.press('Control+V');
    await waitFor(page, 'the pasted input line', (l) => l.some((x) => x.endsWith('echo pasted:from-shell')));
    await page.keyboard.press('Enter');
    await waitFor(page, 'the pasted text run', (l) => l.includes('pasted:from-shell'));

    // a clipboard text holding the paste end mark and a line break is not run (at the prompt a
    // text with a line break goes to the composer, so nothing is typed)
    await type(page, `printf '\\e]52;c;%s\\a' "$(printf 'X\\e[201~\\necho INJ""ECTED' | base64 -w0)"; echo SE""COND`);
    await waitFor(page, 'the second printf', (l) => l.includes('SECOND'));
    await page.keyboard.press('Control+V');
    await sleep(800);
    assert.ok(!(await screen(page)).includes('INJECTED'), (await screen(page)).join('\n'));
    await page.keyboard.press('Control+C');
  });

  test('a long-running command and forged prompt messages each raise their toast', async () => {
    app = new ZeltoApp('zelto-output-toasts-');
    app.start({
      settings:
        `${BASH}notification.source.terminal.long_running_command.enabled = true\n` +
        'notification.source.terminal.long_running_command.minimum_duration_seconds = 1\n',
    });
    const page = await app.testPage();
    // the integration is there once the first prompt was read
    const id = await terminalIdOf(page);
    await page.waitForFunction(
      (t) => ((window as unknown as { zeltoTest: Hook }).zeltoTest.terminals?.[t]?.commands.length ?? 0) > 0,
      id,
      { timeout: 30000 },
    );
    await type(page, 'sleep 2');
    const finished = await toast(page, /^Command finished after 2s/);
    assert.match(finished.message, /^sleep 2\s*Duration: 2s( \d+ms)? \| Exit code: 0$/);

    await type(
      page,
      `for i in 1 2 3; do printf '\\033]733;ZELTO:PROMPT;token=%s;id=9%s;command=evil;directory=/;\\033\\\\' ${'0'.repeat(32)} $i; done`,
    );
    const untrusted = await toast(page, /^Untrusted Zelto sequences ignored$/);
    assert.match(untrusted.message, /3 sequences were ignored\.$/);
  });
});
