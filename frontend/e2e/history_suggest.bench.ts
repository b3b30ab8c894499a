/// <reference path="../src/app/ports/testing/better-sqlite3.d.ts" />
// The "history-command" suggestions in the real window on a seeded history (100,000 log rows):
// fetching 250 rows with `searchCommands` and scoring them, against the same `searchCommands`
// query alone through the same port in the same run. Prints medians in milliseconds and the ratio.
//
//   ZELTO_EXE=build/release/zelto NODE_PATH=frontend/node_modules node history_suggest.bench.js
//   (HISTORY_SUGGEST_RUNS tunes the number of runs)
import { join } from 'node:path';
import Database from 'better-sqlite3';
import { ZeltoApp } from './zelto_app';

const RUNS = Number(process.env['HISTORY_SUGGEST_RUNS'] ?? 30);
const COMMANDS = 20_000;
const LOG_ROWS = 100_000;
const CWD = '/home/project3';
const BASH = 'shell.default = b\nshell.profiles.b.shell_type = Bash\nshell.profiles.b.path = /bin/bash\n';

interface Hook {
  databaseInitialized?: boolean;
  terminals?: Record<string, { commands: unknown[] }>;
  history?: {
    searchCommands(id: string, q: string, cwd?: string, limit?: number): Promise<unknown[]>;
    suggestCommands(id: string, input: string, cwd?: string): Promise<unknown[]>;
  };
}

const WORDS = ['git', 'make', 'ls', 'docker', 'npm', 'cargo', 'kubectl', 'ssh', 'grep', 'python3'];
const ARGS = ['status', 'build', 'run', 'test', 'checkout', 'install', 'logs', 'push', 'pull', 'deploy'];

function seed(file: string): void {
  const db = new Database(file, { timeout: 10000 });
  db.pragma('journal_mode = WAL');
  const now = Date.now();
  db.exec('BEGIN');
  const context = (
    db.prepare("SELECT id FROM shell_context WHERE shell_type = 'Bash' ORDER BY id LIMIT 1").get() as { id: number }
  ).id;
  const path = db.prepare(
    'INSERT OR IGNORE INTO path (path, parent_id, basename, depth, created_at) VALUES (?, ?, ?, ?, ?)',
  );
  path.run('/', null, '/', 0, now);
  path.run('/home', 1, 'home', 1, now);
  const paths: number[] = [];
  for (let i = 0; i < 100; i++) {
    path.run(`/home/project${i}`, 2, `project${i}`, 2, now);
    paths.push((db.prepare('SELECT id FROM path WHERE path = ?').get(`/home/project${i}`) as { id: number }).id);
  }
  const command = db.prepare('INSERT INTO command (command_text, created_at) VALUES (?, ?)');
  const commands: number[] = [];
  for (let i = 0; i < COMMANDS; i++) {
    const text = `${WORDS[i % WORDS.length]} ${ARGS[Math.floor(i / 10) % ARGS.length]} item-${i}`;
    commands.push(Number(command.run(text, now).lastInsertRowid));
  }
  const stat =
    db.prepare(`INSERT INTO command_stat (context_id, cwd_path_id, command_id, exec_count, last_exec_at, select_count)
    VALUES (?, ?, ?, 1, ?, 0) ON CONFLICT DO UPDATE SET exec_count = exec_count + 1, last_exec_at = excluded.last_exec_at`);
  const log =
    db.prepare(`INSERT INTO command_log (context_id, session_id, cwd_path_id, command_id, executed_at, duration_ms, return_code)
    VALUES (?, ?, ?, ?, ?, 10, 0)`);
  let x = 12345;
  // the generator's high bits: its low bits repeat with a short period
  const rnd = (n: number) => Math.floor(((x = (x * 1103515245 + 12345) >>> 0) / 2 ** 32) * n);
  for (let i = 0; i < LOG_ROWS; i++) {
    const cmd = commands[rnd(COMMANDS)]!;
    const cwd = paths[rnd(paths.length)]!;
    const at = now - (LOG_ROWS - i) * 1000;
    log.run(context, `s${i % 50}`, cwd, cmd, at);
    stat.run(context, cwd, cmd, at);
  }
  db.exec('COMMIT');
  db.close();
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

async function main(): Promise<void> {
  const app = new ZeltoApp('zelto-suggest-bench-');
  app.start({ settings: BASH });
  try {
    const page = await app.testPage();
    await page.waitForFunction(
      () => (window as unknown as { zeltoTest?: Hook }).zeltoTest?.databaseInitialized === true,
      undefined,
      { timeout: 30000 },
    );
    const id = await page.evaluate(
      () => (document.querySelector('app-terminal') as HTMLElement).dataset['terminalId']!,
    );
    await page.waitForFunction(
      (t) => ((window as unknown as { zeltoTest: Hook }).zeltoTest.terminals?.[t]?.commands.length ?? 0) > 0,
      id,
      { timeout: 30000 },
    );
    const started = Date.now();
    seed(join(app.dataDir, 'zelto-v2.db'));
    console.log(`seeded ${COMMANDS} commands and ${LOG_ROWS} log rows in ${Date.now() - started} ms`);

    const time = (kind: 'query' | 'suggest') =>
      page.evaluate(
        async ([t, k, runs, cwd]) => {
          const h = (window as unknown as { zeltoTest: Hook }).zeltoTest.history!;
          const run = () =>
            k === 'query'
              ? h.searchCommands(t as string, 'git', cwd as string, 250)
              : h.suggestCommands(t as string, 'git ch', cwd as string);
          const out: number[] = [];
          let rows = 0;
          await run();
          for (let i = 0; i < (runs as number); i++) {
            const t0 = performance.now();
            rows = (await run()).length;
            out.push(performance.now() - t0);
          }
          return { times: out, rows };
        },
        [id, kind, RUNS, CWD] as const,
      );

    const query = await time('query');
    const suggest = await time('suggest');
    const again = await time('query');
    const q = Math.min(median(query.times), median(again.times));
    const s = median(suggest.times);
    console.log(`searchCommands("git", 250 rows): ${q.toFixed(2)} ms (${query.rows} rows)`);
    console.log(
      `history-command "git ch" (query + scoring): ${s.toFixed(2)} ms (${suggest.rows} suggestions), ${(s / q).toFixed(2)}x the query`,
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
