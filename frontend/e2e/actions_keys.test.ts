// Key bindings and command-line actions in the real application with a real bash: keys that no
// action takes (Home without a line editor, Ctrl+C without a selection) reach the shell, a second
// start's `action run send_text:...` types into the window's terminal, a selection is copied with
// Ctrl+C and pasted with Ctrl+V through the window's clipboard, a user binding of clear_buffer
// replaces the default one, only bindings marked `always` act while a full-screen program runs,
// a binding of an unknown action is reported while the defaults are not,
// and a second start's refused `--set` becomes the "Command line" warning.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { sleep } from './app_fixture';
import { screen } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

interface Hook {
  notifications: { header: string; body?: string; type?: string }[];
  config: Record<string, unknown> | null;
}

const hook = (page: Page): Promise<Hook> =>
  page.evaluate(() => JSON.parse(JSON.stringify((window as unknown as { zeltoTest: Hook }).zeltoTest)) as Hook);

async function until<T>(what: string, probe: () => Promise<T | undefined>, ms = 20000): Promise<T> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await probe().catch(() => undefined);
    if (v !== undefined) return v;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The executable started a second time in the application's environment; it hands its command
// line to the running one and ends.
function secondStart(app: ZeltoApp, args: string[]): Promise<void> {
  const env = {
    HOME: app.home,
    PATH: '/usr/bin:/bin',
    ZELTO_WINDOW_BACKEND: 'browser',
    ZELTO_BROWSER_URLS: app.urlsFile,
    XDG_RUNTIME_DIR: join(app.home, 'run'),
    XDG_CONFIG_HOME: join(app.home, 'config'),
    XDG_STATE_HOME: join(app.home, 'state'),
    XDG_DATA_HOME: join(app.home, 'data'),
  };
  return new Promise<void>((resolve) =>
    execFile(process.env['ZELTO_EXE']!, args, { env, timeout: 15000 }, () => resolve()),
  );
}

// The middle of a cell of the terminal's viewport, in page pixels.
async function cellPoint(page: Page, bufferLine: number, column: number): Promise<{ x: number; y: number }> {
  return page.evaluate(
    ([line, col]) => {
      const pane = document.querySelector('app-terminal') as unknown as {
        zeltoTerminal: { cols: number; rows: number; buffer: { active: { viewportY: number } } };
      };
      const t = pane.zeltoTerminal;
      const box = (document.querySelector('app-terminal .xterm-screen') as HTMLElement).getBoundingClientRect();
      const w = box.width / t.cols;
      const h = box.height / t.rows;
      return { x: box.left + w * (col! + 0.5), y: box.top + h * (line! - t.buffer.active.viewportY + 0.5) };
    },
    [bufferLine, column],
  );
}

type Lines = {
  buffer: { active: { length: number; getLine(i: number): { translateToString(trim: boolean): string } } };
};

async function bufferLines(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const t = (document.querySelector('app-terminal') as unknown as { zeltoTerminal: Lines }).zeltoTerminal;
    const b = t.buffer.active;
    const out: string[] = [];
    for (let i = 0; i < b.length; i++) out.push(b.getLine(i)!.translateToString(true));
    return out;
  });
}

const SETTINGS =
  'shell.default = b\nshell.profiles.b.shell_type = Bash\nshell.profiles.b.path = /bin/bash\n' +
  'shell.profiles.b.args = [--norc,--noprofile]\nshell.profiles.b.enable_shell_integration = false\n';

describe('key bindings in a window', () => {
  const app = new ZeltoApp('zelto-actions-keys-');
  let page: Page;

  before(async () => {
    app.start({ settings: SETTINGS, env: { PS1: 'PROMPT$ ' } });
    page = await app.testPage();
    await page.click('app-terminal');
    await until('the first prompt', async () => ((await screen(page)).some((l) => l.includes('$')) ? true : undefined));
  });

  after(() => app.stop());

  test('Home reaches bash and Ctrl+C interrupts a running program', async () => {
    await page.keyboard.type('echo abc');
    await page.keyboard.press('Home');
    await page.keyboard.type('X');
    await page.keyboard.press('Enter');
    await until('bash running Xecho', async () =>
      (await screen(page)).some((l) => l.includes('Xecho: command not found')) ? true : undefined,
    );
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

  test('send_text from a second start types into the terminal', async () => {
    // The name must be a row of the action table; the argument comes after it.
    await secondStart(app, ['action', 'run', 'send_text', 'echo hi\\r']);
    await until('the output of the sent text', async () => ((await screen(page)).includes('hi') ? true : undefined));
  });

  test('from a shell of the window, action run is answered from the published runnable actions', async () => {
    // The command asks the window through the host; send_text is dispatched only when the window
    // has told the native side that it can run it.
    await page.keyboard.type(`'${process.env['ZELTO_EXE']!}' action run send_text 'echo in""side\\r'\n`);
    const lines = await until('the answer and the sent text run', async () => {
      const l = await screen(page);
      return l.includes('inside') ? l : undefined;
    });
    assert.ok(lines.includes('dispatched: send_text'), JSON.stringify(lines.slice(-6)));
  });

  test('a selection is copied with Ctrl+C and pasted with Ctrl+V at the prompt', async () => {
    await page.keyboard.type('echo sel""ected\n');
    const line = await until('the word to select', async () => {
      const i = (await bufferLines(page)).indexOf('selected');
      return i >= 0 ? i : undefined;
    });
    const at = await cellPoint(page, line, 3);
    await page.mouse.dblclick(at.x, at.y);
    const selected = await page.evaluate(() =>
      (
        document.querySelector('app-terminal') as unknown as { zeltoTerminal: { getSelection(): string } }
      ).zeltoTerminal.getSelection(),
    );
    assert.equal(selected, 'selected');
    await page.keyboard.press('Control+c');
    await page.keyboard.type('echo X');
    await page.keyboard.press('Control+v');
    // The clipboard is read asynchronously: Enter waits for the pasted word on the prompt line.
    await until('the pasted word at the prompt', async () =>
      (await screen(page)).at(-1) === 'PROMPT$ echo Xselected' ? true : undefined,
    );
    await page.keyboard.press('Enter');
    await until('the pasted word run', async () => ((await screen(page)).includes('Xselected') ? true : undefined));
    // A single click drops the selection, so Ctrl+C reaches the shell again.
    const prompt = await cellPoint(page, (await bufferLines(page)).length - 1, 0);
    await page.mouse.click(prompt.x, prompt.y);
  });

  test('a user binding of clear_buffer replaces the default one', async () => {
    writeFileSync(join(app.dataDir, 'zelto.config'), `${SETTINGS}keybind = Ctrl+Alt+L=clear_buffer\n`);
    await until('the binding loaded', async () =>
      JSON.stringify((await hook(page)).config).includes('Ctrl+Alt+L=clear_buffer') ? true : undefined,
    );
    await page.keyboard.type('echo line""mark\n');
    await until('the marked line', async () => ((await screen(page)).includes('linemark') ? true : undefined));
    await page.keyboard.press('Control+Alt+KeyC');
    await page.keyboard.type('echo after""c\n');
    const afterC = await until('the line after Ctrl+Alt+C', async () => {
      const l = await screen(page);
      return l.includes('afterc') ? l : undefined;
    });
    assert.ok(afterC.includes('linemark'), 'Ctrl+Alt+C cleared the buffer');
    // While cat reads, a key that reached the shell would be echoed as ^[^L.
    await page.keyboard.type('cat -v\n');
    await sleep(300);
    await page.keyboard.press('Control+Alt+KeyL');
    const cleared = await until('the cleared buffer', async () => {
      const l = await screen(page);
      return l.includes('linemark') ? undefined : l;
    });
    assert.ok(!cleared.includes('afterc'), JSON.stringify(cleared));
    assert.ok(
      cleared.every((l) => !l.includes('^[')),
      JSON.stringify(cleared),
    );
    await page.keyboard.press('Control+d');
    await page.keyboard.type('echo still""here\n');
    await until('the shell after cat', async () => ((await screen(page)).includes('stillhere') ? true : undefined));
  });

  test('in a full-screen program only the always bindings act; the others reach the program', async () => {
    // The alternate screen with cat reading: keys that reach it are echoed (^[^L for Ctrl+Alt+L).
    await page.keyboard.type("printf '\\e[?1049h'; cat -v\n");
    await until('the alternate screen', async () =>
      (await page.evaluate(
        () =>
          (
            document.querySelector('app-terminal') as unknown as {
              zeltoTerminal: { buffer: { active: { type: string } } };
            }
          ).zeltoTerminal.buffer.active.type,
      )) === 'alternate'
        ? true
        : undefined,
    );
    await page.keyboard.press('Control+Alt+KeyL');
    await until('the key echoed by the program', async () =>
      (await screen(page)).some((l) => l.includes('^[^L')) ? true : undefined,
    );
    // Ctrl+V is bound with `always`: the clipboard's word is pasted into the program.
    await page.keyboard.press('Control+v');
    await until('the pasted word in the program', async () =>
      (await screen(page)).some((l) => l.includes('selected')) ? true : undefined,
    );
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+d');
    await page.keyboard.type('printf \'\\e[?1049l\'; echo left""screen\n');
    await until('the normal screen again', async () =>
      (await screen(page)).includes('leftscreen') ? true : undefined,
    );
  });

  test('the defaults give no key-binding warning; an unknown action does', async () => {
    const before = await hook(page);
    assert.ok(before.notifications.every((n) => !(n.body ?? '').includes('Unknown action')));
    writeFileSync(join(app.dataDir, 'zelto.config'), `${SETTINGS}keybind = Ctrl+Alt+J=nope\n`);
    const shown = await until('the key-binding warning', async () =>
      (await hook(page)).notifications.find((n) => n.header === 'Config warnings'),
    );
    assert.equal(shown.type, 'warning');
    assert.ok(
      (shown.body ?? '').split('\n').includes('- Unknown action "nope" in keybind = Ctrl+Alt+J=nope'),
      shown.body,
    );
  });

  test('a second start with --set is a "Command line" warning in the window', async () => {
    await secondStart(app, ['--set', 'x=1']);
    const shown = await until('the command-line notice', async () =>
      (await hook(page)).notifications.find((n) => n.header === 'Command line'),
    );
    assert.equal(shown.type, 'warning');
    assert.ok((shown.body ?? '').length > 0);
  });
});
