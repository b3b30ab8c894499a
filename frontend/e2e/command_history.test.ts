// The command history against the real application with Debian's chromium and a real bash with its
// integration: what typed commands leave in ~/.zelto/zelto-v2.db (read with Debian's sqlite3), a
// reload that records nothing again, a folder named with a backslash kept exactly, the one-time import
// of ~/.bash_history, forged prompt messages that are ignored, and the busy indicator of a running
// command.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { sleep } from './app_fixture';
import { screen, terminalIdOf } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

interface TerminalView {
  context: { shellType: string; backendOs: string } | null;
  revision: number;
  directory: string;
  commands: { id: string; directory: string; data: Record<string, string> }[];
  facts: { type: string; count?: number }[];
}
interface Hook {
  databaseInitialized?: boolean;
  terminals?: Record<string, TerminalView>;
}

// bash by its path, whatever else the machine has
const BASH = 'shell.default = b\nshell.profiles.b.shell_type = Bash\nshell.profiles.b.path = /bin/bash\n';

const sqlite = (file: string, sql: string): string[] => {
  const out = execFileSync('sqlite3', ['-separator', '|', file, sql], { encoding: 'utf8' }).trim();
  return out ? out.split('\n') : [];
};

async function openWindow(app: ZeltoApp, page?: Page): Promise<{ page: Page; id: string }> {
  const url = new URL(await app.windowUrl());
  url.search = 'zelto-test-hooks';
  const p = page ?? (await (await app.browser()).newPage());
  await p.goto(url.toString());
  await p.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
  await p.waitForFunction(
    () => (window as unknown as { zeltoTest?: Hook }).zeltoTest?.databaseInitialized === true,
    undefined,
    { timeout: 30000 },
  );
  const id = await terminalIdOf(p);
  // the integration is there once the first prompt was read
  await p.waitForFunction(
    (t) => ((window as unknown as { zeltoTest: Hook }).zeltoTest.terminals?.[t]?.commands.length ?? 0) > 0,
    id,
    { timeout: 30000 },
  );
  return { page: p, id };
}

const view = (page: Page, id: string): Promise<TerminalView> =>
  page.evaluate(
    (t) =>
      JSON.parse(JSON.stringify((window as unknown as { zeltoTest: Hook }).zeltoTest.terminals![t])) as TerminalView,
    id,
  );

/** Types a command and waits for the prompt after it. */
async function run(page: Page, id: string, command: string): Promise<void> {
  const before = (await view(page, id)).commands.length;
  await page.click('app-terminal');
  await page.keyboard.type(command);
  await page.keyboard.press('Enter');
  await page.waitForFunction(
    ([t, n]) =>
      (window as unknown as { zeltoTest: Hook }).zeltoTest.terminals![t as string]!.commands.length > (n as number),
    [id, before] as const,
    { timeout: 30000 },
  );
}

async function until<T>(what: string, probe: () => T | undefined, ms = 15000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const v = probe();
    if (v !== undefined) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const LOG = `SELECT c.command_text, p.path, COALESCE(l.return_code, 'null'), COALESCE(l.session_id, 'null')
  FROM command_log l JOIN command c ON c.id = l.command_id JOIN path p ON p.id = l.cwd_path_id ORDER BY l.id`;

describe('the command history', () => {
  let app: ZeltoApp | null = null;
  afterEach(async () => {
    await app?.stop();
    app = null;
  });

  test('typed commands are logged with their folder and code, cd and false are not, a reload adds nothing', async () => {
    app = new ZeltoApp('zelto-history-');
    app.start({ settings: `${BASH}autocomplete.allowed_return_codes = [0]\n` });
    const { page, id } = await openWindow(app);
    for (const c of [`echo 'a;b'`, `printf 'x\\n'`, 'cd /tmp', 'false', 'ls /zelto-missing', 'ls'])
      await run(page, id, c);
    const lines = await screen(page);
    assert.ok(lines.includes('a;b'), lines.join('\n'));
    assert.ok(lines.includes('x'), lines.join('\n'));
    assert.ok(!lines.some((l) => l.includes('ZELTO:')), lines.join('\n'));

    const db = join(app.dataDir, 'zelto-v2.db');
    const rows = await until('four log rows', () => {
      const r = sqlite(db, LOG);
      return r.length >= 4 ? r : undefined;
    });
    assert.deepEqual(rows, [
      `echo 'a;b'|${app.home}|0|${id}`,
      `printf 'x\\n'|${app.home}|0|${id}`,
      `ls /zelto-missing|/tmp|2|${id}`,
      `ls|/tmp|0|${id}`,
    ]);
    // the failing command is logged but not ranked
    assert.deepEqual(
      sqlite(
        db,
        `SELECT c.command_text FROM command_stat s JOIN command c ON c.id = s.command_id ORDER BY c.command_text`,
      ),
      [`echo 'a;b'`, 'ls', `printf 'x\\n'`],
    );
    assert.deepEqual(sqlite(db, 'SELECT backend_os, shell_type, wsl_distro, host FROM shell_context'), [
      'linux|Bash||',
    ]);
    const v = await view(page, id);
    assert.equal(v.directory, '/tmp');
    assert.deepEqual(v.context, { shellType: 'Bash', backendOs: 'linux' });

    // the reload attaches to the same shell and replays its output with every prompt message in it
    await openWindow(app, page);
    await page.waitForFunction(
      (t) => ((window as unknown as { zeltoTest: Hook }).zeltoTest.terminals?.[t]?.commands.length ?? 0) >= 7,
      id,
      { timeout: 30000 },
    );
    await sleep(1000);
    assert.equal(sqlite(db, 'SELECT COUNT(*) FROM command_log')[0], '4');
    assert.equal((await view(page, id)).directory, '/tmp');
  });

  test('a folder whose name holds a backslash is logged and followed exactly', async () => {
    app = new ZeltoApp('zelto-history-backslash-');
    const folder = join(app.home, 'a\\b');
    mkdirSync(folder);
    app.start({ settings: BASH });
    const { page, id } = await openWindow(app);
    await run(page, id, `cd 'a\\b'`);
    await run(page, id, 'ls');
    const db = join(app.dataDir, 'zelto-v2.db');
    const rows = await until('the log row', () => {
      const r = sqlite(db, LOG);
      return r.length >= 1 ? r : undefined;
    });
    assert.deepEqual(rows, [`ls|${folder}|0|${id}`]);
    assert.deepEqual(sqlite(db, `SELECT basename FROM path WHERE path = '${folder}'`), ['a\\b']);
    assert.equal((await view(page, id)).directory, folder);
  });

  test('the first terminal imports ~/.bash_history once, without a session', async () => {
    app = new ZeltoApp('zelto-history-import-');
    writeFileSync(join(app.home, '.bash_history'), 'ls -l\ngit status\nls -l\n');
    app.start({ settings: BASH, args: ['--set', 'terminal.history.import_shell_history=true'] });
    const { page } = await openWindow(app);
    const db = join(app.dataDir, 'zelto-v2.db');
    const rows = await until('the import', () => {
      const r = sqlite(db, LOG);
      return r.length >= 2 ? r : undefined;
    });
    assert.deepEqual(rows, [`git status|${app.home}|null|null`, `ls -l|${app.home}|null|null`]);
    // a second window lifetime finds the context filled and imports nothing
    await openWindow(app, page);
    await sleep(1500);
    assert.equal(sqlite(db, 'SELECT COUNT(*) FROM command_log WHERE session_id IS NULL')[0], '2');
  });

  test('three forged prompt messages add no row and are reported once, with their count', async () => {
    app = new ZeltoApp('zelto-history-forged-');
    app.start({ settings: BASH });
    const { page, id } = await openWindow(app);
    await run(
      page,
      id,
      `for i in 1 2 3; do printf '\\033]733;ZELTO:PROMPT;token=%s;id=9%s;command=evil;directory=/;\\033\\\\' ${'0'.repeat(32)} $i; done`,
    );
    const db = join(app.dataDir, 'zelto-v2.db');
    await until('the loop in the log', () =>
      sqlite(db, 'SELECT COUNT(*) FROM command_log')[0] === '1' ? true : undefined,
    );
    assert.deepEqual(sqlite(db, `SELECT command_text FROM command WHERE command_text = 'evil'`), []);
    const v = await view(page, id);
    assert.deepEqual(
      v.facts.filter((f) => f.type === 'untrustedSequencesIgnored'),
      [{ type: 'untrustedSequencesIgnored', count: 3 }],
    );
    assert.ok(!v.commands.some((c) => c.id.startsWith('9')));
  });

  test('sleep 4 shows the busy equalizer on the pane and the tab, calm after 2 s of silence, nothing after the prompt', async () => {
    app = new ZeltoApp('zelto-history-busy-');
    app.start({ settings: BASH });
    const { page, id } = await openWindow(app);
    const moods = () =>
      page.evaluate(() => ({
        pane: Array.from(document.querySelectorAll('app-pane app-busy-indicator > [data-mood]')).map((e) =>
          e.getAttribute('data-mood'),
        ),
        tab: Array.from(document.querySelectorAll('app-tab-list app-busy-indicator > [data-mood]')).map((e) =>
          e.getAttribute('data-mood'),
        ),
        beat: Array.from(document.documentElement.classList).filter((c) => c.startsWith('beat-')),
      }));
    assert.deepEqual(await moods(), { pane: [], tab: [], beat: [] });
    await page.click('app-terminal');
    await page.keyboard.type('sleep 4');
    await page.keyboard.press('Enter');
    await page.waitForFunction(
      () => document.querySelector('app-pane app-busy-indicator > [data-mood="busy"]') !== null,
      undefined,
      { timeout: 5000 },
    );
    const busy = await moods();
    assert.deepEqual([busy.pane, busy.tab], [['busy'], ['busy']]);
    assert.ok(busy.beat.length > 0, JSON.stringify(busy));
    await page.waitForFunction(
      () => document.querySelector('app-pane app-busy-indicator > [data-mood="calm"]') !== null,
      undefined,
      { timeout: 5000 },
    );
    assert.deepEqual((await moods()).tab, ['calm']);
    await page.waitForFunction(
      (t) => (window as unknown as { zeltoTest: Hook }).zeltoTest.terminals![t]!.commands.length > 1,
      id,
      { timeout: 10000 },
    );
    await page.waitForFunction(() => document.querySelector('app-busy-indicator > [data-mood]') === null, undefined, {
      timeout: 5000,
    });
    assert.deepEqual((await moods()).beat, []);
  });
});
