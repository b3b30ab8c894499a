// A window's start in the real application: the header with its three round buttons over the live
// terminal and no browser menu on a right click; the keep-awake setting handed to the application
// once at start and again only when the file changes it; the start failure view when the paths
// cannot be had (its message shown as text); the page's title, its policy against inline scripts,
// and the shell's refusal of a window made by the page.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { sleep } from './app_fixture';
import { ZeltoApp } from './zelto_app';

// Records the page's calls with their arguments, keeps its socket, counts the contextmenu events
// that reached the window still allowed, records policy violations, and the time of the first
// prompt the terminal's shell announces.
const RECORDER = `(() => {
  const w = window; w.__invokes = []; w.__menus = []; w.__violations = []; w.__prompt = null;
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (d) {
    w.__ws = this;
    if (typeof d === 'string' && d.includes('"invoke"')) {
      try {
        const m = JSON.parse(d);
        if (m.t === 'invoke') w.__invokes.push({ cmd: m.cmd, args: m.args, at: performance.now() });
      } catch {}
    }
    return send.call(this, d);
  };
  window.addEventListener('contextmenu', (e) => w.__menus.push(e.defaultPrevented));
  document.addEventListener('securitypolicyviolation', (e) => w.__violations.push(e.violatedDirective));
  const seen = new MutationObserver(() => {
    const pane = document.querySelector('app-terminal');
    const term = pane && pane.zeltoTerminal;
    if (!term) return;
    seen.disconnect();
    term.parser.registerOscHandler(733, (data) => {
      if (w.__prompt === null && data.startsWith('ZELTO:PROMPT')) w.__prompt = performance.now();
      return false;
    });
  });
  seen.observe(document, { childList: true, subtree: true });
})();`;

// Answers the page's one call for the data folder with an error whose text holds markup.
const HOME_FAILS = `(() => {
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (d) {
    if (typeof d === 'string' && d.includes('get_zelto_home_dir')) {
      const m = JSON.parse(d);
      if (m.t === 'invoke' && m.cmd === 'get_zelto_home_dir') {
        const reply = JSON.stringify({ t: 'reply', id: m.id, ok: false, error: '<b>x</b> no home' });
        setTimeout(() => this.onmessage({ data: reply }), 0);
        return;
      }
    }
    return send.call(this, d);
  };
})();`;

interface Invoke {
  cmd: string;
  args: Record<string, unknown>;
  at: number;
}

async function openPage(app: ZeltoApp, script: string, waitLive = true): Promise<Page> {
  const page = await (await app.browser()).newPage({ viewport: { width: 1000, height: 700 } });
  await page.addInitScript(script);
  await page.goto(await app.windowUrl());
  if (waitLive) await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
  return page;
}

const invokes = (page: Page): Promise<Invoke[]> =>
  page.evaluate(() => (window as unknown as { __invokes: Invoke[] }).__invokes);

async function until<T>(what: string, probe: () => Promise<T | undefined>, ms = 15000): Promise<T> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await probe();
    if (v !== undefined) return v;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

describe('the window as it starts', () => {
  const app = new ZeltoApp('zelto-startup-');
  let page: Page;
  before(async () => {
    app.start();
    page = await openPage(app, RECORDER);
  });
  after(() => app.stop());

  test('a 34 px header with three round 22 px buttons at its right edge over the live terminal', async () => {
    const layout = await page.evaluate(() => {
      const box = (e: Element) => {
        const r = e.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
      };
      const buttons = Array.from(document.querySelectorAll('app-window-buttons button'));
      return {
        width: window.innerWidth,
        header: box(document.querySelector('app-root header')!),
        terminal: box(document.querySelector('app-terminal[data-state="live"]')!),
        buttons: buttons.map((b) => ({ ...box(b), radius: getComputedStyle(b).borderRadius })),
        icons: buttons.map((b) => {
          const icon = b.querySelector('.icon')!;
          const style = getComputedStyle(icon);
          return {
            name: icon.getAttribute('data-icon'),
            width: icon.getBoundingClientRect().width,
            mask: style.maskImage || style.webkitMaskImage,
          };
        }),
      };
    });
    assert.equal(layout.header.top, 0);
    assert.equal(layout.header.height, 34);
    assert.equal(layout.header.width, layout.width);
    assert.ok(layout.terminal.top >= 34, `terminal at ${layout.terminal.top}`);
    assert.equal(layout.buttons.length, 3);
    for (const b of layout.buttons) {
      assert.deepEqual([b.width, b.height, b.top], [22, 22, 5]);
      assert.equal(b.radius, '50%');
    }
    assert.equal(layout.buttons[2]!.right, layout.width - 5);
    assert.equal(layout.buttons[1]!.left - layout.buttons[0]!.right, 10);
    assert.equal(layout.buttons[2]!.left - layout.buttons[1]!.right, 10);
    assert.deepEqual(
      layout.icons.map((i) => [i.name, i.width]),
      [
        ['window-minimize', 12],
        ['linux-arrow-expand', 12],
        ['close', 12],
      ],
    );
    for (const i of layout.icons) assert.match(i.mask, new RegExp(`/assets/icons/window-controls/${i.name}\\.svg`));
    // the icons are served
    for (const i of layout.icons) {
      const type = await page.evaluate(
        async (n) => (await fetch(`/assets/icons/window-controls/${n}.svg`)).headers.get('content-type'),
        i.name,
      );
      assert.equal(type, 'image/svg+xml');
    }
  });

  test('a right click on the terminal or the header opens no browser menu', async () => {
    await page.mouse.click(500, 400, { button: 'right' });
    await page.mouse.click(300, 15, { button: 'right' });
    const menus = await page.evaluate(() => (window as unknown as { __menus: boolean[] }).__menus);
    assert.deepEqual(menus, [true, true]);
  });

  test('the first prompt comes up (time from opening the page)', async () => {
    const at = await until('the first prompt', () =>
      page.evaluate(() => (window as unknown as { __prompt: number | null }).__prompt ?? undefined),
    );
    console.log(`first prompt ${at.toFixed(0)} ms after the page was opened`);
  });

  test('keep-awake: false once at start, then each change the file makes, and nothing more', async () => {
    const keepAwake = async () =>
      (await invokes(page)).filter((i) => i.cmd === 'keep_awake_set').map((i) => i.args['on']);
    const background = async () =>
      (await invokes(page)).filter((i) => i.cmd === 'background_set').map((i) => i.args['on']);
    assert.deepEqual(await keepAwake(), [false]);
    assert.deepEqual(await background(), [false]);
    const file = join(app.dataDir, 'zelto.config');
    const text = readFileSync(file, 'utf8');
    const saved = (extra: string) => {
      writeFileSync(file, `${text}${extra}`);
    };
    saved('\ngeneral.keep_awake = true\n');
    await until('keep_awake_set true', async () => ((await keepAwake()).length === 2 ? true : undefined));
    saved('\ngeneral.keep_awake = false\n');
    await until('keep_awake_set false', async () => ((await keepAwake()).length === 3 ? true : undefined));
    // a change of another setting is read, but hands nothing over
    const reads = (await invokes(page)).filter((i) => i.cmd === 'plugin:fs|read_text_file').length;
    appendFileSync(file, 'font.size = 15\n');
    await until('the file read again', async () =>
      (await invokes(page)).filter((i) => i.cmd === 'plugin:fs|read_text_file').length > reads ? true : undefined,
    );
    await sleep(300);
    assert.deepEqual(await keepAwake(), [false, true, false]);
    assert.deepEqual(await background(), [false]);
  });

  test('the page is titled "Zelto", runs no inline script, and may not make a window itself', async () => {
    assert.equal(await page.title(), 'Zelto');
    const ran = await page.evaluate(async () => {
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true';
      document.head.append(script);
      await new Promise((r) => setTimeout(r, 100));
      return (window as unknown as { __inlineRan?: boolean }).__inlineRan === true;
    });
    assert.equal(ran, false);
    const violations = await page.evaluate(() => (window as unknown as { __violations: string[] }).__violations);
    assert.ok(
      violations.some((v) => v.startsWith('script-src')),
      JSON.stringify(violations),
    );
    const reply = await page.evaluate(
      () =>
        new Promise<{ ok: boolean; error: unknown }>((resolve) => {
          const ws = (window as unknown as { __ws: WebSocket }).__ws;
          const id = 990001;
          ws.addEventListener('message', (e) => {
            if (typeof e.data !== 'string') return;
            const m = JSON.parse(e.data) as { t: string; id: number; ok: boolean; error: unknown };
            if (m.t === 'reply' && m.id === id) resolve(m);
          });
          ws.send(
            JSON.stringify({
              t: 'invoke',
              id,
              cmd: 'plugin:window|create',
              args: { options: { label: 'win-1', url: '/' } },
            }),
          );
        }),
    );
    assert.equal(reply.ok, false);
    assert.equal(reply.error, 'Command plugin:window|create not found');
  });
});

describe('a window that cannot start', () => {
  const app = new ZeltoApp('zelto-startup-fails-');
  before(() => app.start());
  after(() => app.stop());

  test('shows the start failure view with the error as text, and nothing of the workbench', async () => {
    const page = await (await app.browser()).newPage();
    const consoleErrors: string[] = [];
    page.on('console', (m) => {
      if (m.type() === 'error') consoleErrors.push(m.text());
    });
    await page.addInitScript(HOME_FAILS);
    await page.goto(await app.windowUrl());
    await page.waitForSelector('.start-failure', { timeout: 20000 });
    const view = await page.evaluate(() => ({
      heading: document.querySelector('.start-failure h1')?.textContent,
      pre: document.querySelector('.start-failure pre')?.textContent,
      markup: document.querySelector('.start-failure pre')?.children.length,
      hint: document.querySelector('.start-failure p')?.textContent,
      root: document.querySelector('app-root')?.innerHTML ?? null,
    }));
    assert.deepEqual(view, {
      heading: 'Zelto could not start',
      pre: '<b>x</b> no home',
      markup: 0,
      hint: 'The log file in the Zelto directory has the details.',
      root: null,
    });
    assert.ok(
      consoleErrors.some((t) => t.includes('Zelto could not start')),
      JSON.stringify(consoleErrors),
    );
  });
});
