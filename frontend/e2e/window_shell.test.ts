// The window's own terminal in Chromium against the real application, with a fresh HOME where bash
// and zsh are installed: the front end installs the integration files, starts zsh with a session
// token, and the widget gets the integration's messages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { sleep } from './app_fixture';
import { ZeltoApp } from './zelto_app';

const app = new ZeltoApp('zelto-window-shell-');
let page: Page;

// The test's own OSC 733 handler on the pane's widget, registered as soon as the widget exists
// (before the shell is spawned); it records the payloads.
const RECORD_OSC_733 = `(() => {
  const w = window; w.__osc733 = [];
  const seen = new MutationObserver(() => {
    const pane = document.querySelector('app-terminal');
    const term = pane && pane.zeltoTerminal;
    if (!term) return;
    seen.disconnect();
    term.parser.registerOscHandler(733, (data) => { w.__osc733.push(data); return true; });
  });
  seen.observe(document, { childList: true, subtree: true });
})();`;

type Cell = { isInvisible(): number };
type Line = { translateToString(trim: boolean): string; getCell(x: number): Cell | undefined };
type Term = { buffer: { active: { length: number; getLine(i: number): Line | undefined } } };

async function screen(): Promise<{ text: string; invisible: boolean }[]> {
  return page.evaluate(() => {
    const t = (document.querySelector('app-terminal') as unknown as { zeltoTerminal: Term }).zeltoTerminal;
    const b = t.buffer.active;
    const out: { text: string; invisible: boolean }[] = [];
    for (let i = 0; i < b.length; i++) {
      const line = b.getLine(i)!;
      out.push({ text: line.translateToString(true), invisible: (line.getCell(0)?.isInvisible() ?? 0) !== 0 });
    }
    return out;
  });
}

const payloads = (): Promise<string[]> => page.evaluate(() => (window as unknown as { __osc733: string[] }).__osc733);

async function until<T>(what: string, probe: () => Promise<T | undefined>, ms = 30000): Promise<T> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await probe().catch(() => undefined);
    if (v !== undefined) return v;
    await sleep(100);
  }
  const lines = (await screen().catch(() => [])).map((l) => l.text).filter((l) => l);
  throw new Error(`timed out waiting for ${what}; screen ends ${JSON.stringify(lines.slice(-6))}`);
}

const lineOnScreen = (want: RegExp) =>
  until(`a line ${want}`, async () => (await screen()).map((l) => l.text).find((l) => want.test(l)));

before(async () => {
  app.start();
  const browser = await app.browser();
  page = await browser.newPage();
  await page.addInitScript(RECORD_OSC_733);
  await page.goto(await app.windowUrl());
  await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
});

after(async () => {
  await app.stop();
});

test('the window starts zsh with the integration and its token', async () => {
  const caps = await until('the capabilities message', async () =>
    (await payloads()).find((p) => p.startsWith('ZELTO:CAPS;')),
  );
  assert.match(caps, /;shell=zsh;os=linux;/);
  const token = /^ZELTO:CAPS;token=([0-9a-f]{32});/.exec(caps)?.[1];
  assert.ok(token, caps);

  await page.click('app-terminal');
  await page.keyboard.type('echo "tok:$ZELTO_SESSION_TOKEN"\n');
  assert.equal(await lineOnScreen(/^tok:/), `tok:${token}`);
  await page.keyboard.type('zelto --version\n');
  assert.equal(await lineOnScreen(/^zelto \d/), 'zelto 0.5.1');

  await page.keyboard.type("cd /tmp; printf 'a;b|c\\n'\n");
  const prompt = await until('the prompt after the printf', async () =>
    (await payloads()).find((p) => p.startsWith('ZELTO:PROMPT;') && p.includes(';command=cd /tmp\\; printf ')),
  );
  assert.match(prompt, new RegExp(`^ZELTO:PROMPT;token=${token};returnCode=0;`));
  assert.ok(prompt.includes(';directory=/tmp;'), prompt);
  assert.ok(prompt.includes(";command=cd /tmp\\; printf 'a\\;b\\|c\\\\n';"), prompt);

  // the prompt's marker line is in the buffer, drawn invisible
  const markers = (await screen()).filter((l) => /^\^\^#\d+$/.test(l.text));
  assert.ok(markers.length >= 4, JSON.stringify(markers));
  assert.ok(
    markers.every((l) => l.invisible),
    JSON.stringify(markers),
  );
});

test('the integration folder holds the bash, zsh and PowerShell files and the version', () => {
  const folder = join(app.dataDir, 'shell-integration', '1.4.0');
  assert.equal(readFileSync(join(folder, 'VERSION'), 'utf8'), '1.4.0');
  assert.deepEqual(readdirSync(join(folder, 'bash')).sort(), ['bootstrap.bash', 'integration.bash']);
  assert.deepEqual(readdirSync(join(folder, 'zsh')).sort(), [
    '.zprofile',
    '.zshenv',
    '.zshrc',
    'bootstrap.zsh',
    'integration.zsh',
  ]);
  assert.equal(
    readFileSync(join(folder, 'zsh', '.zshrc'), 'utf8'),
    readFileSync(join(folder, 'zsh', 'bootstrap.zsh'), 'utf8'),
  );
  // installed for PowerShell sessions; nothing runs them on this machine
  assert.deepEqual(readdirSync(join(folder, 'pwsh')).sort(), ['bootstrap.ps1', 'line-editor.ps1']);
});
