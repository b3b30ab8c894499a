/// <reference path="../src/app/ports/testing/better-sqlite3.d.ts" />
// Keystroke to shown autocomplete panel in the real window on a history of 10,000 commands written
// into the database file before the start, against keystroke to echo of the same keystroke in the
// same terminal. Prints median and 95th percentile of both in milliseconds and their ratio.
//
//   ZELTO_EXE=build/release/zelto NODE_PATH=frontend/node_modules node prompt_popups.bench.js
//   (PROMPT_POPUPS_RUNS tunes the number of keystrokes, 50 by default)
import { join } from 'node:path';
import Database from 'better-sqlite3';
import type { Page } from 'playwright-core';
import { sleep } from './app_fixture';
import { ZeltoApp } from './zelto_app';

const RUNS = Number(process.env['PROMPT_POPUPS_RUNS'] ?? 50);
const COMMANDS = 10_000;
const BASH = 'shell.default = b\nshell.profiles.b.shell_type = Bash\nshell.profiles.b.path = /bin/bash\n';

interface Hook {
  databaseInitialized?: boolean;
  terminals?: Record<string, { commands: unknown[] }>;
}

const WORDS = ['git', 'make', 'ls', 'docker', 'npm', 'cargo', 'kubectl', 'ssh', 'grep', 'python3'];
const ARGS = ['status', 'build', 'run', 'test', 'checkout', 'install', 'logs', 'push', 'pull', 'deploy'];

function seed(file: string, home: string): void {
  const db = new Database(file, { timeout: 10000 });
  const now = Date.now();
  db.exec('BEGIN');
  const context = (
    db.prepare("SELECT id FROM shell_context WHERE shell_type = 'Bash' ORDER BY id LIMIT 1").get() as { id: number }
  ).id;
  const cwd = (db.prepare('SELECT id FROM path WHERE path = ?').get(home) as { id: number } | undefined)?.id ?? null;
  const command = db.prepare('INSERT OR IGNORE INTO command (command_text, created_at) VALUES (?, ?)');
  const stat =
    db.prepare(`INSERT INTO command_stat (context_id, cwd_path_id, command_id, exec_count, last_exec_at, select_count)
    VALUES (?, ?, ?, 1, ?, 0) ON CONFLICT DO UPDATE SET exec_count = exec_count + 1, last_exec_at = excluded.last_exec_at`);
  const log =
    db.prepare(`INSERT INTO command_log (context_id, session_id, cwd_path_id, command_id, executed_at, duration_ms, return_code)
    VALUES (?, ?, ?, ?, ?, 10, 0)`);
  for (let i = 0; i < COMMANDS; i++) {
    const text = `${WORDS[i % WORDS.length]} ${ARGS[Math.floor(i / 10) % ARGS.length]} item-${i}`;
    command.run(text, now);
    const id = (db.prepare('SELECT id FROM command WHERE command_text = ?').get(text) as { id: number }).id;
    const at = now - (COMMANDS - i) * 1000;
    log.run(context, `s${i % 20}`, cwd, id, at);
    stat.run(context, cwd, id, at);
  }
  db.exec('COMMIT');
  db.close();
}

const sorted = (xs: number[]) => [...xs].sort((a, b) => a - b);
const median = (xs: number[]) => sorted(xs)[Math.floor(xs.length / 2)]!;
const p95 = (xs: number[]) => sorted(xs)[Math.min(xs.length - 1, Math.ceil(xs.length * 0.95) - 1)]!;

async function openTerminal(app: ZeltoApp): Promise<Page> {
  const page = await app.testPage();
  await page.waitForFunction(
    () => (window as unknown as { zeltoTest?: Hook }).zeltoTest?.databaseInitialized === true,
    undefined,
    { timeout: 30000 },
  );
  const id = await page.evaluate(() => (document.querySelector('app-terminal') as HTMLElement).dataset['terminalId']!);
  await page.waitForFunction(
    (t) => ((window as unknown as { zeltoTest: Hook }).zeltoTest.terminals?.[t]?.commands.length ?? 0) > 0,
    id,
    { timeout: 30000 },
  );
  await page.click('app-terminal');
  return page;
}

// In the page: the time of the next key press, of the echo of a text on the cursor's line, and of
// the panel's appearance, each from the press.
const PROBE = `(() => {
  const w = window;
  const t = document.querySelector('app-terminal').zeltoTerminal;
  w.__probe = { key: 0, echo: 0, panel: 0, want: '' };
  window.addEventListener('keydown', () => { w.__probe.key = performance.now(); }, { capture: true });
  t.onWriteParsed(() => {
    const p = w.__probe;
    if (!p.want || p.echo) return;
    const b = t.buffer.active;
    const line = b.getLine(b.baseY + b.cursorY)?.translateToString(true) ?? '';
    if (line.endsWith(p.want)) p.echo = performance.now() - p.key;
  });
  new MutationObserver(() => {
    const p = w.__probe;
    if (p.want && !p.panel && document.querySelector('.autocomplete-panel')) p.panel = performance.now() - p.key;
  }).observe(document.body, { childList: true, subtree: true });
})()`;

async function main(): Promise<void> {
  const app = new ZeltoApp('zelto-popups-bench-');
  app.start({ settings: BASH });
  try {
    // a first start makes the database and the shell's context, then the history is written
    await openTerminal(app);
    await app.restart({ settings: BASH });
    seed(join(app.dataDir, 'zelto-v2.db'), app.home);
    await app.restart({ settings: BASH });
    const page = await openTerminal(app);
    await page.evaluate(PROBE);
    const echo: number[] = [];
    const panel: number[] = [];
    for (let i = 0; i < RUNS + 3; i++) {
      await page.keyboard.type('gi');
      await page.waitForSelector('.autocomplete-panel', { timeout: 10000 }).catch(() => undefined);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.autocomplete-panel', { state: 'detached', timeout: 10000 });
      await page.evaluate(() =>
        Object.assign((window as unknown as { __probe: object }).__probe, { echo: 0, panel: 0, want: 'git' }),
      );
      await page.keyboard.press('t');
      await page.waitForFunction(
        () => {
          const p = (window as unknown as { __probe: { echo: number; panel: number } }).__probe;
          return p.echo > 0 && p.panel > 0;
        },
        undefined,
        { timeout: 10000 },
      );
      const got = await page.evaluate(
        () => (window as unknown as { __probe: { echo: number; panel: number } }).__probe,
      );
      await page.evaluate(() => Object.assign((window as unknown as { __probe: object }).__probe, { want: '' }));
      // the first presses warm the caches up
      if (i >= 3) {
        echo.push(got.echo);
        panel.push(got.panel);
      }
      await page.keyboard.press('Escape');
      await page.keyboard.press('Control+c');
      await sleep(150);
    }
    console.log(
      `history: ${COMMANDS} commands; ${RUNS} keystrokes ("gi" then "t"); the panel waits its 80 ms debounce`,
    );
    console.log(`keystroke to echo: median ${median(echo).toFixed(1)} ms, p95 ${p95(echo).toFixed(1)} ms`);
    console.log(`keystroke to shown panel: median ${median(panel).toFixed(1)} ms, p95 ${p95(panel).toFixed(1)} ms`);
    console.log(
      `ratio panel/echo: median ${(median(panel) / median(echo)).toFixed(2)}x, p95 ${(p95(panel) / p95(echo)).toFixed(2)}x`,
    );
  } finally {
    await app.stop();
  }
}

main().then(
  () => process.exit(0),
  (e: unknown) => {
    console.error(e);
    process.exit(1);
  },
);
