// The real application with the browser window backend, its embedded front end in Chromium and a
// real shell (the first detected default one): output reaches the widget, acknowledgements are
// coalesced, a reload lays the saved pane out again and replays its shell's tail without taking keys
// during the replay, and another window takes the shell over while the first one follows it
// read-only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Browser, Page } from 'playwright-core';
import { connect } from './app_fixture';
import { TYPE_DURING_REPLAY, takeOverFromBridge, terminalIdOf, waitFor, waitForStored } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const app = new ZeltoApp('zelto-frontend-');
let browser: Browser;
let secondLabel: string;
let first: Page;

const windowUrl = (want?: (label: string) => boolean) => app.windowUrl(want);

// A second window, opened the way a page would ask for one: through the main window's bridge; no
// page ever shows it, its bridge from here is the other window.
async function openSecondWindow(): Promise<string> {
  const bridge = connect(await app.window());
  try {
    await bridge.invoke('new_window');
  } finally {
    bridge.close();
  }
  return (await app.window((l) => l.startsWith('win-'))).label;
}

before(async () => {
  app.start();
  browser = await app.browser();
  secondLabel = await openSecondWindow();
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

test('a live bash in the window: large output, coalesced acknowledgements, replay after reload', async () => {
  const page = await browser.newPage();
  first = page;
  await page.addInitScript(COUNTERS);
  await page.goto(await windowUrl());
  await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
  await page.click('app-terminal');
  await page.keyboard.type('seq 1 300000; echo do""ne\n');
  await waitFor(page, 'the end of seq', (l) => l.includes('300000') && l.some((x) => x === 'done'));
  const { acks, binary } = await page.evaluate(() => ({
    acks: (window as unknown as { __acks: number }).__acks,
    binary: (window as unknown as { __binary: number }).__binary,
  }));
  assert.ok(binary > 1000, `only ${binary} output messages`);
  assert.ok(acks * 4 < binary, `${acks} acknowledgements for ${binary} messages`);

  // the reload lays out what the automatic save stored
  await waitForStored(app.dataDir, await terminalIdOf(page));
  await page.addInitScript(TYPE_DURING_REPLAY);
  await page.reload();
  await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
  await waitFor(page, 'the replayed tail', (l) => l.includes('300000') && l.includes('done'));
  assert.equal(
    await page.evaluate(() => (window as unknown as { __typedDuringReplay: boolean }).__typedDuringReplay),
    true,
  );
  await page.click('app-terminal');
  await page.keyboard.type('echo after""reload\n');
  const lines = await waitFor(page, 'the shell after the replay', (l) => l.includes('afterreload'));
  assert.ok(
    !lines.some((l) => l.includes('MARK')),
    `keys typed during the replay reached the shell: ${JSON.stringify(lines.slice(-6))}`,
  );
});

test('another window takes the shell over; the first follows it read-only', async () => {
  const terminalId = await terminalIdOf(first);
  // the second window's bridge attaches the shell, as that window's page would
  const second = connect(await app.window((l) => l === secondLabel));
  try {
    const shown = await takeOverFromBridge(second, terminalId);
    await first.waitForSelector('app-terminal[data-state="takenOver"]', { timeout: 30000 });
    // The first window follows in the framed read-along area, its own container hidden.
    await first.waitForSelector('app-terminal.reads-along .read-along .read-along-terminal', { timeout: 30000 });
    assert.equal(await first.isVisible('app-terminal .terminal-container'), false);

    await second.invoke('pty_write', { terminalId, data: 'echo from""second\n' });
    await waitFor(first, 'the read-along widget following it', (l) => l.includes('fromsecond'));
    assert.ok(shown.text().includes('fromsecond'));
  } finally {
    second.close();
  }
});
