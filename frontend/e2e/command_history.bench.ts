/// <reference path="../src/app/ports/testing/better-sqlite3.d.ts" />
// The history queries the suggestions make, in the real window through the real `db_select`, on a
// seeded database (50,000 commands, 1,000,000 log rows in three shell contexts): `searchCommands`
// with a 2- and a 5-character query and `getRecentCommands("global")`, each against `SELECT 1`
// through the same port in the same run. Prints medians in milliseconds and the ratios.
//
//   ZELTO_EXE=build/release/zelto NODE_PATH=frontend/node_modules node command_history.bench.js
//   (COMMAND_HISTORY_RUNS tunes the number of runs per query)
import { join } from 'node:path';
import Database from 'better-sqlite3';
import { ZeltoApp } from './zelto_app';

const RUNS = Number(process.env['COMMAND_HISTORY_RUNS'] ?? 30);
const COMMANDS = 50_000;
const LOG_ROWS = 1_000_000;
const BASH = 'shell.default = b\nshell.profiles.b.shell_type = Bash\nshell.profiles.b.path = /bin/bash\n';

interface Hook {
  databaseInitialized?: boolean;
  terminals?: Record<string, { commands: unknown[] }>;
  history?: {
    searchCommands(id: string, q: string, cwd?: string): Promise<unknown[]>;
    getRecentCommands(id: string, scope: string, cwd?: string): Promise<unknown[]>;
    selectOne(id: string): Promise<unknown[]>;
  };
}

const WORDS = ['git', 'make', 'ls', 'docker', 'npm', 'cargo', 'kubectl', 'ssh', 'grep', 'python3'];
const ARGS = ['status', 'build', 'run', 'test', 'checkout', 'install', 'logs', 'push', 'pull', 'deploy'];

function seed(file: string): void {
  const db = new Database(file, { timeout: 10000 });
  db.pragma('journal_mode = WAL');
  const now = Date.now();
  db.exec('BEGIN');
  {
    const ctx = db.prepare(
      'INSERT OR IGNORE INTO shell_context (backend_os, shell_type, wsl_distro, host, created_at) VALUES (?, ?, ?, ?, ?)',
    );
    for (const [os, shell] of [
      ['linux', 'Bash'],
      ['linux', 'ZSH'],
      ['windows', 'PowerShell'],
    ])
      ctx.run(os, shell, '', '', now);
    const ids = (db.prepare('SELECT id FROM shell_context ORDER BY id').all() as { id: number }[]).map((r) => r.id);
    const path = db.prepare(
      'INSERT OR IGNORE INTO path (path, parent_id, basename, depth, created_at) VALUES (?, ?, ?, ?, ?)',
    );
    path.run('/', null, '/', 0, now);
    path.run('/home', 1, 'home', 1, now);
    const paths: number[] = [];
    for (let i = 0; i < 100; i++) {
      const r = path.run(`/home/project${i}`, 2, `project${i}`, 2, now);
      paths.push(Number(r.lastInsertRowid));
    }
    const command = db.prepare('INSERT INTO command (command_text, created_at) VALUES (?, ?)');
    const commands: number[] = [];
    for (let i = 0; i < COMMANDS; i++) {
      const text = `${WORDS[i % WORDS.length]} ${ARGS[Math.floor(i / 10) % ARGS.length]} item-${i}`;
      commands.push(Number(command.run(text, now).lastInsertRowid));
    }
    const stat =
      db.prepare(`INSERT OR IGNORE INTO command_stat (context_id, cwd_path_id, command_id, exec_count, last_exec_at, select_count)
      VALUES (?, ?, ?, ?, ?, ?)`);
    const log =
      db.prepare(`INSERT INTO command_log (context_id, session_id, cwd_path_id, command_id, executed_at, duration_ms, return_code)
      VALUES (?, ?, ?, ?, ?, 10, 0)`);
    let x = 12345;
    const rnd = (n: number) => (x = (x * 1103515245 + 12345) >>> 0) % n;
    for (let i = 0; i < LOG_ROWS; i++) {
      const c = ids[i % 10 < 6 ? 0 : i % 10 < 8 ? 1 : 2]!;
      const cmd = commands[rnd(COMMANDS)]!;
      const cwd = paths[rnd(paths.length)]!;
      const at = now - (LOG_ROWS - i) * 1000;
      log.run(c, `s${i % 50}`, cwd, cmd, at);
      if (i % 10 === 0) stat.run(c, cwd, cmd, 1 + rnd(20), at, rnd(3));
    }
  }
  db.exec('COMMIT');
  db.close();
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

async function main(): Promise<void> {
  const app = new ZeltoApp('zelto-history-bench-');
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

    const time = (kind: 'one' | 'search2' | 'search5' | 'recent') =>
      page.evaluate(
        async ([t, k, runs]) => {
          const h = (window as unknown as { zeltoTest: Hook }).zeltoTest.history!;
          const run = () =>
            k === 'one'
              ? h.selectOne(t as string)
              : k === 'search2'
                ? h.searchCommands(t as string, 'gi', '/home/project3')
                : k === 'search5'
                  ? h.searchCommands(t as string, 'check', '/home/project3')
                  : h.getRecentCommands(t as string, 'global', '/home/project3');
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
        [id, kind, RUNS] as const,
      );

    const results: Record<string, { ms: number; rows: number }> = {};
    for (const kind of ['one', 'search2', 'search5', 'recent', 'one'] as const) {
      const r = await time(kind);
      const ms = median(r.times);
      results[kind] = { ms: kind === 'one' && results['one'] ? Math.min(ms, results['one'].ms) : ms, rows: r.rows };
    }
    const base = results['one']!.ms;
    console.log(`db_select SELECT 1: ${base.toFixed(2)} ms`);
    for (const [kind, label] of [
      ['search2', 'searchCommands("gi")'],
      ['search5', 'searchCommands("check")'],
      ['recent', 'getRecentCommands("global")'],
    ] as const) {
      const r = results[kind]!;
      console.log(`${label}: ${r.ms.toFixed(2)} ms (${r.rows} rows), ${(r.ms / base).toFixed(1)}x SELECT 1`);
    }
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
