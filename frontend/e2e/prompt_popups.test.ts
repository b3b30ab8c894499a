// The prompt's pop-ups against the real application with Debian's chromium and a real bash: the
// autocomplete list with its filter modes, the command history panel and the multiline composer.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { sleep } from './app_fixture';
import {
  clearPrompt,
  inputOnScreen,
  screen,
  terminalIdOf,
  typedAtPrompt,
  untilOnScreen,
  waitFor,
} from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const BASH = 'shell.default = b\nshell.profiles.b.shell_type = Bash\nshell.profiles.b.path = /bin/bash\n';

interface Hook {
  terminals?: Record<string, { commands: unknown[] }>;
  history?: { getRecentCommands(id: string, scope: string): Promise<{ command: string }[]> };
}

async function run(page: Page, command: string, printed: string): Promise<void> {
  await page.keyboard.type(`${command}; echo ${printed.slice(0, 2)}""${printed.slice(2)}`);
  await page.keyboard.press('Enter');
  await waitFor(page, printed, (l) => l.includes(printed));
}

async function clipboardFromShell(page: Page, printfText: string, done: string): Promise<void> {
  await run(page, `printf '\\e]52;c;%s\\a' "$(printf '${printfText}' | base64 -w0)"`, done);
}

const items = (page: Page, list: string) =>
  page.$$eval(`.${list} .${list === 'autocomplete-list' ? 'autocomplete' : 'history'}-item .label`, (els) =>
    els.map((e) => e.textContent ?? ''),
  );

/** The bottom of the cursor's row on screen. */
async function cursorRowBottom(page: Page): Promise<number> {
  return page.evaluate(() => {
    const t = (
      document.querySelector('app-terminal') as unknown as {
        zeltoTerminal: { rows: number; buffer: { active: { cursorY: number } } };
      }
    ).zeltoTerminal;
    const box = (document.querySelector('app-terminal .xterm-screen') as HTMLElement).getBoundingClientRect();
    return box.top + (box.height / t.rows) * (t.buffer.active.cursorY + 1);
  });
}

describe('prompt pop-ups in bash', () => {
  const app = new ZeltoApp('zelto-popups-');
  let page: Page;
  let id: string;

  before(async () => {
    const repo = join(app.home, 'repo');
    mkdirSync(repo);
    const git = (...args: string[]) =>
      execFileSync('git', ['-C', repo, ...args], {
        env: {
          ...process.env,
          GIT_AUTHOR_NAME: 't',
          GIT_AUTHOR_EMAIL: 't@e',
          GIT_COMMITTER_NAME: 't',
          GIT_COMMITTER_EMAIL: 't@e',
        },
      });
    git('init', '-q', '-b', 'main');
    git('commit', '-q', '--allow-empty', '-m', 'first');
    app.start({ settings: BASH });
    page = await app.testPage();
    id = await terminalIdOf(page);
    await page.waitForFunction(
      (t) => ((window as unknown as { zeltoTest: Hook }).zeltoTest.terminals?.[t]?.commands.length ?? 0) > 0,
      id,
      { timeout: 30000 },
    );
    await page.click('app-terminal');
    await run(page, 'cd ~/repo', 'IN_REPO');
    await page.keyboard.type('git checkout -b topic');
    await page.keyboard.press('Enter');
    await waitFor(page, 'the new branch', (l) => l.some((x) => x.includes("Switched to a new branch 'topic'")));
    await page.keyboard.type('git checkout main');
    await page.keyboard.press('Enter');
    await waitFor(page, 'back on main', (l) => l.some((x) => x.includes("Switched to branch 'main'")));
    await untilOnScreen(
      page,
      'both checkouts in the history',
      async () =>
        (
          await page.evaluate(
            (t) => (window as unknown as { zeltoTest: Hook }).zeltoTest.history!.getRecentCommands(t, 'global'),
            id,
          )
        ).filter((r) => r.command.startsWith('git checkout')).length === 2,
    );
  });
  after(async () => app.stop());

  test('typing shows the list below the cursor; Shift+Tab shows the context; Enter puts a pick on the line', async () => {
    await typedAtPrompt(page, 'git ch');
    await page.waitForSelector('.autocomplete-panel', { timeout: 10000 });
    const labels = await items(page, 'autocomplete-list');
    assert.equal(labels[0], 'git checkout main', labels.join(' | '));
    assert.ok(
      await page.$('.autocomplete-item[data-index="0"] .source-dot.history-local'),
      'the first item is local history',
    );
    assert.equal(await page.textContent('.mode-badge'), 'All');
    const top = await page.$eval('.autocomplete-panel', (e) => e.getBoundingClientRect().top);
    assert.ok(top >= (await cursorRowBottom(page)), 'the panel is below the cursor');

    await page.keyboard.press('Shift+Tab');
    await untilOnScreen(page, 'the context mode', async () => (await page.textContent('.mode-badge')) === 'Context');
    const context = await items(page, 'autocomplete-list');
    assert.ok(context.includes('checkout'), context.join(' | '));
    assert.ok(!context.some((l) => l.startsWith('git checkout')), context.join(' | '));
    assert.ok(await page.$('.mode-badge.mode-context'));

    const index = context.indexOf('checkout');
    for (let i = 0; i <= index; i++) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await untilOnScreen(
      page,
      'the picked text on the line',
      async () => (await inputOnScreen(page)) === 'git checkout',
    );
    await page.waitForSelector('.autocomplete-panel', { state: 'detached', timeout: 5000 });
    await sleep(500);
    assert.equal(await inputOnScreen(page), 'git checkout', 'nothing ran');
    // back to the first mode for the next tests
    await clearPrompt(page);
  });

  test('an arrow key at a hidden panel keeps it hidden until the next typed character', async () => {
    await page.evaluate(() => localStorage.setItem('terminal.autocomplete.filterMode', 'all'));
    await typedAtPrompt(page, 'git ch');
    await page.waitForSelector('.autocomplete-panel', { timeout: 10000 });
    await page.keyboard.press('Escape');
    await page.waitForSelector('.autocomplete-panel', { state: 'detached', timeout: 5000 });
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowRight');
    await sleep(800);
    assert.equal(await page.$('.autocomplete-panel'), null);
    await page.keyboard.type('e');
    await page.waitForSelector('.autocomplete-panel', { timeout: 10000 });
    await clearPrompt(page);
  });

  test('ArrowUp at a one-row prompt opens the history, newest at the bottom; Enter puts it on the line', async () => {
    await page.waitForSelector('.autocomplete-panel', { state: 'detached', timeout: 5000 });
    await page.keyboard.press('ArrowUp');
    await page.waitForSelector('.history-panel', { timeout: 10000 });
    const shown = await items(page, 'history-list');
    assert.equal(shown[shown.length - 1], 'git checkout main', shown.join(' | '));
    assert.ok(shown.includes('git checkout -b topic'));
    assert.equal(await page.textContent('.scope-badge'), 'Global');
    await page.keyboard.press('Shift+Tab');
    await untilOnScreen(
      page,
      'the directory scope',
      async () => (await page.textContent('.scope-badge')) === 'Directory',
    );
    assert.ok(await page.$('.scope-badge.scope-cwd'));
    const inRepo = await items(page, 'history-list');
    assert.equal(inRepo[inRepo.length - 1], 'git checkout main');
    assert.ok(!inRepo.some((c) => c.startsWith('cd ~/repo')), inRepo.join(' | '));
    await page.keyboard.press('Enter');
    await untilOnScreen(
      page,
      'the command on the line',
      async () => (await inputOnScreen(page)) === 'git checkout main',
    );
    await page.waitForSelector('.history-panel', { state: 'detached', timeout: 5000 });
    await sleep(500);
    assert.ok(!(await screen(page)).some((l) => l.includes("Already on 'main'")), 'nothing ran');
    await clearPrompt(page);
    await page.evaluate(() => localStorage.setItem('terminal.history.scope', 'global'));
  });

  test('Shift+Enter opens the composer split at the cursor; Ctrl+Enter inserts without running', async () => {
    await typedAtPrompt(page, 'abcd');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await sleep(200);
    await page.keyboard.press('Shift+Enter');
    await page.waitForSelector('.composer-panel .composer-editor', { timeout: 10000 });
    await untilOnScreen(page, 'the caret in the composer', async () =>
      page.$eval('.composer-editor', (e) => document.activeElement === e),
    );
    const editor = await page.$eval('.composer-editor', (e) => {
      const t = e as HTMLTextAreaElement;
      return { value: t.value, caret: t.selectionStart, spell: t.spellcheck, wrap: t.getAttribute('wrap') };
    });
    assert.deepEqual(editor, { value: 'ab\ncd', caret: 3, spell: false, wrap: 'off' });
    assert.match(
      (await page.textContent('.composer-hints')) ?? '',
      /Multiline Input.*Run Enter.*Newline Shift\+Enter.*Insert Ctrl\+Enter.*Cancel Esc/s,
    );
    await page.keyboard.type('x');
    await page.keyboard.press('Control+Enter');
    await page.waitForSelector('.composer-panel', { state: 'detached', timeout: 5000 });
    await untilOnScreen(page, 'the text on the line', async () =>
      (await inputOnScreen(page)).replace(/\s+/g, ' ').includes('ab xcd'),
    );
    await sleep(500);
    assert.ok(!(await screen(page)).some((l) => l.includes('command not found')), 'nothing ran');
    await clearPrompt(page);
  });

  test('pasting lines opens the composer; a continued line run from it prints one result', async () => {
    await clipboardFromShell(page, 'echo one\\necho two\\n', 'CLIP_TWO');
    await page.keyboard.press('Control+v');
    await page.waitForSelector('.composer-editor', { timeout: 10000 });
    assert.equal(await page.$eval('.composer-editor', (e) => (e as HTMLTextAreaElement).value), 'echo one\necho two\n');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.composer-panel', { state: 'detached', timeout: 5000 });
    assert.equal(await inputOnScreen(page), '');

    await clipboardFromShell(page, 'echo a \\\\\\nb', 'CLIP_ONE');
    await page.keyboard.press('Control+v');
    await page.waitForSelector('.composer-editor', { timeout: 10000 });
    assert.equal(await page.$eval('.composer-editor', (e) => (e as HTMLTextAreaElement).value), 'echo a \\\nb');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await waitFor(page, 'one command printing a b', (l) => l.includes('a b'));
    const lines = await screen(page);
    assert.ok(!lines.some((l) => l.includes('b: command not found')), lines.join('\n'));
  });
});
