// Prompt decorations and the clipboard question against the real application with Debian's
// chromium and a real bash with its integration: the status marks of the default prompt, the live
// prompt, decorations gone while the alternate screen shows, each decoration on its own marker
// line after a resize, copying without marker lines, the "Clipboard Access" dialog, and links.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { waitFor } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const BASH = 'shell.default = b\nshell.profiles.b.shell_type = Bash\nshell.profiles.b.path = /bin/bash\n';

async function type(page: Page, text: string): Promise<void> {
  await page.click('app-terminal');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

interface Drawn {
  /** The buffer line the decoration is drawn on, and that line's text. */
  line: number;
  lineText: string;
  /** The line below it (where the command was typed). */
  below: string;
  classes: string[];
  content: string;
}

// Every decoration on screen with the buffer line under it.
async function decorations(page: Page): Promise<Drawn[]> {
  return page.evaluate(() => {
    type Widget = {
      rows: number;
      buffer: {
        active: { viewportY: number; getLine(i: number): { translateToString(trim: boolean): string } | undefined };
      };
    };
    const t = (document.querySelector('app-terminal') as unknown as { zeltoTerminal: Widget }).zeltoTerminal;
    const b = t.buffer.active;
    const screenBox = (document.querySelector('app-terminal .xterm-screen') as HTMLElement).getBoundingClientRect();
    const cell = screenBox.height / t.rows;
    return Array.from(document.querySelectorAll<HTMLElement>('app-terminal .zelto-marker'))
      .filter((el) => el.style.display !== 'none' && el.getBoundingClientRect().height > 0)
      .map((el) => {
        const row = Math.round((el.getBoundingClientRect().top - screenBox.top) / cell);
        const line = b.viewportY + row;
        return {
          line,
          lineText: b.getLine(line)?.translateToString(true) ?? '',
          below: b.getLine(line + 1)?.translateToString(true) ?? '',
          classes: Array.from(el.classList),
          content: el.querySelector('.zelto-marker__content')?.textContent ?? '',
        };
      })
      .sort((x, y) => x.line - y.line);
  });
}

async function waitForDecorations(page: Page, what: string, ok: (d: Drawn[]) => boolean): Promise<Drawn[]> {
  const until = Date.now() + 30000;
  let last: Drawn[] = [];
  while (Date.now() < until) {
    last = await decorations(page);
    if (ok(last)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}; decorations ${JSON.stringify(last)}`);
}

async function cellPoint(page: Page, bufferLine: number, column: number): Promise<{ x: number; y: number }> {
  return page.evaluate(
    ([line, col]) => {
      const t = (
        document.querySelector('app-terminal') as unknown as {
          zeltoTerminal: { cols: number; rows: number; buffer: { active: { viewportY: number } } };
        }
      ).zeltoTerminal;
      const box = (document.querySelector('app-terminal .xterm-screen') as HTMLElement).getBoundingClientRect();
      return {
        x: box.left + (box.width / t.cols) * (col! + 0.5),
        y: box.top + (box.height / t.rows) * (line! - t.buffer.active.viewportY + 0.5),
      };
    },
    [bufferLine, column],
  );
}

// Prints the application's clipboard through an OSC 52 read, on one line after "COPIED:".
const PRINT_CLIPBOARD =
  `printf '\\e]52;c;?\\a'; read -rs -d $'\\a' -t 20 r; ` +
  `echo "COP""IED:$(printf '%s' "\${r#*;c;}" | base64 -d | tr '\\n' '|')"`;

describe('prompt decorations in a real terminal', () => {
  let app: ZeltoApp | null = null;
  afterEach(async () => {
    await app?.stop();
    app = null;
  });

  test('status marks, the live prompt, the alternate screen, a resize and copying without marker lines', async () => {
    app = new ZeltoApp('zelto-decorations-');
    app.start({ settings: `${BASH}clipboard.read = allow\npadding.remove_on_full_screen_app = true\n` });
    const page = await app.testPage();
    await waitForDecorations(page, 'the first prompt', (d) => d.length >= 1);
    await type(page, 'true');
    await type(page, 'false');
    const drawn = await waitForDecorations(
      page,
      'the prompts of true and false and the live prompt',
      (d) =>
        d.some((x) => x.below === 'false' && x.content.includes('!')) && (d.at(-1)?.classes.includes('input') ?? false),
    );
    const ofTrue = drawn.find((d) => d.below === 'true')!;
    const ofFalse = drawn.find((d) => d.below === 'false')!;
    const live = drawn.at(-1)!;
    assert.ok(ofTrue.content.includes('✓') && !ofTrue.content.includes('!'), JSON.stringify(ofTrue));
    assert.ok(ofFalse.content.includes('!') && !ofFalse.content.includes('✓'), JSON.stringify(ofFalse));
    assert.ok(live.classes.includes('input'), JSON.stringify(live));
    assert.ok(!live.content.includes('✓') && !live.content.includes('!'), JSON.stringify(live));
    assert.ok(!ofTrue.classes.includes('input') && !ofFalse.classes.includes('input'));
    for (const d of drawn) assert.match(d.lineText, /^\^\^#\d+/, JSON.stringify(d));

    await type(page, `printf '\\e[?1049h'`);
    await page.waitForSelector('app-terminal-header', { state: 'detached', timeout: 15000 });
    await waitForDecorations(page, 'no decoration on the alternate screen', (d) => d.length === 0);
    assert.equal(await page.$$eval('app-terminal .zelto-marker', (l) => l.length), 0);
    const padding = () =>
      page.$eval('app-terminal .session-host', (e) => (e as HTMLElement).style.getPropertyValue('--terminal-padding'));
    assert.equal(await padding(), '0');
    await type(page, `printf '\\e[?1049l'`);
    await page.waitForSelector('app-terminal-header', { state: 'attached', timeout: 15000 });
    assert.equal(await padding(), '');
    await waitForDecorations(page, 'the decorations back', (d) => d.some((x) => x.below === 'false'));

    const size = page.viewportSize()!;
    await page.setViewportSize({ width: Math.round(size.width * 0.6), height: Math.round(size.height * 0.8) });
    await waitForDecorations(page, 'the decorations after the resize', (d) => d.some((x) => x.below === 'true'));
    // the shell redraws its prompt for the new size: measure once that settled
    await new Promise((r) => setTimeout(r, 1500));
    const resized = await waitForDecorations(page, 'the decorations after the resize', (d) =>
      d.some((x) => x.below === 'true'),
    );
    for (const d of resized) assert.match(d.lineText, /^\^\^#\d+/, JSON.stringify(resized));

    // a selection from the prompt of `true` down to the line of `false` crosses two marker lines
    const from = await cellPoint(page, resized.find((d) => d.below === 'true')!.line, 0);
    const to = await cellPoint(page, resized.find((d) => d.below === 'false')!.line + 1, 5);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 5 });
    await page.mouse.up();
    await page.waitForFunction(
      () =>
        (
          (
            document.querySelector('app-terminal') as unknown as {
              zeltoTerminal: { getSelection(): string };
            }
          ).zeltoTerminal.getSelection() ?? ''
        ).includes('false'),
      undefined,
      { timeout: 15000 },
    );
    await page.keyboard.press('Control+c');
    await page.mouse.click(to.x, to.y);
    await type(page, PRINT_CLIPBOARD);
    const lines = await waitFor(page, 'the copied text', (l) => l.some((x) => x.startsWith('COPIED:')));
    const copied = lines.find((x) => x.startsWith('COPIED:'))!;
    assert.ok(copied.includes('true') && copied.includes('false'), copied);
    assert.ok(!copied.includes('^^#'), copied);
  });

  test('a program reading the clipboard asks first: Allow sends it, Deny sends nothing, a reload asks nothing', async () => {
    app = new ZeltoApp('zelto-clipboard-question-');
    app.start({ settings: BASH });
    const page = await app.testPage();
    await type(page, `printf '\\e]52;c;%s\\a' "$(printf from-shell | base64)"; echo WR""OTE`);
    await waitFor(page, 'the clipboard written', (l) => l.includes('WROTE'));

    const read = `printf '\\e]52;c;?\\a'; read -rs -d $'\\a' -t 20 r; printf 'GOT:%s\\n' "$(printf '%s\\n' "\${r#*;c;}" | base64 -d)"`;
    await type(page, read);
    const dialog = await page.waitForSelector('app-dialog .panel[aria-label="Clipboard Access"]', { timeout: 15000 });
    const message = await dialog.$eval('.message', (e) => e.textContent ?? '');
    assert.match(message, /^A program in the terminal in tab .+ of workspace ".+" wants to read the clipboard\./);
    await page.click('app-dialog button:has-text("Allow")');
    await waitFor(page, 'the clipboard sent', (l) => l.includes('GOT:from-shell'));

    await type(page, read.replace('GOT:', 'DENIED:'));
    await page.waitForSelector('app-dialog .panel[aria-label="Clipboard Access"]', { timeout: 15000 });
    await page.click('app-dialog button:has-text("Deny")');
    await waitFor(page, 'the empty answer', (l) => l.includes('DENIED:'));

    await page.reload();
    await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
    await type(page, 'echo RE""LOADED');
    await waitFor(page, 'the reloaded terminal', (l) => l.includes('RELOADED'));
    assert.equal(await page.$$eval('app-dialog', (l) => l.length), 0);
  });

  test('a path in the output: hover hint, a click copies it, Ctrl+click opens it; a program is not opened', async () => {
    app = new ZeltoApp('zelto-links-');
    const project = join(app.home, 'proj');
    mkdirSync(join(project, 'src'), { recursive: true });
    writeFileSync(join(project, 'src', 'app.ts'), 'export {};\n');
    writeFileSync(join(project, 'run.sh'), `#!/bin/sh\ntouch '${join(project, 'ran')}'\n`);
    chmodSync(join(project, 'run.sh'), 0o755);
    app.start({ settings: `${BASH}clipboard.read = allow\n`, env: { ZELTO_LOG_LEVEL: 'info' } });
    const page = await app.testPage();
    await type(page, `cd '${project}'`);
    await type(page, 'echo src/app.ts:12:3 ./run.sh');
    const line = await page
      .waitForFunction(
        () => {
          const t = (
            document.querySelector('app-terminal') as unknown as {
              zeltoTerminal: {
                buffer: { active: { length: number; getLine(i: number): { translateToString(t: boolean): string } } };
              };
            }
          ).zeltoTerminal;
          const b = t.buffer.active;
          for (let i = 0; i < b.length; i++)
            if (b.getLine(i).translateToString(true) === 'src/app.ts:12:3 ./run.sh') return i;
          return null;
        },
        undefined,
        { timeout: 15000 },
      )
      .then((h) => h.jsonValue() as Promise<number>);

    const path = await cellPoint(page, line, 3);
    await page.mouse.move(path.x, path.y);
    await page.waitForFunction(
      () =>
        document.querySelector('app-terminal .xterm')?.getAttribute('title') === 'Click to copy · Ctrl+Click to open',
      undefined,
      { timeout: 15000 },
    );
    await page.mouse.click(path.x, path.y);
    await page.waitForFunction(
      () =>
        document.querySelector('app-notification-toast .pill .header')?.textContent?.trim() === 'Copied to clipboard',
      undefined,
      { timeout: 15000 },
    );

    const box = (await (await page.$('app-terminal .xterm-screen'))!.boundingBox())!;
    const ctrlClick = async (at: { x: number; y: number }) => {
      await page.mouse.move(at.x, at.y);
      await page.click('app-terminal .xterm-screen', {
        modifiers: ['Control'],
        position: { x: at.x - box.x, y: at.y - box.y },
      });
    };
    await ctrlClick(await cellPoint(page, line, 18));
    await ctrlClick(path);
    const opened = `would open file://${join(project, 'src', 'app.ts')}`;
    const until = Date.now() + 15000;
    while (!app.log().includes(opened) && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
    assert.ok(
      app.log().includes(opened),
      app
        .log()
        .split('\n')
        .filter((l) => l.includes('open'))
        .join('\n'),
    );

    await type(page, PRINT_CLIPBOARD);
    const lines = await waitFor(page, 'the copied path', (l) => l.some((x) => x.startsWith('COPIED:')));
    assert.equal(
      lines.find((x) => x.startsWith('COPIED:')),
      'COPIED:src/app.ts',
    );
    // the script was Ctrl+clicked before the path, whose opening is logged: the script's refusal came first
    assert.ok(
      !app.log().includes('run.sh'),
      app
        .log()
        .split('\n')
        .filter((l) => l.includes('run.sh'))
        .join('\n'),
    );
    assert.ok(!existsSync(join(project, 'ran')));
  });
});
