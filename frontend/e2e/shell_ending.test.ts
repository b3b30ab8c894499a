// Shells end as a terminal ends them: hung up, given a moment, then killed. A real bash that set its
// own HISTFILE and ran three commands leaves them in that file when its pane closes, when its window
// closes and when the application quits; a program that ignores the hang-up is still ended.
import { test, before, after } from 'node:test';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { until } from './app_fixture';
import { panes, typeInto, waitForPane } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const app = new ZeltoApp('zelto-shell-ending-');
const VIEWPORT = { width: 1200, height: 800 };
let page: Page;

/** Sets the shell's HISTFILE and runs three commands in the pane; gives the file's path. */
async function threeCommands(p: Page, id: string, name: string): Promise<string> {
  const file = join(app.home, `history-${name}`);
  await waitForPane(p, id, 'a prompt', (l) => l.length > 0);
  await typeInto(p, id, `HISTFILE=${file}\n`);
  for (const word of ['one', 'two', 'three']) {
    await typeInto(p, id, `echo ${name}-${word}\n`);
    await waitForPane(p, id, `the ${word}`, (l) => l.some((x) => x.trim() === `${name}-${word}`), 10000);
  }
  return file;
}

const written = (file: string, name: string) =>
  until(
    `the history in ${file}`,
    async () => {
      const lines = existsSync(file) ? readFileSync(file, 'utf8').split('\n') : [];
      return ['one', 'two', 'three'].every((w) => lines.includes(`echo ${name}-${w}`)) && lines;
    },
    10000,
  );

/** Processes whose command line is exactly `words`. */
function running(words: string[]): number[] {
  const want = `${words.join('\0')}\0`;
  return readdirSync('/proc')
    .filter((d) => /^\d+$/.test(d))
    .flatMap((d) => {
      try {
        return readFileSync(`/proc/${d}/cmdline`, 'utf8') === want ? [Number(d)] : [];
      } catch {
        return [];
      }
    });
}

before(async () => {
  app.start({ settings: 'shell.default = bash\n' });
  page = await app.testPage(VIEWPORT);
});

after(async () => {
  await app.stop();
});

test('a closed pane: bash writes its history, and a program that ignores the hang-up is ended', async () => {
  const [first] = await panes(page);
  await page.click(`app-terminal[data-terminal-id="${first!.id}"]`);
  await page.keyboard.press('Alt+Shift+ArrowRight');
  const id = await until('the second pane', async () =>
    (await panes(page)).map((x) => x.id).find((x) => x !== first!.id),
  );
  await page.waitForSelector(`app-terminal[data-terminal-id="${id}"][data-state="live"]`, { timeout: 30000 });
  const file = await threeCommands(page, id, 'pane');
  const stubborn = ['sleep', '4242'];
  await typeInto(page, id, `(trap '' HUP; exec ${stubborn.join(' ')}) &\n`);
  await until('the program that ignores the hang-up', async () => running(stubborn).length > 0);
  await page.keyboard.press('Control+w');
  await written(file, 'pane');
  await until('the program ended', async () => running(stubborn).length === 0, 10000);
});

test('a closed window: bash writes its history', async () => {
  await page.keyboard.press('Control+n');
  const second = await app.testPage(VIEWPORT, (l) => l !== 'main');
  const [pane] = await panes(second);
  const file = await threeCommands(second, pane!.id, 'window');
  await second.keyboard.press('Control+Shift+Alt+W');
  await written(file, 'window');
});

test('the quit: bash writes its history before the application is gone', async () => {
  const [pane] = await panes(page);
  const file = await threeCommands(page, pane!.id, 'quit');
  await page.keyboard.press('Control+q');
  await until('the application gone', async () => app.pid === undefined, 20000);
  await written(file, 'quit');
});
