// Editing the input line at the prompt, against the real application with Debian's chromium and a
// real bash and zsh: line-editor keys (natively replaced in bash, emulated in zsh), typing over a
// mouse selection, paste rules, and keys that go on to a running program.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { sleep } from './app_fixture';
import {
  bufferLines,
  inputOnScreen,
  screen,
  terminalIdOf,
  typedAtPrompt,
  untilOnScreen,
  waitFor,
} from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const BASH = 'shell.default = b\nshell.profiles.b.shell_type = Bash\nshell.profiles.b.path = /bin/bash\n';
const ZSH =
  'shell.default = z\nshell.profiles.z.shell_type = ZSH\nshell.profiles.z.path = /usr/bin/zsh\n' +
  'shell.profiles.z.args = [-l,-i]\n';

type Lines = {
  buffer: {
    active: { length: number; viewportY: number; getLine(i: number): { translateToString(trim: boolean): string } };
  };
};
interface Hook {
  terminals?: Record<string, { commands: unknown[] }>;
}

async function cellPoint(page: Page, bufferLine: number, column: number): Promise<{ x: number; y: number }> {
  return page.evaluate(
    ([line, col]) => {
      const t = (
        document.querySelector('app-terminal') as unknown as { zeltoTerminal: Lines & { cols: number; rows: number } }
      ).zeltoTerminal;
      const box = (document.querySelector('app-terminal .xterm-screen') as HTMLElement).getBoundingClientRect();
      const w = box.width / t.cols;
      const h = box.height / t.rows;
      return { x: box.left + w * (col! + 0.5), y: box.top + h * (line! - t.buffer.active.viewportY + 0.5) };
    },
    [bufferLine, column],
  );
}

/** Double-clicks the word at `column` of the last buffer line that reads `text`. */
async function selectWordOn(page: Page, text: string, column: number): Promise<void> {
  const lines = await bufferLines(page);
  const line = lines.lastIndexOf(text);
  assert.ok(line >= 0, `no line reads ${text}`);
  const at = await cellPoint(page, line, column);
  await page.mouse.dblclick(at.x, at.y);
}

async function openWindow(app: ZeltoApp): Promise<Page> {
  const page = await app.testPage();
  // the integration is there once the first prompt was read
  const id = await terminalIdOf(page);
  await page.waitForFunction(
    (t) => ((window as unknown as { zeltoTest: Hook }).zeltoTest.terminals?.[t]?.commands.length ?? 0) > 0,
    id,
    { timeout: 30000 },
  );
  await page.click('app-terminal');
  return page;
}

/** Runs a command and waits for the line it prints (written split, so the echo does not count). */
async function run(page: Page, command: string, printed: string): Promise<void> {
  await page.keyboard.type(`${command}; echo ${printed.slice(0, 2)}""${printed.slice(2)}`);
  await page.keyboard.press('Enter');
  await waitFor(page, printed, (l) => l.includes(printed));
}

/** Puts a text on the clipboard through the shell (OSC 52), given as printf format text. */
async function clipboardFromShell(page: Page, printfText: string, done: string): Promise<void> {
  await run(page, `printf '\\e]52;c;%s\\a' "$(printf '${printfText}' | base64 -w0)"`, done);
}

describe('the input line in bash', () => {
  const app = new ZeltoApp('zelto-input-bash-');
  let page: Page;

  before(async () => {
    mkdirSync(join(app.home, 'repo'));
    execFileSync('git', ['init', '-q', join(app.home, 'repo')]);
    // a user's session names a UTF-8 locale, so readline counts characters, not bytes
    app.start({ settings: BASH, env: { LANG: 'C.UTF-8' } });
    page = await openWindow(app);
    await run(page, 'cd ~/repo', 'IN_REPO');
  });
  after(async () => app.stop());

  test('Home and Ctrl+Y clear the typed command, so Enter runs nothing', async () => {
    await typedAtPrompt(page, 'git status');
    await page.keyboard.press('Home');
    await page.keyboard.press('Control+y');
    await untilOnScreen(page, 'the cleared input', async () => (await inputOnScreen(page)) === '');
    await page.keyboard.press('Enter');
    await run(page, 'true', 'AFTER_CLEAR');
    assert.ok(!(await screen(page)).some((l) => l.startsWith('On branch')), (await screen(page)).join('\n'));
  });

  test('a character typed over the word selected with the mouse replaces it', async () => {
    await typedAtPrompt(page, 'git status');
    await selectWordOn(page, 'git status', 6);
    await page.keyboard.type('x');
    await untilOnScreen(page, 'the replaced input', async () => (await inputOnScreen(page)) === 'git x');
    await page.keyboard.press('Enter');
    await waitFor(page, "git's answer", (l) => l.some((x) => x.includes("'x' is not a git command")));

    // Backspace deletes the selected word
    await typedAtPrompt(page, 'echo keep drop');
    await selectWordOn(page, 'echo keep drop', 11);
    await page.keyboard.press('Backspace');
    await untilOnScreen(page, 'the input without the word', async () => (await inputOnScreen(page)) === 'echo keep');
    await page.keyboard.press('Enter');
    await waitFor(page, 'the shortened command run', (l) => l.includes('keep'));
  });

  test('a pasted continued line replaces the selection joined; plain lines at an empty prompt type nothing', async () => {
    await clipboardFromShell(page, 'echo a \\\\\\nb', 'CLIP_ONE');
    await typedAtPrompt(page, 'x');
    await selectWordOn(page, 'x', 0);
    await page.keyboard.press('Control+v');
    await untilOnScreen(page, 'the joined input', async () => (await inputOnScreen(page)) === 'echo a b');
    await page.keyboard.press('Enter');
    await waitFor(page, 'the joined command run', (l) => l.includes('a b'));

    await clipboardFromShell(page, 'echo one\\necho two\\n', 'CLIP_TWO');
    await page.keyboard.press('Control+v');
    await sleep(800);
    assert.equal(await inputOnScreen(page), '');
    // they went to the composer, which is closed again
    await page.waitForSelector('.composer-editor', { timeout: 10000 });
    await page.keyboard.press('Escape');
    await page.waitForSelector('.composer-panel', { state: 'detached', timeout: 5000 });
    await run(page, 'true', 'AFTER_PASTE');
    const lines = await screen(page);
    assert.ok(!lines.includes('one') && !lines.includes('two'), lines.join('\n'));
  });

  test('on a line with double-width characters, selections, moves, word deletes and clearing land on their cells', async () => {
    const prompts = (l: string[]) => l.filter((x) => /^\^\^#\d+$/.test(x)).length;
    const runAndSee = async (printed: string) => {
      const before = prompts(await screen(page));
      await page.keyboard.press('Enter');
      await waitFor(page, `the edited command's "${printed}"`, (l) => l.includes(printed) && prompts(l) > before);
    };
    // 日本語 takes cells 5 to 10 of the line
    await typedAtPrompt(page, 'echo 日本語 ab');
    await selectWordOn(page, 'echo 日本語 ab', 7);
    await page.keyboard.press('Backspace');
    await untilOnScreen(
      page,
      'the input without the wide word',
      async () => (await inputOnScreen(page)) === 'echo  ab',
    );
    await runAndSee('ab');

    await typedAtPrompt(page, 'echo 日本語 ab');
    await page.keyboard.press('Home');
    await page.keyboard.press('Control+ArrowRight');
    await page.keyboard.press('Control+ArrowRight');
    await page.keyboard.type('X');
    await untilOnScreen(page, 'X after the wide word', async () => (await inputOnScreen(page)) === 'echo 日本語X ab');
    await page.keyboard.press('Control+ArrowLeft');
    await page.keyboard.type('Y');
    await untilOnScreen(page, 'Y before the wide word', async () => (await inputOnScreen(page)) === 'echo Y日本語X ab');
    await runAndSee('Y日本語X ab');

    // the word delete leaves the blank before the cursor, which the clearing takes too
    await typedAtPrompt(page, 'echo 日本語 cd');
    await page.keyboard.press('Control+Alt+ArrowLeft');
    await untilOnScreen(page, 'the last word deleted', async () => (await inputOnScreen(page)) === 'echo 日本語');
    await page.keyboard.press('Control+y');
    await untilOnScreen(page, 'the cleared input', async () => (await inputOnScreen(page)) === '');
  });

  test('the middle button pastes what was last selected with the pointer, not the clipboard', async () => {
    await clipboardFromShell(page, 'fromclipboard', 'CLIP_MIDDLE');
    await run(page, 'echo selected""bypointer', 'selectedbypointer');
    await selectWordOn(page, 'selectedbypointer', 3);
    const at = await cellPoint(page, (await bufferLines(page)).length - 1, 10);
    await page.mouse.click(at.x, at.y, { button: 'middle' });
    await untilOnScreen(
      page,
      'the selection pasted at the prompt',
      async () => (await inputOnScreen(page)) === 'selectedbypointer',
    );
    await page.keyboard.press('Control+y');
    await untilOnScreen(page, 'the cleared input', async () => (await inputOnScreen(page)) === '');
  });

  test('while cat -v runs, Home and Ctrl+A reach it', async () => {
    await page.keyboard.type('cat -v');
    await page.keyboard.press('Enter');
    await sleep(500);
    await page.keyboard.press('Home');
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Enter');
    await waitFor(page, 'cat echoing the keys', (l) => l.includes('^[[H^A'));
    await page.keyboard.press('Control+c');
  });
});

describe('the input line in zsh', () => {
  const app = new ZeltoApp('zelto-input-zsh-');
  let page: Page;

  before(async () => {
    app.start({ settings: ZSH });
    page = await openWindow(app);
  });
  after(async () => app.stop());

  test('Ctrl+Left then Ctrl+Alt+Right delete the word after the cursor by emulated keys', async () => {
    await typedAtPrompt(page, 'git status');
    await page.keyboard.press('Control+ArrowLeft');
    await page.keyboard.press('Control+Alt+ArrowRight');
    await untilOnScreen(page, 'the shortened input', async () => (await inputOnScreen(page)) === 'git');
    await page.keyboard.press('Enter');
    await waitFor(page, "git's usage text", (l) => l.some((x) => x.startsWith('usage: git')));
  });

  test('a clipboard text with a paste end mark, put on a selected input part, runs nothing', async () => {
    await clipboardFromShell(page, 'echo ok\\e[201~\\ntouch $HOME/pwned\\n', 'CLIP_EVIL');
    await typedAtPrompt(page, 'x');
    await selectWordOn(page, 'x', 0);
    await page.keyboard.press('Control+v');
    await untilOnScreen(page, 'the pasted lines in the input', async () =>
      (await inputOnScreen(page)).includes('touch'),
    );
    await sleep(800);
    assert.equal(existsSync(join(app.home, 'pwned')), false);
    await page.keyboard.press('Control+c');
  });
});

describe('a terminal without shell integration', () => {
  const app = new ZeltoApp('zelto-input-plain-');
  let page: Page;

  before(async () => {
    app.start({ settings: `${BASH}shell.profiles.b.enable_shell_integration = false\n` });
    page = await app.testPage();
    await page.click('app-terminal');
    await waitFor(page, 'the prompt', (l) => l.some((x) => x.includes('$') || x.includes('#')));
  });
  after(async () => app.stop());

  test('pasted lines open the composer instead of running', async () => {
    await clipboardFromShell(page, 'echo one\\necho two\\n', 'CLIP_PLAIN');
    await page.keyboard.press('Control+v');
    await page.waitForSelector('.composer-editor', { timeout: 10000 });
    assert.equal(await page.$eval('.composer-editor', (e) => (e as HTMLTextAreaElement).value), 'echo one\necho two\n');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.composer-panel', { state: 'detached', timeout: 5000 });
    await run(page, 'true', 'AFTER_PLAIN');
    const lines = await screen(page);
    assert.ok(!lines.includes('one') && !lines.includes('two'), lines.join('\n'));
  });
});
