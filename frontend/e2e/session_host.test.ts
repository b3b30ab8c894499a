// The terminal session host against the real application and a real bash with its integration: the
// session token reaches the shell and comes back in the integration's capabilities message; after a
// reload the same shell is shown running with its earlier output and token while keys typed during
// the replay never reach it; a second window takes the shell over and the first follows it
// read-only; and a default profile whose program does not exist shows the host's reason.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Browser, Page } from 'playwright-core';
import { connect, sleep } from './app_fixture';
import {
  screen,
  takeOverFromBridge,
  terminalIdOf,
  TYPE_DURING_REPLAY,
  waitFor,
  waitForStored,
} from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const app = new ZeltoApp('zelto-session-host-');
let browser: Browser;
let first: Page;
let secondLabel: string;

// The second window is opened before any page connects: a bridge from Node on the main window's
// label would take the page's place. No page shows the second window; its bridge from here is the
// other window.
before(async () => {
  app.start({ settings: 'shell.default = bash\n' });
  browser = await app.browser();
  const bridge = connect(await app.window());
  try {
    await bridge.invoke('new_window');
  } finally {
    bridge.close();
  }
  secondLabel = (await app.window((l) => l.startsWith('win-'))).label;
});

after(async () => {
  await app.stop();
});

type Lines = {
  buffer: { active: { length: number; getLine(i: number): { translateToString(trim: boolean): string } } };
};
type Pane = HTMLElement & {
  zeltoTerminal: Lines;
  zeltoSession: { runtime: { status: string; reason?: string }; model: { sessionToken: string | null } };
};

const session = (page: Page) =>
  page.evaluate(() => {
    const s = (document.querySelector('app-terminal') as unknown as Pane).zeltoSession;
    return { status: s.runtime.status, reason: s.runtime.reason ?? null, token: s.model.sessionToken };
  });

// Keeps the token of every capabilities message the widget parses (the integration's OSC 733).
const CAPS_TOKENS = `(() => {
  const w = window; w.__capsTokens = [];
  const seen = new MutationObserver(() => {
    const pane = document.querySelector('app-terminal');
    const term = pane && pane.zeltoTerminal;
    if (!term || term.__capsHooked) return;
    term.__capsHooked = true;
    term.parser.registerOscHandler(733, (data) => {
      if (data.startsWith('ZELTO:CAPS;')) {
        const m = /(?:^|;)token=([^;]*)/.exec(data.slice('ZELTO:CAPS;'.length));
        w.__capsTokens.push(m ? m[1] : null);
      }
      return false;
    });
  });
  seen.observe(document, { childList: true, subtree: true });
})();`;

const lineAfter = (lines: string[], prefix: string) => lines.find((l) => l.startsWith(prefix))?.slice(prefix.length);

test('the session token reaches the shell and comes back in the capabilities message', async () => {
  first = await browser.newPage();
  await first.addInitScript(CAPS_TOKENS);
  await first.goto(await app.windowUrl());
  await first.waitForSelector('app-terminal[data-runtime="running"]', { timeout: 30000 });
  await first.click('app-terminal');
  await first.keyboard.type('echo TOKEN=$(printenv ZELTO_SESSION_TOKEN)\n');
  const lines = await waitFor(first, 'the token', (l) => l.some((x) => /^TOKEN=/.test(x)));
  const token = lineAfter(lines, 'TOKEN=');
  assert.match(token ?? '', /^[0-9a-f]{32}$/);
  const caps = await first.evaluate(() => (window as unknown as { __capsTokens: (string | null)[] }).__capsTokens);
  assert.deepEqual(caps, [token]);
  assert.equal((await session(first)).token, token);
});

test('after a reload the same shell is shown with its output and token; keys typed during the replay are dropped', async () => {
  // enough output that the replay comes in many pieces
  await first.keyboard.type('seq 1 100000; echo PID=$$\n');
  const before = await waitFor(first, 'the shell pid', (l) => l.some((x) => /^PID=\d+$/.test(x)));
  const pid = lineAfter(before, 'PID=');
  const { token } = await session(first);

  await waitForStored(app.dataDir, await terminalIdOf(first));
  await first.addInitScript(TYPE_DURING_REPLAY);
  await first.reload();
  await first.waitForSelector('app-terminal[data-runtime="running"]', { timeout: 30000 });
  await waitFor(first, 'the earlier output', (l) => l.includes(`PID=${pid}`));
  assert.equal(
    await first.evaluate(() => (window as unknown as { __typedDuringReplay: boolean }).__typedDuringReplay),
    true,
  );
  assert.equal((await session(first)).token, token);
  await first.click('app-terminal');
  await first.keyboard.type('echo AGAIN=$$ TOKEN2=$(printenv ZELTO_SESSION_TOKEN)\n');
  const after = await waitFor(first, 'the shell after the reload', (l) => l.some((x) => x.startsWith('AGAIN=')));
  assert.equal(lineAfter(after, 'AGAIN='), `${pid} TOKEN2=${token}`);
  assert.ok(
    !after.some((l) => l.includes('MARKER')),
    `keys typed during the replay reached the shell: ${JSON.stringify(after.slice(-6))}`,
  );
});

test('another window takes the shell over; the first shows it taken over and follows it read-only', async () => {
  const terminalId = await terminalIdOf(first);
  // the second window's bridge attaches the shell, as that window's page would
  const second = await app.bridge((l) => l === secondLabel);
  const shown = await takeOverFromBridge(second, terminalId);
  await first.waitForSelector('app-terminal[data-runtime="takenOver"]', { timeout: 30000 }).catch(async (e) => {
    throw new Error(`${e}: ${JSON.stringify(await session(first))}`);
  });
  assert.equal((await session(first)).status, 'takenOver');
  await second.invoke('pty_write', { terminalId, data: 'echo from""second\n' });
  await waitFor(first, 'the read-along widget following it', (l) => l.includes('fromsecond'));
  // the first window's widget is read-only while the other drives the shell
  await first.click('app-terminal');
  await first.keyboard.type('echo from""first\n');
  await sleep(500);
  assert.ok(!shown.text().includes('fromfirst'));
  assert.ok(!(await screen(first)).includes('fromfirst'));
});

test("a default profile whose program does not exist shows the host's reason in the pane", async () => {
  const broken = new ZeltoApp('zelto-session-host-broken-');
  try {
    broken.start({
      settings:
        'shell.default = broken\nshell.profiles.broken.shell_type = Bash\nshell.profiles.broken.path = /nonexistent/sh\n',
    });
    const page = await (await broken.browser()).newPage();
    await page.goto(await broken.windowUrl());
    await page.waitForSelector('app-terminal[data-runtime="failed"]', { timeout: 30000 });
    const { status, reason } = await session(page);
    assert.equal(status, 'failed');
    assert.ok(reason && reason.length > 0);
    assert.equal((await page.textContent('.start-failed-reason'))?.trim(), reason);
    assert.equal((await page.textContent('.start-failed-title'))?.trim(), 'The shell could not be started');
  } finally {
    await broken.stop();
  }
});
