// Key bindings and command-line actions in the real application with a real bash: keys that no
// action takes (Home without a line editor, Ctrl+C without a selection) reach the shell, a binding
// of an unknown action is reported while the defaults are not, and a second start's refused
// `--set` becomes the "Command line" warning.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { sleep } from './app_fixture';
import { ZeltoApp } from './zelto_app';

interface Hook {
  notifications: { header: string; body?: string; type?: string }[];
  config: Record<string, unknown> | null;
}

const hook = (page: Page): Promise<Hook> =>
  page.evaluate(() => JSON.parse(JSON.stringify((window as unknown as { zeltoTest: Hook }).zeltoTest)) as Hook);

type Lines = { buffer: { active: { length: number; getLine(i: number): { translateToString(trim: boolean): string } } } };

async function screen(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const t = (document.querySelector('app-terminal-pane') as unknown as { zeltoTerminal: Lines }).zeltoTerminal;
    const b = t.buffer.active;
    const out: string[] = [];
    for (let i = 0; i < b.length; i++) out.push(b.getLine(i)!.translateToString(true));
    return out.filter((l) => l.length > 0);
  });
}

async function until<T>(what: string, probe: () => Promise<T | undefined>, ms = 20000): Promise<T> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await probe().catch(() => undefined);
    if (v !== undefined) return v;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

const SETTINGS = 'shell.default = b\nshell.profiles.b.shell_type = Bash\nshell.profiles.b.path = /bin/bash\n' +
  'shell.profiles.b.args = [--norc,--noprofile]\nshell.profiles.b.enable_shell_integration = false\n';

describe('key bindings in a window', () => {
  const app = new ZeltoApp('zelto-actions-keys-');
  let page: Page;

  before(async () => {
    app.start({ settings: SETTINGS, env: { PS1: 'PROMPT$ ' } });
    const url = new URL(await app.windowUrl());
    url.search = 'zelto-test-hooks';
    page = await (await app.browser()).newPage();
    await page.goto(url.toString());
    await page.waitForSelector('.terminal[data-state="live"]', { timeout: 30000 });
    await page.click('app-terminal-pane');
    await until('the first prompt', async () => ((await screen(page)).some((l) => l.includes('$')) ? true : undefined));
  });

  after(() => app.stop());

  test('Home reaches bash and Ctrl+C interrupts a running program', async () => {
    await page.keyboard.type('echo abc');
    await page.keyboard.press('Home');
    await page.keyboard.type('X');
    await page.keyboard.press('Enter');
    await until('bash running Xecho', async () =>
      ((await screen(page)).some((l) => l.includes('Xecho: command not found')) ? true : undefined));
    await page.keyboard.type('sleep 100; echo slept\n');
    await sleep(300);
    await page.keyboard.press('Control+c');
    await page.keyboard.type('echo back""again\n');
    const lines = await until('the prompt after the interrupt', async () => {
      const l = await screen(page);
      return l.some((x) => x === 'backagain') ? l : undefined;
    });
    assert.ok(!lines.includes('slept'));
  });

  test('the defaults give no key-binding warning; an unknown action does', async () => {
    const before = await hook(page);
    assert.ok(before.notifications.every((n) => !(n.body ?? '').includes('Unknown action')));
    writeFileSync(join(app.dataDir, 'zelto.config'), `${SETTINGS}keybind = Ctrl+Alt+J=nope\n`);
    const shown = await until('the key-binding warning', async () =>
      (await hook(page)).notifications.find((n) => n.header === 'Config warnings'));
    assert.equal(shown.type, 'warning');
    assert.ok((shown.body ?? '').split('\n').includes('- Unknown action "nope" in keybind = Ctrl+Alt+J=nope'), shown.body);
  });

  test('a second start with --set is a "Command line" warning in the window', async () => {
    const exe = process.env['ZELTO_EXE']!;
    const env = {
      HOME: app.home, PATH: '/usr/bin:/bin', ZELTO_WINDOW_BACKEND: 'browser', ZELTO_BROWSER_URLS: app.urlsFile,
      XDG_RUNTIME_DIR: join(app.home, 'run'), XDG_CONFIG_HOME: join(app.home, 'config'),
      XDG_STATE_HOME: join(app.home, 'state'), XDG_DATA_HOME: join(app.home, 'data'),
    };
    await new Promise<void>((resolve) => execFile(exe, ['--set', 'x=1'], { env, timeout: 15000 }, () => resolve()));
    const shown = await until('the command-line notice', async () =>
      (await hook(page)).notifications.find((n) => n.header === 'Command line'));
    assert.equal(shown.type, 'warning');
    assert.ok((shown.body ?? '').length > 0);
  });
});
