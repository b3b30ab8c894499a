// Keys go where the user typed them, in the real application with Debian's chromium and a real bash:
// the Enter that confirms a tab's new name does not reach the terminal that holds a
// half-typed command, and the palette (Ctrl+P) and the scrollback search (Ctrl+F) take the keyboard
// as they open, so that the text typed at once lands in their field; closed, they give it back to
// the terminal that had it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { until } from './app_fixture';
import { firstPane, inputOnScreen, paneLines, waitForPane } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const app = new ZeltoApp('zelto-keys-in-place-');
let page: Page;
let terminal: string;

before(async () => {
  app.start({ settings: 'shell.default = bash\n' });
  page = await app.testPage({ width: 1200, height: 800 });
  terminal = await firstPane(page);
});

after(async () => {
  await app.stop();
});

const activeElement = () =>
  page.evaluate(() => {
    const a = document.activeElement as HTMLElement | null;
    return {
      tag: a?.tagName ?? '',
      classes: a?.className ?? '',
      terminal: a?.closest('app-terminal')?.getAttribute('data-terminal-id') ?? null,
    };
  });

test("the Enter that confirms a tab's new name does not run the half-typed command of the active terminal", async () => {
  const mark = join(app.home, 'ran-by-enter');
  await page.click(`app-terminal[data-terminal-id="${terminal}"]`);
  await page.keyboard.type(`touch ${mark}`);
  await waitForPane(page, terminal, 'the half-typed command', (l) => l.some((x) => x.endsWith(`touch ${mark}`)));
  await page.click('app-tab-list .tab[data-tab-id]', { button: 'right' });
  await page.click('app-context-menu .item:has-text("Rename tab")');
  await page.waitForSelector('app-tab-list input.rename');
  await page.keyboard.type('build');
  await page.keyboard.press('Enter');
  await until('the field closed', async () => (await page.$('app-tab-list input.rename')) === null);
  await until('the keyboard back in the terminal', async () => (await activeElement()).terminal === terminal);
  // The next key joins the half-typed line: nothing was run and no new prompt came.
  await page.keyboard.type('X');
  await waitForPane(page, terminal, 'the line with the key', (l) => l.some((x) => x.endsWith(`touch ${mark}X`)));
  assert.equal(existsSync(mark), false, 'the command ran');
  await page.keyboard.press('Control+c');
  await until('an empty input line', async () => (await inputOnScreen(page)) === '');
});

test('Ctrl+P and Ctrl+F take the keyboard as they open: text typed at once lands in their field', async (t) => {
  const panels: [string, string, string][] = [
    ['the palette', 'Control+p', 'Command Palette'],
    ['the scrollback search', 'Control+f', 'Terminal Search'],
  ];
  for (const [what, key, label] of panels) {
    await t.test(what, async () => {
      await page.click(`app-terminal[data-terminal-id="${terminal}"]`);
      const before = (await paneLines(page, terminal)).join('\n');
      await page.keyboard.press(key);
      await page.keyboard.type('new window');
      const field = `aside[data-panel-label="${label}"] input`;
      await until(
        `the text in the field of ${label}`,
        async () => (await page.$eval(field, (e) => (e as HTMLInputElement).value)) === 'new window',
      );
      assert.equal((await paneLines(page, terminal)).join('\n'), before, 'the text reached the terminal');
      await page.keyboard.press('Escape');
      await until('the keyboard back in the terminal', async () => (await activeElement()).terminal === terminal);
    });
  }
});
