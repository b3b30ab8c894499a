// What the page's terminal pane shows, read from its widget, for the tests that drive a real shell.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { Bridge, Channel } from '../src/app/ports/bridge/bridge';
import { sleep } from './app_fixture';

type Lines = {
  buffer: { active: { length: number; getLine(i: number): { translateToString(trim: boolean): string } } };
};

// Every line of the widget the pane shows output in (its own, or the read-along one).
export async function bufferLines(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const t = (document.querySelector('app-terminal') as unknown as { zeltoTerminal: Lines }).zeltoTerminal;
    const b = t.buffer.active;
    const out: string[] = [];
    for (let i = 0; i < b.length; i++) out.push(b.getLine(i)!.translateToString(true));
    return out;
  });
}

// The non-empty lines of that widget.
export async function screen(page: Page): Promise<string[]> {
  return (await bufferLines(page)).filter((l) => l.length > 0);
}

/** The text after the last prompt marker line, trimmed (the input as the screen shows it). */
export async function inputOnScreen(page: Page): Promise<string> {
  const lines = await bufferLines(page);
  let marker = -1;
  lines.forEach((l, i) => {
    if (/^\^\^#\d+/.test(l)) marker = i;
  });
  return lines
    .slice(marker + 1)
    .join('\n')
    .trim();
}

// Returns once `probe` holds (a probe that throws has not held yet); fails after `ms` with `what`
// and the screen's last lines.
export async function untilOnScreen(
  page: Page,
  what: string,
  probe: () => Promise<boolean>,
  ms = 20000,
): Promise<void> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await probe().catch(() => false)) return;
    await sleep(50);
  }
  throw new Error(
    `timed out waiting for ${what}; screen ends ${JSON.stringify((await screen(page).catch(() => [])).slice(-5))}`,
  );
}

/** Types at the prompt and waits until the screen shows the input ending with it (the screen's is trimmed). */
export async function typedAtPrompt(page: Page, text: string): Promise<void> {
  await page.keyboard.type(text);
  await untilOnScreen(page, `the input "${text}"`, async () => (await inputOnScreen(page)).endsWith(text.trimEnd()));
}

/** Abandons the typed line (Ctrl+C at bash's prompt) and waits for the empty input. */
export async function clearPrompt(page: Page): Promise<void> {
  await page.keyboard.press('Control+c');
  await untilOnScreen(page, 'an empty prompt', async () => (await inputOnScreen(page)) === '');
}

// The screen once `ok` holds for it; fails after `ms` with `what` and the screen's last lines.
export async function waitFor(
  page: Page,
  what: string,
  ok: (lines: string[]) => boolean,
  ms = 60000,
): Promise<string[]> {
  const until = Date.now() + ms;
  let lines: string[] = [];
  while (Date.now() < until) {
    lines = await screen(page).catch(() => []);
    if (ok(lines)) return lines;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}; screen ends ${JSON.stringify(lines.slice(-5))}`);
}

// An init script that types a marker command while the replay after a reload is still being parsed,
// once pty_attach has answered (before that the PTY client is still opening and ignores keys anyway):
// the shell is idle, so every chunk written then is a replay piece, and while one is unparsed the
// replay runs. Sets window.__typedDuringReplay when it typed.
export const TYPE_DURING_REPLAY = `(() => {
  const w = window; w.__typedDuringReplay = false; w.__attached = false;
  let attachId = null;
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (d) {
    if (typeof d === 'string' && d.includes('"pty_attach"')) {
      attachId = JSON.parse(d).id;
      this.addEventListener('message', (e) => {
        if (typeof e.data === 'string' && JSON.parse(e.data).id === attachId) w.__attached = true;
      });
    }
    return send.call(this, d);
  };
  const seen = new MutationObserver(() => {
    const pane = document.querySelector('app-terminal');
    const term = pane && pane.zeltoTerminal;
    if (!term) return;
    seen.disconnect();
    const write = term.write.bind(term);
    let unparsed = 0;
    term.write = (data, cb) => {
      if (data.length === 0) return write(data, cb);
      unparsed++;
      return write(data, () => {
        unparsed--;
        if (!w.__typedDuringReplay && w.__attached && unparsed > 0) {
          w.__typedDuringReplay = true;
          term.input('echo MARK""ER\\r', true);
        }
        if (cb) cb();
      });
    };
  });
  seen.observe(document, { childList: true, subtree: true });
})();`;

// ---- panes of a split window: each pane's `app-terminal` carries its terminal id

export interface PaneOnScreen {
  id: string;
  box: { x: number; y: number; width: number; height: number };
  /** Its session has the keyboard. */
  focused: boolean;
  /** The pane is drawn as without the keyboard. */
  dimmed: boolean;
}

// The panes with a terminal, left to right and top to bottom.
export async function panes(page: Page): Promise<PaneOnScreen[]> {
  const list = await page.evaluate(() =>
    Array.from(document.querySelectorAll('app-pane[data-terminal-id]')).map((p) => {
      const r = p.getBoundingClientRect();
      const view = p.querySelector('app-terminal') as unknown as { zeltoSession?: { isFocused: boolean } } | null;
      return {
        id: p.getAttribute('data-terminal-id')!,
        box: { x: r.x, y: r.y, width: r.width, height: r.height },
        focused: view?.zeltoSession?.isFocused ?? false,
        dimmed: p.classList.contains('without-keyboard'),
      };
    }),
  );
  return list.sort((a, b) => a.box.x - b.box.x || a.box.y - b.box.y);
}

// The non-empty lines of one pane's terminal.
export async function paneLines(page: Page, terminalId: string): Promise<string[]> {
  return page.evaluate((id) => {
    const view = document.querySelector(`app-terminal[data-terminal-id="${id}"]`) as unknown as {
      zeltoTerminal: Lines;
    } | null;
    if (!view) return [];
    const b = view.zeltoTerminal.buffer.active;
    const out: string[] = [];
    for (let i = 0; i < b.length; i++) out.push(b.getLine(i)!.translateToString(true));
    return out.filter((l) => l.length > 0);
  }, terminalId);
}

export async function waitForPane(
  page: Page,
  terminalId: string,
  what: string,
  ok: (lines: string[]) => boolean,
  ms = 60000,
): Promise<string[]> {
  const until = Date.now() + ms;
  let lines: string[] = [];
  while (Date.now() < until) {
    lines = await paneLines(page, terminalId).catch(() => []);
    if (ok(lines)) return lines;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} in ${terminalId}; it ends ${JSON.stringify(lines.slice(-5))}`);
}

// The id of the window's first pane, once its shell printed its first prompt.
export async function firstPane(page: Page): Promise<string> {
  const id = (await panes(page))[0]!.id;
  await waitForPane(page, id, 'the first prompt', (l) => l.length > 0);
  return id;
}

// Gives the pane the keyboard with a click and types there.
export async function typeInto(page: Page, terminalId: string, text: string): Promise<void> {
  await page.click(`app-terminal[data-terminal-id="${terminalId}"]`);
  await page.keyboard.type(text);
}

// ---- a window's one terminal across reloads and windows

// The terminal id of the (first) pane's terminal.
export async function terminalIdOf(page: Page): Promise<string> {
  const id = await page.evaluate(
    () => (document.querySelector('app-terminal') as HTMLElement | null)?.dataset['terminalId'] ?? null,
  );
  if (!id) throw new Error('the page shows no terminal');
  return id;
}

// Waits until the automatic save has stored a layout that names the terminal (in the data folder's
// database), so that a reload lays it out again.
export async function waitForStored(dataDir: string, terminalId: string, ms = 20000): Promise<void> {
  const until = Date.now() + ms;
  let stored = '';
  while (Date.now() < until) {
    try {
      stored = execFileSync(
        'sqlite3',
        [join(dataDir, 'zelto-v2.db'), 'SELECT group_concat(pane_json) FROM workspace_grid'],
        { encoding: 'utf8' },
      );
    } catch {
      // not created yet
    }
    if (stored.includes(terminalId)) return;
    await sleep(200);
  }
  throw new Error(`no stored layout names ${terminalId}: ${stored}`);
}

// Attaches the terminal from a bridge of another window, which takes the shell over from the page
// that shows it (pages open only their own workspaces' terminals); its output is kept as text.
export async function takeOverFromBridge(bridge: Bridge, terminalId: string): Promise<{ text(): string }> {
  const chunks: Buffer[] = [];
  const channel = new Channel<unknown>((m) => {
    if (m instanceof Uint8Array) chunks.push(Buffer.from(m));
  }, bridge);
  await bridge.invoke('pty_attach', { terminalId, host: null, onData: channel });
  return { text: () => Buffer.concat(chunks).toString('utf8') };
}
