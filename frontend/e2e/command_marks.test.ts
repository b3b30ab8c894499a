// The marks of commands in the real application with Debian's chromium and a real bash with its
// integration: vim run for 2 s shows about 2 s, leaves no "^[[I" and no stray mark over the command
// lines; a command typed ahead while another runs gets the line-editor keys as its own bytes; a
// command killed at quit comes back after a restart without a success mark; and focus reports the
// window sends after the program switched them off never reach the shell.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { sleep, until } from './app_fixture';
import { bufferLines, waitFor } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const BASH = 'shell.default = b\nshell.profiles.b.shell_type = Bash\nshell.profiles.b.path = /bin/bash\n';
const app = new ZeltoApp('zelto-command-marks-');
let page: Page;

before(async () => {
  app.start({ settings: BASH });
  page = await app.testPage({ width: 1000, height: 700 });
  await page.click('app-terminal');
  await waitFor(page, 'the first prompt', (l) => l.some((x) => /^\^\^#1$/.test(x)));
});

after(async () => {
  await app.stop();
});

interface Record {
  id: string;
  data: { [k: string]: string };
}

const commands = (): Promise<Record[]> =>
  page.evaluate(() =>
    (
      document.querySelector('app-terminal') as unknown as { zeltoSession: { model: { commands: Record[] } } }
    ).zeltoSession.model.commands.map((c) => ({ id: c.id, data: { ...c.data } })),
  );
const running = (): Promise<boolean> =>
  page.evaluate(
    () =>
      (document.querySelector('app-terminal') as unknown as { zeltoSession: { isCommandRunning: boolean } })
        .zeltoSession.isCommandRunning,
  );

// What lies over the middle of a cell of a buffer line: the decorations' elements, outermost last.
const overCell = (line: string, column: number): Promise<string[]> =>
  page.evaluate(
    ([text, col]) => {
      const t = (
        document.querySelector('app-terminal') as unknown as {
          zeltoTerminal: {
            cols: number;
            rows: number;
            buffer: {
              active: {
                viewportY: number;
                length: number;
                getLine(i: number): { translateToString(trim: boolean): string };
              };
            };
          };
        }
      ).zeltoTerminal;
      const b = t.buffer.active;
      let at = -1;
      for (let i = 0; i < b.length; i++) if (b.getLine(i).translateToString(true) === text) at = i;
      const box = (document.querySelector('app-terminal .xterm-screen') as HTMLElement).getBoundingClientRect();
      const x = box.left + (box.width / t.cols) * (Number(col) + 0.5);
      const y = box.top + (box.height / t.rows) * (at - b.viewportY + 0.5);
      return document
        .elementsFromPoint(x, y)
        .filter((e) => e.closest('.xterm-decoration'))
        .map((e) => e.tagName);
    },
    [line, column] as const,
  );

test('vim for 2 s then quit: the mark says about 2 s; no "^[[I" and nothing drawn over the command lines', async () => {
  await page.keyboard.type('echo one\n');
  await waitFor(page, 'the second prompt', (l) => l.includes('^^#2'));
  await page.keyboard.type('vim\n');
  await until('vim on the alternate screen', () =>
    page.evaluate(
      () =>
        (
          document.querySelector('app-terminal') as unknown as {
            zeltoTerminal: { buffer: { active: { type: string } } };
          }
        ).zeltoTerminal.buffer.active.type === 'alternate',
    ),
  );
  await sleep(2000);
  // The window loses and regains the keyboard over and over as vim quits, as a user switching
  // windows at that moment makes it: some of the focus reports leave after vim switched them off.
  await page.keyboard.type(':q');
  await page.evaluate(() => {
    const input = document.querySelector<HTMLElement>('app-terminal .xterm-helper-textarea')!;
    const flip = setInterval(() => {
      input.blur();
      input.focus();
    }, 4);
    setTimeout(() => clearInterval(flip), 1500);
  });
  await page.keyboard.press('Enter');
  await waitFor(page, 'the prompt after vim', (l) => l.includes('^^#3'));
  await sleep(1500);
  const vim = (await commands()).find((c) => c.data['command'] === 'vim')!;
  const duration = Number(vim.data['duration']);
  assert.ok(duration >= 2000 && duration < 4000, `vim lasted ${duration} ms`);
  await until('the mark with the duration', () =>
    page.$$eval('app-terminal .zelto-marker', (els) => els.some((e) => /✓\s*[2-3]s/.test(e.textContent ?? ''))),
  );
  await sleep(300);
  assert.ok(
    !(await bufferLines(page)).some((l) => l.includes('[I') || l.includes('[O')),
    JSON.stringify(await bufferLines(page)),
  );
  for (const line of ['echo one', 'vim']) {
    for (let col = 0; col < line.length; col++)
      assert.deepEqual(await overCell(line, col), [], `over "${line}" at ${col}`);
  }
  // Each command's menu button stands on its own marker line.
  const buttons = await page.$$eval('app-terminal .prompt-marker-menu-button', (els) =>
    els.map((e) => {
      const b = e.getBoundingClientRect();
      const row = e.closest('.xterm-decoration')!.getBoundingClientRect();
      return b.top >= row.top - 1 && b.bottom <= row.bottom + 1;
    }),
  );
  assert.ok(buttons.length >= 2 && buttons.every(Boolean), JSON.stringify(buttons));
});

test('a command typed ahead while another runs gets Ctrl+A, Ctrl+K and Ctrl+Y as the bytes 01 0b 19', async () => {
  const next = (await bufferLines(page)).filter((l) => /^\^\^#\d+$/.test(l)).length + 1;
  await page.keyboard.type('sleep 1\n');
  await until('sleep running', running);
  await page.keyboard.type('od -An -tx1\n');
  await waitFor(page, 'the prompt after sleep', (l) => l.includes(`^^#${next}`));
  await until('od running', running);
  for (const key of ['Control+a', 'Control+k', 'Control+y', 'Enter', 'Control+d']) await page.keyboard.press(key);
  const lines = await waitFor(page, "od's output", (l) => l.includes(`^^#${next + 1}`));
  assert.ok(
    lines.some((l) => l.trim() === '01 0b 19 0a'),
    JSON.stringify(lines.slice(-6)),
  );
});

test('a command killed at quit comes back after a restart without a success mark', async () => {
  await page.keyboard.type('sleep 600\n');
  await until('sleep running', running);
  const db = join(app.dataDir, 'zelto-v2.db');
  await until(
    'the snapshot with the running command',
    async () => {
      try {
        return execFileSync('sqlite3', [db, 'SELECT session_data FROM terminal_session'], {
          encoding: 'utf8',
        }).includes('sleep 600');
      } catch {
        return false;
      }
    },
    20000,
  );
  await app.restart({ settings: BASH });
  page = await app.testPage({ width: 1000, height: 700 });
  await waitFor(
    page,
    "the new shell's prompt under the restored lines",
    (l) => l.includes('^^#1') && l.some((x) => x.includes('sleep 600')),
  );
  await sleep(300);
  // The last restored record, just before the new shell's first prompt.
  const list = await commands();
  const restored = list[list.findIndex((c) => c.id === '1') - 1]!;
  assert.equal(restored.data['returnCode'], undefined, JSON.stringify(restored));
  assert.equal(restored.data['command'], 'sleep 600');
  const marks = await page.$$eval('app-terminal .zelto-marker', (els) => els.map((e) => e.textContent ?? ''));
  const vim = marks.filter((m) => m.includes('✓')).length;
  assert.equal(vim, 4, `the four commands that ended show their mark, the killed one none: ${JSON.stringify(marks)}`);
});

// Whether the widget has parsed a program's asking for focus reports (and not yet its switching them off).
const focusReporting = (): Promise<boolean> =>
  page.evaluate(
    () =>
      (document.querySelector('app-terminal') as unknown as { zeltoTerminal: { modes: { sendFocusMode: boolean } } })
        .zeltoTerminal.modes.sendFocusMode,
  );

// Holds the output on its way into the widget, as a page busy drawing holds it, until `release`;
// `held` is the text held so far.
const holdOutput = (): Promise<void> =>
  page.evaluate(() => {
    type Write = (data: string | Uint8Array, parsed?: () => void) => void;
    const t = (document.querySelector('app-terminal') as unknown as { zeltoTerminal: { write: Write } }).zeltoTerminal;
    const write = t.write.bind(t);
    const held: [string | Uint8Array, (() => void) | undefined][] = [];
    const w = window as unknown as { held: () => string; release: () => void };
    t.write = (data, parsed) => void held.push([data, parsed]);
    w.held = () => held.map(([d]) => (typeof d === 'string' ? d : new TextDecoder().decode(d))).join('');
    w.release = () => {
      t.write = write;
      for (const [d, parsed] of held.splice(0)) write(d, parsed);
    };
  });

test('a focus flood while the window still draws 3 MB the program wrote with reports on types no report into the shell', async () => {
  // The program asks for focus reports, reads the keyboard raw, writes 3 MB and switches them off
  // again; while the window still draws its output, it holds them on and sends a report at every
  // focus change, which reaches the terminal after the program is done with them.
  const busy = () =>
    page.evaluate(() => {
      const input = document.querySelector<HTMLElement>('app-terminal .xterm-helper-textarea')!;
      const flip = setInterval(() => {
        input.blur();
        input.focus();
      }, 4);
      setTimeout(() => clearInterval(flip), 4000);
    });
  await page.keyboard.type(
    `printf '\\e[?1004h'; stty raw -echo; head -c 3000000 /dev/zero | tr '\\0' x; printf '\\e[?1004l'; stty sane; sleep 2; echo; echo do""ne\n`,
  );
  await until('the output drawn', async () => (await bufferLines(page)).some((l) => l.startsWith('xxxxxxxx')));
  await busy();
  await waitFor(page, 'the end of the command', (l) => l.includes('done'));
  await sleep(300);
  const lines = await bufferLines(page);
  assert.ok(
    !lines.some((l) => l.includes('[I') || l.includes('[O')),
    JSON.stringify(lines.filter((l) => l && !l.startsWith('xxx'))),
  );
});

test('focus reports the window sends after the program switched them off are not typed into the shell', async () => {
  // The program asks for focus reports, reads up to a q, switches them off and leaves the keyboard to
  // od. The window draws late: the switching off has passed the host (which reads the output before
  // it hands it on) but not the widget when the user opens the palette and closes it, so the widget
  // sends a report at each change of focus.
  await page.keyboard.type(`printf '\\e[?1004h'; read -rsd q; printf '\\e[?1004l'; od -An -c\n`);
  await until('focus reporting on in the window', focusReporting);
  await holdOutput();
  await page.keyboard.press('q');
  await until('the switching off on its way to the window', () =>
    page.evaluate(() => (window as unknown as { held: () => string }).held().includes('\x1b[?1004l')),
  );
  await page.keyboard.press('Control+p');
  await until('the palette with the keyboard', () =>
    page.evaluate(() => !!document.activeElement?.closest('aside[data-panel-label="Command Palette"]')),
  );
  await page.keyboard.press('Escape');
  await until('the keyboard back in the terminal', () =>
    page.evaluate(() => !!document.activeElement?.closest('app-terminal')),
  );
  assert.ok(await focusReporting(), 'the window drew the switching off before the focus changed');
  await page.evaluate(() => (window as unknown as { release: () => void }).release());
  await until('focus reporting off in the window', async () => !(await focusReporting()));
  await page.keyboard.type('end\n');
  await page.keyboard.press('Control+d');
  // What follows the command line, once the next prompt came.
  const after = (l: string[]) => l.slice(l.map((x) => x.endsWith('od -An -c')).lastIndexOf(true) + 1);
  const tail = after(await waitFor(page, "od's output", (l) => after(l).some((x) => /^\^\^#\d+$/.test(x))));
  assert.ok(
    tail.some((l) => /^\s*e\s+n\s+d\s+\\n$/.test(l)) && !tail.some((l) => l.includes('033') || l.includes('^[')),
    JSON.stringify(tail),
  );
});
