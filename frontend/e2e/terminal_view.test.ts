// The terminal view against the real application and a real bash: the scroll-to-bottom button, the
// context menu and its "Clear Buffer", the WebGL canvas surviving a lost context, the start-failed
// overlay and its "Retry", live and creation-only settings, a take-over followed in the read-along
// area, and the overlay of a shell ended by another client with its "New shell".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Browser, Page } from 'playwright-core';
import { connect, sleep } from './app_fixture';
import { takeOverFromBridge, terminalIdOf } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const SETTINGS = 'shell.default = bash\nterminal.webgl = true\n';
const app = new ZeltoApp('zelto-terminal-view-');
let browser: Browser;
let page: Page;

// The second window is opened before any page connects: the bridge on its label (no page ever
// shows it) is the "other client".
before(async () => {
  app.start({ settings: SETTINGS });
  browser = await app.browser();
  const bridge = connect(await app.window());
  try {
    await bridge.invoke('new_window');
  } finally {
    bridge.close();
  }
  await app.windowUrl((l) => l.startsWith('win-'));
  page = await browser.newPage();
  await page.goto(await app.windowUrl());
  await page.waitForSelector('app-terminal[data-runtime="running"]', { timeout: 30000 });
});

after(async () => {
  await app.stop();
});

type Xterm = {
  rows: number;
  options: Record<string, unknown>;
  buffer: {
    active: {
      length: number;
      viewportY: number;
      baseY: number;
      getLine(i: number): { translateToString(trim: boolean): string };
    };
  };
  scrollLines(n: number): void;
  scrollToBottom(): void;
  clearSelection(): void;
  selectAll(): void;
};

async function screen(p: Page): Promise<string[]> {
  return p.evaluate(() => {
    const t = (document.querySelector('app-terminal') as unknown as { zeltoTerminal: Xterm }).zeltoTerminal;
    const b = t.buffer.active;
    const out: string[] = [];
    for (let i = 0; i < b.length; i++) out.push(b.getLine(i)!.translateToString(true));
    return out.filter((l) => l.length > 0);
  });
}

async function waitFor(p: Page, what: string, ok: (lines: string[]) => boolean, ms = 30000): Promise<string[]> {
  const until = Date.now() + ms;
  let lines: string[] = [];
  while (Date.now() < until) {
    lines = await screen(p).catch(() => []);
    if (ok(lines)) return lines;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}; screen ends ${JSON.stringify(lines.slice(-5))}`);
}

async function until<T>(what: string, probe: () => Promise<T | undefined | false>, ms = 30000): Promise<T> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await probe();
    if (v !== undefined && v !== false) return v;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

const scroll = (p: Page, lines: number) =>
  p.evaluate((n) => {
    const t = (document.querySelector('app-terminal') as unknown as { zeltoTerminal: Xterm }).zeltoTerminal;
    t.scrollToBottom();
    t.scrollLines(-n);
  }, lines);

const menuEntries = (p: Page) =>
  p.$$eval('.menu > *', (els) =>
    els.map((e) =>
      e.classList.contains('separator')
        ? '---'
        : [e.querySelector('.label')?.textContent?.trim(), e.querySelector('.keybinding')?.textContent?.trim()]
            .filter(Boolean)
            .join(' '),
    ),
  );

test('the scroll-to-bottom button shows past 20 lines scrolled up and brings the prompt back', async () => {
  await page.click('.terminal-container');
  await page.keyboard.type('seq 1 300; echo END""MARK\n');
  // The prompt after the numbers is drawn before the view is scrolled: lines arriving later would
  // move the bottom away from the scrolled view.
  await waitFor(page, 'the numbers and the prompt after them', (l) => {
    const marker = l.findIndex((x, i) => i > l.indexOf('ENDMARK') && /^\^\^#\d+/.test(x));
    return l.includes('ENDMARK') && marker >= 0;
  });
  await scroll(page, 20);
  await sleep(300);
  assert.equal(await page.isVisible('.scroll-to-bottom-button'), false);
  await scroll(page, 21);
  const button = await page.waitForSelector('.scroll-to-bottom-button', { state: 'visible', timeout: 5000 });
  const box = (await button.boundingBox())!;
  const pane = (await (await page.$('.terminal-container'))!.boundingBox())!;
  assert.ok(box.x > pane.x + pane.width / 2 && box.y > pane.y + pane.height / 2, JSON.stringify({ box, pane }));
  await button.click();
  await page.waitForSelector('.scroll-to-bottom-button', { state: 'detached', timeout: 5000 });
  const atBottom = await page.evaluate(() => {
    const b = (document.querySelector('app-terminal') as unknown as { zeltoTerminal: Xterm }).zeltoTerminal.buffer
      .active;
    return b.viewportY === b.baseY;
  });
  assert.equal(atBottom, true);
});

test('a right click opens the terminal menu; with a selection Copy comes first; Clear Buffer empties the scrollback', async () => {
  await page.click('.terminal-container', { button: 'right' });
  await page.waitForSelector('.menu', { timeout: 5000 });
  assert.deepEqual(await menuEntries(page), [
    'Paste Ctrl+V',
    '---',
    'Split Right Alt+Shift+Right',
    'Split Left Alt+Shift+Left',
    'Split Down Alt+Shift+Down',
    'Split Up Alt+Shift+Up',
    '---',
    'Maximize Pane Ctrl+Shift+Enter',
    '---',
    'Clear Buffer Ctrl+Alt+C',
    'Close Terminal Ctrl+W',
  ]);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.menu', { state: 'detached', timeout: 5000 });

  await page.evaluate(() =>
    (document.querySelector('app-terminal') as unknown as { zeltoTerminal: Xterm }).zeltoTerminal.selectAll(),
  );
  await page.click('.terminal-container', { button: 'right' });
  await page.waitForSelector('.menu', { timeout: 5000 });
  assert.equal((await menuEntries(page))[0], 'Copy Ctrl+C');

  await page.click('.menu .item:has-text("Clear Buffer")');
  const lines = await until(
    'an empty scrollback',
    async () => {
      const b = await page.evaluate(
        () =>
          (document.querySelector('app-terminal') as unknown as { zeltoTerminal: Xterm }).zeltoTerminal.buffer.active
            .baseY,
      );
      return b === 0 ? await screen(page) : undefined;
    },
    10000,
  );
  assert.ok(!lines.some((l) => l === '150'), JSON.stringify(lines.slice(0, 5)));
});

test('the terminal draws with a WebGL canvas; a lost context shows the restoring overlay, then the terminal with its text', async () => {
  await page.click('.terminal-container');
  await page.keyboard.type('echo WEB""GL-TEXT\n');
  await waitFor(page, 'the text', (l) => l.includes('WEBGL-TEXT'));
  const lost = await page.evaluate(() => {
    const w = window as unknown as { __restoring: string[] };
    w.__restoring = [];
    new MutationObserver(() => {
      const o = document.querySelector('.webgl-restore-overlay');
      if (o && document.querySelector('.terminal-container.webgl-context-lost'))
        w.__restoring.push(o.textContent ?? '');
    }).observe(document.body, { childList: true, subtree: true, attributes: true });
    const canvases = Array.from(document.querySelectorAll('.terminal-container canvas')) as HTMLCanvasElement[];
    const gl = canvases.map((c) => c.getContext('webgl2')).find((c) => c && !c.isContextLost());
    if (!gl) return false;
    gl.getExtension('WEBGL_lose_context')!.loseContext();
    return true;
  });
  assert.equal(lost, true, 'no live WebGL2 canvas in the terminal');
  const seen = await until(
    'the restoring overlay',
    () => page.evaluate(() => (window as unknown as { __restoring: string[] }).__restoring[0]),
    15000,
  );
  assert.equal(seen.trim(), 'Restoring terminal renderer…');
  await page.waitForSelector('.webgl-restore-overlay', { state: 'detached', timeout: 15000 });
  const drawn = await until(
    'a live WebGL canvas again',
    () =>
      page.evaluate(() =>
        (Array.from(document.querySelectorAll('.terminal-container canvas')) as HTMLCanvasElement[]).some((c) => {
          const g = c.getContext('webgl2');
          return g !== null && !g.isContextLost();
        }),
      ),
    15000,
  );
  assert.equal(drawn, true);
  assert.equal(await page.isVisible('.terminal-container'), true);
  assert.ok((await screen(page)).includes('WEBGL-TEXT'));
});

test('font.size reaches the open terminal; terminal.tab_stop_width only a terminal made afterwards', async () => {
  const options = () =>
    page.evaluate(() => {
      const o = (document.querySelector('app-terminal') as unknown as { zeltoTerminal: Xterm }).zeltoTerminal.options;
      return { fontSize: o['fontSize'], tabStopWidth: o['tabStopWidth'] };
    });
  const before = await options();
  writeFileSync(join(app.dataDir, 'zelto.config'), `${SETTINGS}font.size = 18\nterminal.tab_stop_width = 4\n`);
  await until('the new font size', async () => (await options()).fontSize === 18);
  assert.equal((await options()).tabStopWidth, before.tabStopWidth);
  await page.reload();
  await page.waitForSelector('app-terminal[data-runtime="running"]', { timeout: 30000 });
  assert.deepEqual(await options(), { fontSize: 18, tabStopWidth: 4 });
});

test('a shell ended by another client shows its overlay; "New shell" starts one', async () => {
  const terminalId = await terminalIdOf(page);
  const other = await app.bridge((l) => l.startsWith('win-'));
  await other.invoke('host_kill_session', { terminalId });
  await page.waitForSelector('.start-failed-overlay', { timeout: 30000 }).catch(async (e) => {
    throw new Error(
      `${e}: ${await page.evaluate(() =>
        JSON.stringify(
          (document.querySelector('app-terminal') as unknown as { zeltoSession: { runtime: unknown } }).zeltoSession
            .runtime,
        ),
      )}`,
    );
  });
  assert.equal((await page.textContent('.start-failed-title'))?.trim(), 'The shell was ended by another Zelto');
  assert.equal((await page.textContent('.start-failed-line'))?.trim(), 'A new shell starts here.');
  assert.deepEqual(await page.$$eval('.start-failed-actions button', (b) => b.map((x) => x.textContent?.trim())), [
    'New shell',
    'Close',
  ]);
  await page.click('.start-failed-actions button:has-text("New shell")');
  await page.waitForSelector('.start-failed-overlay', { state: 'detached', timeout: 30000 });
  await page.waitForSelector('app-terminal[data-runtime="running"]', { timeout: 30000 });
  await page.click('.terminal-container');
  await page.keyboard.type('echo NEW""SHELL\n');
  await waitFor(page, 'the new shell', (l) => l.includes('NEWSHELL'));
});

test('a second window takes the shell over: the first follows it in the framed read-along area, then offers "Take over"', async () => {
  const terminalId = await terminalIdOf(page);
  // the second window's bridge attaches the shell, as that window's page would
  const second = await app.bridge((l) => l.startsWith('win-'));
  await takeOverFromBridge(second, terminalId);
  await page.waitForSelector('app-terminal.reads-along .read-along .read-along-scroll .read-along-terminal', {
    timeout: 30000,
  });
  assert.equal(await page.isVisible('app-terminal .terminal-container'), false);
  assert.equal(await page.isVisible('app-terminal-header'), false);
  const frame = await page.$eval('app-terminal', (e) => getComputedStyle(e, '::after').borderTopWidth);
  assert.equal(frame, '1px');
  await second.invoke('pty_write', { terminalId, data: 'echo from""second\n' });
  await waitFor(page, 'the read-along area following the second window', (l) => l.includes('fromsecond'));

  await second.invoke('pty_stop_read_along', { terminalId });
  await page.waitForSelector('.start-failed-overlay', { timeout: 30000 });
  assert.match((await page.textContent('.start-failed-title'))?.trim() ?? '', /^.+ is using this shell\.$/);
  assert.equal(await page.isVisible('.read-along'), false);
  await page.click('.start-failed-actions button:has-text("Take over")');
  await page.waitForSelector('app-terminal[data-runtime="running"]', { timeout: 30000 });
  await page.waitForSelector('.start-failed-overlay', { state: 'detached', timeout: 10000 });
});

test('after "Take over" a shell ended by another client still shows its overlay', async () => {
  const terminalId = await terminalIdOf(page);
  const other = await app.bridge((l) => l.startsWith('win-'));
  await other.invoke('host_kill_session', { terminalId });
  await page.waitForSelector('.start-failed-overlay', { timeout: 30000 }).catch(async (e) => {
    throw new Error(
      `${e}: ${await page.evaluate(() =>
        JSON.stringify(
          (document.querySelector('app-terminal') as unknown as { zeltoSession: { runtime: unknown } }).zeltoSession
            .runtime,
        ),
      )}`,
    );
  });
  assert.equal((await page.textContent('.start-failed-title'))?.trim(), 'The shell was ended by another Zelto');
});

test('a default profile whose program does not exist fails with its reason; after the file is fixed "Retry" starts it', async () => {
  const broken = new ZeltoApp('zelto-terminal-view-broken-');
  try {
    const shell = join(broken.home, 'bin', 'mysh');
    broken.start({
      settings: `shell.default = mine\nshell.profiles.mine.shell_type = Bash\nshell.profiles.mine.path = ${shell}\n`,
    });
    const p = await (await broken.browser()).newPage();
    await p.goto(await broken.windowUrl());
    await p.waitForSelector('.start-failed-overlay', { timeout: 30000 });
    assert.equal((await p.textContent('.start-failed-title'))?.trim(), 'The shell could not be started');
    assert.ok(((await p.textContent('.start-failed-reason')) ?? '').trim().length > 0);
    assert.deepEqual(await p.$$eval('.start-failed-actions button', (b) => b.map((x) => x.textContent?.trim())), [
      'Retry',
      'Close',
    ]);
    mkdirSync(join(broken.home, 'bin'), { recursive: true });
    symlinkSync('/bin/bash', shell);
    await p.click('.start-failed-actions button:has-text("Retry")');
    await p.waitForSelector('app-terminal[data-runtime="running"]', { timeout: 30000 });
    assert.equal(await p.isVisible('.start-failed-overlay'), false);
    await p.click('.terminal-container');
    await p.keyboard.type('echo RE""TRIED\n');
    await waitFor(p, 'the started shell', (l) => l.includes('RETRIED'));
  } finally {
    await broken.stop();
  }
});
