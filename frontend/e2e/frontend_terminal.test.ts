// The real application with the browser window backend, its embedded front end in Chromium and a
// real shell (the first detected default one): output reaches the widget, acknowledgements are
// coalesced, a reload replays the tail without taking keys during the replay, and a page of a second
// window takes the shell over while the first one follows it read-only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Browser, Page } from 'playwright-core';
import { connect, sleep } from './app_fixture';
import { ZeltoApp } from './zelto_app';

const app = new ZeltoApp('zelto-frontend-');
let browser: Browser;
let secondUrl: string;
let first: Page;

const windowUrl = (want?: (label: string) => boolean) => app.windowUrl(want);

// A second window, opened the way a page would ask for one: through the main window's bridge.
async function openSecondWindow(): Promise<string> {
  const bridge = connect(await app.window());
  try {
    await bridge.invoke('new_window');
  } finally {
    bridge.close();
  }
  return windowUrl((l) => l.startsWith('win-'));
}

before(async () => {
  app.start();
  browser = await app.browser();
  secondUrl = await openSecondWindow();
});

after(async () => {
  await app.stop();
});

// Counts the pty_ack calls the page sends and the channel messages it receives (a binary frame
// holds one, or several behind the batch mark 0xffffffff).
const COUNTERS = `(() => {
  const w = window; w.__acks = 0; w.__binary = 0;
  const count = (data) => {
    const v = new DataView(data);
    if (v.byteLength < 8) return;
    if (v.getUint32(0, true) !== 0xffffffff) { w.__binary++; return; }
    for (let at = 4; at + 4 <= v.byteLength; at += 4 + v.getUint32(at, true)) w.__binary++;
  };
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (d) {
    if (typeof d === 'string' && d.includes('"pty_ack"')) w.__acks++;
    if (!this.__counted) { this.__counted = true;
      this.addEventListener('message', (e) => { if (e.data instanceof ArrayBuffer) count(e.data); }); }
    return send.call(this, d);
  };
})();`;

type Lines = { buffer: { active: { length: number; getLine(i: number): { translateToString(trim: boolean): string } } } };

// The lines of the widget the pane shows output in (its own, or the read-along one).
async function screen(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const t = (document.querySelector('app-terminal-pane') as unknown as { zeltoTerminal: Lines }).zeltoTerminal;
    const b = t.buffer.active;
    const out: string[] = [];
    for (let i = 0; i < b.length; i++) out.push(b.getLine(i)!.translateToString(true));
    return out.filter((l) => l.length > 0);
  });
}

// Types a marker command while the replay after a reload is still being parsed, once pty_attach
// has answered (before that the PTY client is still opening and ignores keys anyway): the shell is
// idle, so every chunk written then is a replay piece, and while one is unparsed the replay runs.
const TYPE_DURING_REPLAY = `(() => {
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
    const pane = document.querySelector('app-terminal-pane');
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

async function waitFor(page: Page, what: string, ok: (lines: string[]) => boolean, ms = 60000): Promise<string[]> {
  const until = Date.now() + ms;
  let lines: string[] = [];
  while (Date.now() < until) {
    lines = await screen(page).catch(() => []);
    if (ok(lines)) return lines;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}; screen ends ${JSON.stringify(lines.slice(-5))}`);
}

test('a live bash in the window: large output, coalesced acknowledgements, replay after reload', async () => {
  const page = await browser.newPage();
  first = page;
  await page.addInitScript(COUNTERS);
  await page.goto(await windowUrl());
  await page.waitForSelector('.terminal[data-state="live"]', { timeout: 30000 });
  await page.click('.terminal');
  await page.keyboard.type('seq 1 300000; echo do""ne\n');
  await waitFor(page, 'the end of seq', (l) => l.includes('300000') && l.some((x) => x === 'done'));
  const { acks, binary } = await page.evaluate(() => ({
    acks: (window as unknown as { __acks: number }).__acks,
    binary: (window as unknown as { __binary: number }).__binary,
  }));
  assert.ok(binary > 1000, `only ${binary} output messages`);
  assert.ok(acks * 4 < binary, `${acks} acknowledgements for ${binary} messages`);

  await page.addInitScript(TYPE_DURING_REPLAY);
  await page.reload();
  await page.waitForSelector('.terminal[data-state="live"]', { timeout: 30000 });
  await waitFor(page, 'the replayed tail', (l) => l.includes('300000') && l.includes('done'));
  assert.equal(await page.evaluate(() => (window as unknown as { __typedDuringReplay: boolean }).__typedDuringReplay), true);
  await page.click('.terminal');
  await page.keyboard.type('echo after""reload\n');
  const lines = await waitFor(page, 'the shell after the replay', (l) => l.includes('afterreload'));
  assert.ok(!lines.some((l) => l.includes('MARK')), `keys typed during the replay reached the shell: ${JSON.stringify(lines.slice(-6))}`);
});

test('a page of another window takes the shell over; the first follows it read-only', async () => {
  const terminalId = await first.evaluate(() => sessionStorage.getItem('zelto.terminal.id'));
  assert.ok(terminalId);
  const second = await browser.newPage();
  await second.addInitScript(`sessionStorage.setItem('zelto.terminal.id', ${JSON.stringify(terminalId)});`);
  await second.goto(secondUrl);
  await second.waitForSelector('.terminal[data-state="live"]', { timeout: 30000 });
  await waitFor(second, 'the replay in the second window', (l) => l.includes('afterreload'));

  await first.waitForSelector('.terminal[data-state="takenOver"]', { timeout: 30000 });
  // The first window follows in the framed read-along area, its own container hidden.
  await first.waitForSelector('app-terminal.reads-along .read-along .read-along-terminal', { timeout: 30000 });
  assert.equal(await first.isVisible('app-terminal .terminal-container'), false);

  await second.click('.terminal');
  await second.keyboard.type('echo from""second\n');
  await waitFor(second, 'the command in the second window', (l) => l.includes('fromsecond'));
  await waitFor(first, 'the read-along widget following it', (l) => l.includes('fromsecond'));
  await second.close();
});
