// The side panels around the terminals in the real application with a real bash: the command
// palette opens a tab; Process Info lists two sleeps under the shell and ends one; a program-status
// report of Claude asking a question shows its card, the rail badge and the toast, and again at once
// on a page reloaded while it waits; the terminal search
// pages through 300 matching lines and reveals one; About shows the
// third-party licences and, in a build without an update feed, says it does not look for updates;
// the Feature settings offer to add Zelto to the agent programs on PATH. And a
// first start on an empty HOME goes through the welcome, whose answers make the new settings file.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { sleep, until } from './app_fixture';
import { screen, terminalIdOf, waitFor } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const SETTINGS = [
  'shell.default = bash',
  'shell.profiles.bash.path = /bin/bash',
  'shell.profiles.bash.shell_type = Bash',
  'notification.source.coding_agents.question.enabled = true',
  '',
].join('\n');

/** Records each invoke's command name in window.__invokes. */
const RECORDER = `(() => {
  const w = window; w.__invokes = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (d) {
    if (typeof d === 'string' && d.includes('"invoke"')) {
      try { const m = JSON.parse(d); if (m.t === 'invoke') w.__invokes.push(m.cmd); } catch {}
    }
    return send.call(this, d);
  };
})();`;

/** An agent program that appends its arguments to HOME/<name>.args; `get` succeeds once an `add` did. */
function fakeAgent(bin: string, name: string, addExit: number): void {
  const script = [
    '#!/bin/sh',
    `echo "$*" >> "$HOME/${name}.args"`,
    'case "$2" in',
    `  get) [ -f "$HOME/${name}.on" ] && exit 0; exit 1 ;;`,
    `  add) [ ${addExit} -eq 0 ] && touch "$HOME/${name}.on"; exit ${addExit} ;;`,
    'esac',
    'exit 0',
    '',
  ].join('\n');
  writeFileSync(join(bin, name), script);
  chmodSync(join(bin, name), 0o755);
}

async function typeLine(page: Page, text: string): Promise<void> {
  await page.locator('app-terminal').first().click();
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

/** A process's command line, read from /proc; empty once it is gone. */
function commandLine(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean).join(' ');
  } catch {
    return '';
  }
}

describe('the peripheral panels in a window with bash', () => {
  const app = new ZeltoApp('zelto-panels-');
  const bin = join(app.home, 'bin');
  let page: Page;

  before(async () => {
    mkdirSync(bin);
    fakeAgent(bin, 'claude', 0);
    fakeAgent(bin, 'codex', 1);
    app.start({ settings: SETTINGS, env: { PATH: `${bin}:/usr/bin:/bin` } });
    page = await (await app.browser()).newPage({ viewport: { width: 1400, height: 900 } });
    await page.goto(await app.windowUrl());
    await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
    await typeLine(page, "echo 'shell'-ready");
    await waitFor(page, 'the shell', (l) => l.some((x) => x === 'shell-ready'));
  });
  after(() => app.stop());

  test('Ctrl+P, "new" and Enter on "New Tab" open a tab', async () => {
    const tabs = () => page.locator('app-tab-list .tab[data-tab-id]').count();
    const before = await tabs();
    await page.locator('app-terminal').first().click();
    await page.keyboard.press('Control+P');
    const field = page.locator('app-command-palette input');
    await field.waitFor();
    await field.fill('new');
    const entries = await page
      .locator('app-command-palette .entry')
      .evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset['action']));
    assert.ok(entries.includes('new_window') && entries.includes('new_tab'), JSON.stringify(entries));
    for (
      let i = 0;
      i < entries.length &&
      (await page.locator('app-command-palette .entry.selected').getAttribute('data-action')) !== 'new_tab';
      i++
    ) {
      await page.keyboard.press('ArrowDown');
    }
    assert.equal(await page.locator('app-command-palette .entry.selected .label').textContent(), 'New Tab');
    await page.keyboard.press('Enter');
    await until('a new tab', async () => (await tabs()) === before + 1);
    assert.equal(await page.locator('app-command-palette').count(), 0, 'the palette closed');
    // back to the first tab for the rest
    await page.locator('app-tab-list .tab[data-tab-id]').first().click();
    await page.waitForSelector('app-terminal[data-state="live"]');
  });

  test('Process Info lists both sleeps under the shell; "End" removes one, whose pid is gone', async () => {
    await typeLine(page, 'sleep 300 &');
    await typeLine(page, "bash -c 'sleep 301'");
    await page.keyboard.press('Control+Alt+P');
    const side = page.locator('app-process-info-side');
    const pids = await until('both sleeps in the tree', async () => {
      const rows = await side
        .locator('.row[data-pid]')
        .evaluateAll((els) => els.map((e) => Number((e as HTMLElement).dataset['pid'])));
      const found = rows.map((pid) => [pid, commandLine(pid)] as const);
      const short = found.find(([, c]) => c === 'sleep 300')?.[0];
      const long = found.find(([, c]) => c.endsWith('sleep 301'))?.[0];
      return short && long ? { short, long } : undefined;
    });
    assert.match((await side.locator('.shell .name').textContent()) ?? '', /bash/);
    await side.locator(`.row[data-pid="${pids.long}"] button.end`).click();
    await until(
      'the ended process gone from the tree',
      async () => (await side.locator(`.row[data-pid="${pids.long}"]`).count()) === 0,
    );
    assert.equal(await side.locator(`.row[data-pid="${pids.short}"]`).count(), 1);
    await typeLine(page, `kill -0 ${pids.long}; echo "alive=$?"`);
    await waitFor(page, 'kill -0 failing', (l) => l.some((x) => x.includes('alive=1')));
  });

  test('Claude asking a question: the card, the warning badge and the toast with the tab', async () => {
    await typeLine(page, "printf '\\033]7501;state=blocked:kind=question:app=Claude\\007'; sleep 300");
    const toast = page.locator('app-notification-toast .pill');
    await until(
      'the toast',
      async () => (await toast.locator('.header').textContent({ timeout: 1000 })) === 'Agent needs you',
    ).catch(async (e: Error) => {
      throw new Error(
        `${e.message}; rail ${JSON.stringify(await page.locator('.rail-button').evaluateAll((els) => els.map((x) => x.outerHTML.slice(0, 200))))} toast ${await page.locator('app-notification-toast').innerHTML()} screen ${JSON.stringify((await screen(page)).slice(-5))}`,
      );
    });
    const body = (await toast.locator('.message').textContent()) ?? '';
    const terminalId = await terminalIdOf(page);
    const tabTitle = ((await page.locator('app-tab-list .tab[data-tab-id].active .title').textContent()) ?? '').trim();
    assert.ok(tabTitle !== '', 'the active tab has a title');
    // a long title is cut with an ellipsis at its start
    if (tabTitle.startsWith('…'))
      assert.ok(body.startsWith('Claude Code in ') && body.endsWith(tabTitle.slice(1)), body);
    else assert.equal(body, `Claude Code in ${tabTitle}`);

    const badge = page.locator('.rail-button[data-rail-label="Coding Agents"] .dot');
    await until('the badge', async () => (await badge.getAttribute('style'))?.includes('var(--color-warning)'));
    await page.locator('.rail-button[data-rail-label="Coding Agents"]').click();
    const card = page.locator(`app-coding-agents-side .card[data-terminal="${terminalId}"]`);
    await until('the card', async () => (await card.locator('.label').textContent()) === 'Has a question');
    assert.equal(await card.getAttribute('data-state'), 'blocked');
    assert.match((await page.locator('app-coding-agents-side .chips').textContent()) ?? '', /1 needs you/);
    await page.locator('app-terminal').first().click();
    await page.keyboard.press('Control+C');
  });

  test('a page reloaded while Claude waits on a question shows its card at once', async () => {
    await typeLine(page, "printf '\\033]7501;state=blocked:kind=question:app=Claude\\007'; sleep 300");
    const terminalId = await terminalIdOf(page);
    const card = page.locator(`app-coding-agents-side .card[data-terminal="${terminalId}"]`);
    const rail = page.locator('.rail-button[data-rail-label="Coding Agents"]');
    await rail.click();
    await until(
      'the card',
      async () => (await card.locator('.label').textContent({ timeout: 1000 })) === 'Has a question',
    );
    // nothing is reported after the reload: the card comes from the host's statuses
    await page.reload();
    await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
    if ((await page.locator('app-coding-agents-side').count()) === 0) await rail.click();
    await until(
      'the card after the reload',
      async () => (await card.locator('.label').textContent({ timeout: 1000 })) === 'Has a question',
      10000,
    );
    assert.equal(await card.getAttribute('data-state'), 'blocked');
    await page.locator('app-terminal').first().click();
    await page.keyboard.press('Control+C');
  });

  test('searching "needle" in 300 lines: 200 with more available, "Load more" adds the rest, Enter reveals the selected line', async () => {
    await typeLine(page, 'for i in $(seq 300); do echo needle $i; done');
    await waitFor(page, 'the last needle', (l) => l.some((x) => x === 'needle 300'));
    await page.keyboard.press('Control+F');
    const side = page.locator('app-terminal-search-side');
    await side.locator('input').fill('needle');
    await until('the first page', async () =>
      /^200 matching lines\s*more available$/.test(((await side.locator('.count').textContent()) ?? '').trim()),
    );
    await side.getByRole('button', { name: 'Load more' }).click();
    const total = await until('the rest', async () => {
      const text = ((await side.locator('.count').textContent()) ?? '').trim();
      const n = Number(/^(\d+) matching lines$/.exec(text)?.[1] ?? 0);
      return n > 300 && n;
    });
    assert.equal(await side.locator('.line').count(), total);
    await side.locator('input').click();
    for (let i = 0; i < 120; i++) await page.keyboard.press('ArrowDown');
    const selected = (await side.locator('.line.selected .text').textContent()) ?? '';
    assert.match(selected, /^needle \d+$/);
    await page.keyboard.press('Enter');
    await until('the selected line in view', async () =>
      page.evaluate((want) => {
        type B = { viewportY: number; getLine(i: number): { translateToString(t: boolean): string } | undefined };
        const t = (
          document.querySelector('app-terminal') as unknown as {
            zeltoTerminal: { rows: number; buffer: { active: B } };
          }
        ).zeltoTerminal;
        const b = t.buffer.active;
        for (let i = b.viewportY; i < b.viewportY + t.rows; i++)
          if (b.getLine(i)?.translateToString(true) === want) return true;
        return false;
      }, selected),
    );
  });

  // A build without an update feed (the default build) says so, instead of failing a check.
  test(
    'About Zelto in a build without an update feed says it does not look for updates',
    {
      skip: (process.env['ZELTO_BUILD_UPDATE_URL'] ?? '') !== '' ? 'this build has an update feed' : false,
    },
    async () => {
      await page.locator('.rail-button[data-rail-label="About Zelto"]').click();
      const version = page.locator('app-updater-side .version');
      await version.getByText('This build of Zelto does not look for updates.').waitFor({ timeout: 20000 });
      assert.match((await version.locator('.title').textContent()) ?? '', /^Zelto \d+\.\d+\.\d+/);
      assert.equal(await version.getByRole('button').count(), 0, 'no check is offered');
      await page.locator('.rail-button[data-rail-label="About Zelto"]').click();
    },
  );

  test('About Zelto shows the third-party licences, naming @xterm/xterm', async () => {
    await page.locator('.rail-button[data-rail-label="About Zelto"]').click();
    await page.locator('app-updater-side').getByText('Third-party licenses').click();
    const text = page.locator('app-third-party-licenses-dialog .text');
    await until('the licence text', async () => ((await text.textContent()) ?? '').includes('@xterm/xterm'));
    await page.keyboard.press('Escape');
  });

  test('the Feature settings offer Zelto to both agents; Claude takes it, Codex refuses', async () => {
    await page.locator('app-terminal').first().click();
    await page.keyboard.press('Control+Comma');
    await page.locator('app-settings-panel .section', { hasText: 'Feature' }).first().click();
    const block = page.locator('app-agent-mcp-settings');
    await block.getByText('Let agents work Zelto').waitFor({ timeout: 20000 });
    await block.getByRole('button', { name: 'Add Zelto to Claude Code' }).click();
    await until(
      'the Claude dot on',
      async () =>
        (await block.locator('.entry[data-agent="Claude Code"] app-status-dot').getAttribute('data-state')) === 'on',
    );
    const claudeArgs = readFileSync(join(app.home, 'claude.args'), 'utf8');
    assert.match(claudeArgs, /^mcp add --scope user zelto -- \S+ mcp$/m);
    const starter = /-- (\S+) mcp$/m.exec(claudeArgs)![1]!;
    assert.ok(existsSync(starter), `the starter ${starter} exists`);

    await block.getByRole('button', { name: 'Add Zelto to Codex' }).click();
    await block.getByText('Could not add Zelto to Codex.').waitFor();
    assert.match(readFileSync(join(app.home, 'codex.args'), 'utf8'), /^mcp add zelto -- \S+ mcp$/m);
  });
});

describe('a first start on an empty HOME', () => {
  const app = new ZeltoApp('zelto-welcome-');
  let page: Page;

  before(async () => {
    app.start({ firstStart: true });
    page = await (await app.browser()).newPage({ viewport: { width: 1200, height: 900 } });
    await page.addInitScript(RECORDER);
    await page.goto(await app.windowUrl());
  });
  after(() => app.stop());

  test('paper, "Like a terminal" and "No", then Start: the file has the answers and no check is sent', async () => {
    await page.getByRole('heading', { name: 'Welcome to Zelto' }).waitFor({ timeout: 30000 });
    assert.equal(existsSync(join(app.dataDir, 'zelto.config')), false);
    await page.locator('app-welcome app-theme-picker [data-theme="paper"]').click();
    await page.getByRole('button', { name: 'Next', exact: true }).click();
    await page.getByRole('heading', { name: 'Which shells do you use?' }).waitFor();
    await page.getByRole('button', { name: 'Next', exact: true }).click();
    await page.locator('app-welcome-shortcuts label.option', { hasText: 'Like a terminal' }).click();
    await page.getByRole('button', { name: 'Next', exact: true }).click();
    await page.locator('app-welcome-updates label.option').nth(1).click();
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });

    const lines = readFileSync(join(app.dataDir, 'zelto.config'), 'utf8').split('\n');
    assert.ok(lines.includes('color.theme = paper'), lines.join('\n'));
    assert.ok(lines.includes('general.update_check = false'), lines.join('\n'));
    const keys = lines.filter((l) => l.startsWith('keybind = '));
    assert.equal(keys.length, 12);
    assert.ok(keys.includes('keybind = always:Ctrl+Shift+T=new_tab'));
    assert.ok(keys.includes('keybind = Shift+End=select_text_to_end_of_line'));
    await sleep(500);
    const sent = await page.evaluate(() => (window as unknown as { __invokes: string[] }).__invokes);
    assert.ok(sent.includes('updater_set_prereleases'), 'the updater was told the channel');
    assert.equal(sent.filter((c) => c === 'updater_check').length, 0);
  });
});
