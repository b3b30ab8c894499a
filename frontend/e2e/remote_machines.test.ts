// Two instances (A and B, each with a HOME of its own and its own page in Debian's chromium) in a
// network namespace with only loopback, reaching each other through the relay on 127.77.0.1: they
// pair in the Remote Machines panel by A's invitation with the same check number on both pages, A
// starts a shell on B that prints B's HOME, B lists that shell as opened by A and takes it over
// while A's pane says so, and A takes it back with its earlier output. A coding agent in B's own
// shell, which B shares, shows on A, and at once on A's page reloaded, where A's shell on B is live.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, type ChildProcess } from 'node:child_process';
import { Browser, Page } from 'playwright-core';
import { sleep } from './app_fixture';
import { panes, paneLines, typeInto, waitForPane, waitForStored } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const RELAY = 'http://127.77.0.1/';
const a = new ZeltoApp('zelto-remote-a-');
const b = new ZeltoApp('zelto-remote-b-');
let relay: ChildProcess | null = null;
let pageA: Page;
let pageB: Page;
let shellOnB = '';
let ownShellOfB = '';
const timings: string[] = [];

async function until<T>(what: string, probe: () => Promise<T | undefined | false>, ms = 30000): Promise<T> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await probe().catch(() => undefined);
    if (v !== undefined && v !== false) return v;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function open(app: ZeltoApp, browser: Browser): Promise<Page> {
  const url = new URL(await app.windowUrl());
  url.search = 'zelto-test-hooks';
  const p = await browser.newPage();
  await p.setViewportSize({ width: 1300, height: 850 });
  await p.goto(url.toString());
  await p.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
  return p;
}

// The panel, opened again when it closed (it goes when a pane takes the keyboard).
async function openPanel(p: Page): Promise<void> {
  if ((await p.locator('app-remote-side').count()) > 0 && (await p.locator('app-remote-side').isVisible())) return;
  await p
    .locator('.tab-grid:not(.away) app-pane')
    .first()
    .click({ position: { x: 4, y: 4 } });
  await p.keyboard.press('Control+Alt+M');
  await p.waitForSelector('app-remote-side', { timeout: 20000 });
}

function startRelay(): Promise<void> {
  const exe = process.env['ZELTO_RELAY'];
  if (!exe) throw new Error('ZELTO_RELAY is not set');
  const child = spawn(exe, ['--listen', '127.77.0.1:7842'], { stdio: ['ignore', 'pipe', 'inherit'] });
  relay = child;
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout!.on('data', (d: Buffer) => {
      out += d.toString();
      if (out.includes('listening ')) resolve();
    });
    child.once('exit', (code) => reject(new Error(`the relay ended with ${code}`)));
  });
}

const settings = 'shell.default = bash\n';
const relayArgs = ['--set', `feature.remote.relay=${RELAY}`];
// B lets paired machines see its coding agents
const argsOfB = [...relayArgs, '--set', 'feature.remote.new_shells=on', '--set', 'feature.coding_agents.share=on'];

before(async () => {
  if (process.env['ZELTO_ISOLATED_NET'] !== '1') throw new Error('run this through tests/isolated_net');
  await startRelay();
  a.start({ settings, args: relayArgs });
  b.start({ settings, args: argsOfB });
  pageA = await open(a, await a.browser());
  pageB = await open(b, await b.browser());
  ownShellOfB = (await panes(pageB))[0]!.id;
  await openPanel(pageA);
  await openPanel(pageB);
});

after(async () => {
  if (timings.length > 0) console.log(`remote machines: ${timings.join(', ')}`);
  await a.stop();
  await b.stop();
  relay?.kill('SIGKILL');
});

const text = (p: Page, selector: string) => p.locator(selector).first().innerText();
const digits = (s: string) => s.replace(/\D/g, '');

test("A and B pair by A's invitation, comparing the same six digits on both pages", async () => {
  for (const p of [pageA, pageB]) {
    assert.match(
      await text(p, 'app-remote-side'),
      /No remotes yet\. Pair with another machine to open its shells here\./,
    );
    await p.click('app-remote-side button.pair');
    await p.waitForSelector('app-remote-reachable-dialog');
    assert.match(
      await text(p, 'app-remote-reachable-dialog'),
      /It connects to 127\.77\.0\.1, so machines in other networks reach it\./,
    );
    await p.click('app-remote-reachable-dialog button:has-text("Make reachable")');
    await p.waitForSelector('app-remote-pair-form');
    await p.click('app-remote-pair-form button:has-text("Different network")');
  }
  const invitation = await until(
    "A's invitation",
    async () => (await text(pageA, 'app-remote-pair-form .invitation .text')).trim() || undefined,
  );
  const started = Date.now();
  await pageB.fill('app-remote-pair-form input[placeholder="Paste invitation"]', invitation);
  await pageB.click('app-remote-pair-form button:has-text("Pair")');
  await pageA.waitForSelector('app-remote-pairing-ask-dialog', { timeout: 30000 });
  assert.match(
    await text(pageA, 'app-remote-pairing-ask-dialog'),
    /wants to pair with this machine\. Continue only if you started this there\./,
  );
  await pageA.click('app-remote-pairing-ask-dialog button:has-text("Continue")');
  await pageA.waitForSelector('app-remote-pairing-check-dialog', { timeout: 30000 });
  await pageB.waitForSelector('app-remote-pair-form .check', { timeout: 30000 });
  assert.match(await text(pageA, 'app-remote-pairing-check-dialog'), /Does .+ show this exact number\?/);
  assert.match(await text(pageB, 'app-remote-pair-form'), /Does .+ show this exact number\?/);
  const checkA = digits(await text(pageA, 'app-remote-pairing-check-dialog .check'));
  const checkB = digits(await text(pageB, 'app-remote-pair-form .check'));
  assert.match(checkA, /^\d{6}$/);
  assert.equal(checkA, checkB);
  await pageB.click('app-remote-pair-form button:has-text("Pair machines")');
  await pageA.click('app-remote-pairing-check-dialog button:has-text("Pair machines")');
  for (const p of [pageA, pageB]) {
    await until('"Paired with …"', async () => /Paired with .+\./.test(await text(p, 'app-remote-pair-form')));
  }
  timings.push(`pairing ${Date.now() - started} ms`);
});

test("A starts a shell on B in a tab with B's badge, and it prints B's HOME", async () => {
  await pageA.click('app-remote-side button.back');
  const host = pageA.locator('app-remote-side .host').first();
  await until("B in A's panel", async () => (await host.count()) > 0);
  if ((await host.getAttribute('data-connection')) === 'disconnected') await host.locator('.host-name').click();
  const started = Date.now();
  await until('B connected', async () => (await host.getAttribute('data-connection')) === 'connected');
  assert.match(await host.locator('.connection').innerText(), /^connected/);
  const newShell = host.locator('button.new-shell');
  await until('"New shell on …"', async () => (await newShell.count()) > 0);
  timings.push(`connecting ${Date.now() - started} ms`);
  assert.match(await newShell.innerText(), /^New shell on .+/);
  const before = new Set((await panes(pageA)).map((x) => x.id));
  await newShell.click();
  shellOnB = await until('the new pane', async () => (await panes(pageA)).find((x) => !before.has(x.id))?.id);
  await pageA.waitForSelector(`app-terminal[data-terminal-id="${shellOnB}"][data-state="live"]`, { timeout: 30000 });
  await until("B's badge on the tab", async () => (await pageA.locator('app-machine-badge').count()) > 0);
  await waitForPane(pageA, shellOnB, 'a prompt', (l) => l.length > 0);
  await typeInto(pageA, shellOnB, 'echo "home=$HOME"\n');
  await waitForPane(pageA, shellOnB, "B's HOME", (l) => l.some((x) => x.trim() === `home=${b.home}`));
  assert.ok(!(await paneLines(pageA, shellOnB)).some((x) => x.trim() === `home=${a.home}`));
});

test('B takes the shell opened by A over, A\'s pane says so, and "Take over" brings it back with its output', async () => {
  await pageB.click('app-remote-side button.back');
  const heading = pageB.locator('app-remote-side .heading.opened-by');
  await until('"Opened by …" in B\'s panel', async () => (await heading.count()) > 0);
  assert.match(await heading.innerText(), /^Opened by .+/);
  const row = pageB.locator('app-remote-side app-remote-shell-row').last();
  await row.locator('button.bring').click();
  await pageB.waitForSelector(`app-terminal[data-terminal-id="${shellOnB}"][data-state="live"]`, { timeout: 30000 });
  await waitForPane(pageB, shellOnB, 'the earlier output on B', (l) => l.some((x) => x.trim() === `home=${b.home}`));
  // A's pane says B has it: over the terminal ("… is using this shell."), or, while it reads along,
  // in its header's tag ("… is typing")
  const pane = pageA.locator(`app-pane[data-terminal-id="${shellOnB}"]`);
  const overlay = pane.locator('.start-failed-overlay');
  const tag = pane.locator('app-pane-header .read-along.typing');
  const takeOver = await until("A's pane to say B uses it", async () => {
    if ((await overlay.count()) > 0 && / is using this shell\./.test(await overlay.innerText()))
      return overlay.locator('button:has-text("Take over")');
    if ((await tag.count()) > 0) return tag.locator('button:has-text("Take over")');
    return undefined;
  });
  await takeOver.click();
  await pageA.waitForSelector(`app-terminal[data-terminal-id="${shellOnB}"][data-state="live"]`, { timeout: 30000 });
  await until(
    "B's pane to let go",
    async () => (await pageB.locator(`app-terminal[data-terminal-id="${shellOnB}"][data-state="live"]`).count()) === 0,
  );
  await waitForPane(pageA, shellOnB, 'the earlier output back on A', (l) =>
    l.some((x) => x.trim() === `home=${b.home}`),
  );
});

test("Claude asking a question in B's own shell shows on A, and at once on A's page reloaded, where A's shell on B comes back live", async () => {
  // B's own shell is in its first tab; the shell it took over and gave back has the active one
  await pageB.locator('app-tab-list .tab[data-tab-id]').first().click();
  await typeInto(pageB, ownShellOfB, "printf '\\033]7501;state=blocked:kind=question:app=Claude\\007'; sleep 300\n");
  const rail = pageA.locator('.rail-button[data-rail-label="Coding Agents"]');
  const card = pageA.locator(`app-coding-agents-side .card[data-terminal="${ownShellOfB}"]`);
  await rail.click();
  await until(
    'the card on A',
    async () => (await card.locator('.label').textContent({ timeout: 1000 })) === 'Has a question',
  );
  // B's own shell has no pane on A: the card knows B from the status alone, and names it as A's tab
  // of the shell on B does
  const nameOfB = (await pageA.locator('app-tab-list app-machine-badge .name').first().innerText()).trim();
  assert.ok(nameOfB.length > 0);
  const badgeOnCard = () =>
    card
      .locator('app-machine-badge .name')
      .innerText({ timeout: 1000 })
      .then((t) => t.trim());
  await until("B's badge on the card", async () => (await badgeOnCard()) === nameOfB, 5000);
  // a reload lays out only what the automatic save stored, and the tab of A's shell on B is new: its
  // save waits for 2.5 s without output
  await waitForStored(a.dataDir, shellOnB);
  // nothing is reported after the reload: the card comes from B's host answering statuses
  await pageA.reload();
  await pageA.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
  if ((await pageA.locator('app-coding-agents-side').count()) === 0) await rail.click();
  await until(
    'the card after the reload',
    async () => (await card.locator('.label').textContent({ timeout: 1000 })) === 'Has a question',
    10000,
  );
  assert.equal(await card.getAttribute('data-state'), 'blocked');
  await until("B's badge on the card after the reload", async () => (await badgeOnCard()) === nameOfB, 5000);
  await pageA.waitForSelector(`app-terminal[data-terminal-id="${shellOnB}"][data-state="live"]`, { timeout: 10000 });
  await typeInto(pageA, shellOnB, 'echo "again=$HOME"\n');
  await waitForPane(
    pageA,
    shellOnB,
    'the shell on B answering after the reload',
    (l) => l.some((x) => x.trim() === `again=${b.home}`),
    10000,
  );
  await pageB.click(`app-terminal[data-terminal-id="${ownShellOfB}"]`);
  await pageB.keyboard.press('Control+C');
});

let secondShell = '';

test('"Disconnect" shows B offline and closes A\'s pane; B\'s name connects again and "New shell on …" opens another', async () => {
  await openPanel(pageA);
  const host = pageA.locator('app-remote-side .host').first();
  await host.locator('button.more').click();
  await pageA.click('app-context-menu >> text=Disconnect');
  await until(
    "A's pane of the shell to close",
    async () => (await pageA.locator(`app-pane[data-terminal-id="${shellOnB}"]`).count()) === 0,
  );
  // the closed pane's tab gives the keyboard to another pane, which closes the panel: the panel is
  // opened again once that happened, or it would close under the probes that follow
  await until('the keyboard in another pane', async () =>
    pageA.evaluate(() => document.activeElement?.closest('app-pane') != null),
  );
  await pageA.locator('app-remote-side').waitFor({ state: 'hidden', timeout: 20000 });
  await openPanel(pageA);
  await until('B offline', async () => (await host.getAttribute('data-connection')) === 'disconnected');
  assert.match(await host.locator('.connection').innerText(), /^offline/);
  const started = Date.now();
  await host.locator('.host-name').click();
  await until('B connected again', async () => (await host.getAttribute('data-connection')) === 'connected');
  timings.push(`connecting again ${Date.now() - started} ms`);
  const before = new Set((await panes(pageA)).map((x) => x.id));
  const newShell = host.locator('button.new-shell');
  await until('"New shell on …"', async () => (await newShell.count()) > 0);
  await newShell.click();
  secondShell = await until('another pane', async () => (await panes(pageA)).find((x) => !before.has(x.id))?.id);
  await waitForPane(pageA, secondShell, 'a prompt', (l) => l.length > 0);
});

test("with B stopped A's pane waits and fails to connect; B back on its HOME: the shell no longer runs; removing B while stopped warns", async () => {
  const waiting = pageA.locator(`app-pane[data-terminal-id="${secondShell}"] app-waiting-pane`);
  const stopped = Date.now();
  process.kill(b.pid!, 'SIGKILL');
  // a peer that went away unannounced is noticed when its connection times out (60 s without a byte)
  await until(
    '"Connecting to …"',
    async () => (await waiting.count()) > 0 && /^Connecting to .+…/.test(await waiting.innerText()),
    100000,
  );
  timings.push(`a stopped machine noticed ${Date.now() - stopped} ms`);
  await until('"Could not connect to …"', async () => /Could not connect to .+/.test(await waiting.innerText()), 90000);
  timings.push(`connecting to it failed ${Date.now() - stopped} ms`);
  assert.equal(await waiting.locator('.waiting-actions button').first().innerText(), 'Retry');
  const restarted = Date.now();
  await b.restart({ settings, args: argsOfB });
  // pairing is switched on by B's window, which runs in its page
  pageB = await open(b, await b.browser());
  await until(
    '"The shell no longer runs on …"',
    async () => {
      const t = await waiting.innerText();
      if (/The shell no longer runs on .+/.test(t)) return true;
      // by itself or on "Retry"
      if (/Could not connect to/.test(t)) {
        await waiting.locator('.waiting-actions button:has-text("Retry")').click();
        await sleep(1000);
      }
      return false;
    },
    90000,
  );
  timings.push(`reconnection after the restart ${Date.now() - restarted} ms`);
  assert.deepEqual(await waiting.locator('.waiting-actions button').allInnerTexts(), ['Close']);

  process.kill(b.pid!, 'SIGKILL');
  await openPanel(pageA);
  const host = pageA.locator('app-remote-side .host').first();
  await host.locator('button.more').click();
  await pageA.click('app-context-menu >> text=Remove');
  await pageA.waitForSelector('app-confirm-dialog');
  assert.match(
    await text(pageA, 'app-confirm-dialog'),
    /^Remove .+\? This disconnects it and ends the shells it started here\. To reconnect, pair again\./,
  );
  await pageA.click('app-confirm-dialog button:has-text("Remove")');
  await until(
    '"Removed … here only"',
    async () => /Removed .+ here only/.test(await pageA.locator('body').innerText()),
    60000,
  );
  await until('no machine left', async () => /No remotes yet\./.test(await text(pageA, 'app-remote-side')), 30000);
});
