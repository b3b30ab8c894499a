// The real application with the browser window backend, its embedded front end in Chromium and a
// real bash: output reaches the widget, acknowledgements are coalesced, a reload replays the tail.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, ChildProcess } from 'node:child_process';
import { mkdtempSync, mkdirSync, chmodSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, Browser, Page } from 'playwright-core';
import { sleep } from './app_fixture';

const CHROMIUM_FLAGS = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

let browser: Browser;
let child: ChildProcess;
let home: string;

async function windowUrl(want = 'main'): Promise<string> {
  const file = join(home, 'urls');
  for (let i = 0; i < 1000; i++) {
    if (existsSync(file)) {
      for (const line of readFileSync(file, 'utf8').split('\n')) {
        const [label, url] = line.split(' ');
        if (label === want && url) return url;
      }
    }
    await sleep(20);
  }
  throw new Error(`window ${want} did not appear`);
}

before(async () => {
  const exe = process.env['ZELTO_EXE'];
  if (!exe) throw new Error('ZELTO_EXE is not set');
  home = mkdtempSync(join(tmpdir(), 'zelto-frontend-'));
  mkdirSync(join(home, 'run'));
  chmodSync(join(home, 'run'), 0o700);
  child = spawn(exe, ['run', '--background'], {
    env: {
      HOME: home, PATH: '/usr/bin:/bin', ZELTO_WINDOW_BACKEND: 'browser', ZELTO_BROWSER_URLS: join(home, 'urls'),
      XDG_RUNTIME_DIR: join(home, 'run'), XDG_CONFIG_HOME: join(home, 'config'),
    },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
});

after(async () => {
  await browser?.close();
  child?.kill('SIGKILL');
  rmSync(home, { recursive: true, force: true });
});

// Counts the pty_ack calls the page sends and the binary messages it receives.
const COUNTERS = `(() => {
  const w = window; w.__acks = 0; w.__binary = 0;
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (d) {
    if (typeof d === 'string' && d.includes('"pty_ack"')) w.__acks++;
    if (!this.__counted) { this.__counted = true;
      this.addEventListener('message', (e) => { if (typeof e.data !== 'string') w.__binary++; }); }
    return send.call(this, d);
  };
})();`;

async function screen(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const t = (document.querySelector('app-terminal-pane') as unknown as {
      zeltoTerminal: { buffer: { active: { length: number; getLine(i: number): { translateToString(trim: boolean): string } } } };
    }).zeltoTerminal;
    const b = t.buffer.active;
    const out: string[] = [];
    for (let i = 0; i < b.length; i++) out.push(b.getLine(i)!.translateToString(true));
    return out.filter((l) => l.length > 0);
  });
}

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

  await page.reload();
  await page.waitForSelector('.terminal[data-state="live"]', { timeout: 30000 });
  await waitFor(page, 'the replayed tail', (l) => l.includes('300000') && l.includes('done'));
  await page.click('.terminal');
  await page.keyboard.type('echo after""reload\n');
  await waitFor(page, 'the shell after the replay', (l) => l.includes('afterreload'));
});

