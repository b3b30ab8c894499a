/// <reference types="node" />
// The recorder, the command log and the shell-history import over a real SQLite file with the
// front end's migrations: what they leave in the history tables and what the queries answer.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { readFile, access } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConfigTree } from '../config/config-tree';
import { SqliteDatabase } from '../ports/testing/sqlite-database';
import { createPathAdapter } from '../shell-integration/path-adapters';
import type { ShellContext } from '../shell-integration/shell-context';
import {
  ErrorReportRuntime,
  ExceptionReport,
  LogOnlyReportRuntime,
  setErrorReportRuntime,
} from '../ground/error-report';
import { CORE_MIGRATIONS } from '../workspaces/migrations/app-migrations';
import { MigrationService } from '../ground/migration-list';
import { CommandRecorder, CompletedCommand } from './command-recorder';
import { SessionCommandLog } from './session-command-log';
import { ShellHistoryImport, parseShellHistory } from './shell-history-import';

const bash: ShellContext = { shellType: 'Bash', backendOs: 'linux' };

let dir: string;
let database: SqliteDatabase;
let now: number;
let reports: ExceptionReport[];

beforeEach(async () => {
  dir = mkdtempSync(join(tmpdir(), 'zelto-history-'));
  database = new SqliteDatabase(join(dir, 'zelto-v2.db'));
  await new MigrationService(database.port).openDatabase(CORE_MIGRATIONS, false, null);
  now = 1_700_000_000_000;
  reports = [];
  setErrorReportRuntime({
    reportException: (r) => void reports.push(r),
    reportWarning: () => undefined,
  } as ErrorReportRuntime);
});

afterEach(() => {
  setErrorReportRuntime(new LogOnlyReportRuntime(null));
  database.close();
  rmSync(dir, { recursive: true, force: true });
});

const rows = (sql: string, ...p: unknown[]) => database.db.prepare(sql).all(...p) as Record<string, unknown>[];
const logged = () =>
  rows(`SELECT c.command_text AS command, p.path, l.session_id AS session, l.return_code AS rc
  FROM command_log l JOIN command c ON c.id = l.command_id JOIN path p ON p.id = l.cwd_path_id ORDER BY l.id`);

function recorder(
  config: ConfigTree = {},
  context: ShellContext = bash,
  terminalId = 't1',
  importer?: ShellHistoryImport,
) {
  const r = new CommandRecorder({
    database,
    databaseReady: Promise.resolve(),
    config: () => config,
    now: () => now,
    importer,
  });
  r.initialize(context, createPathAdapter(context), terminalId);
  return r;
}

const settle = async (r: CommandRecorder) => {
  for (let i = 0; i < 50; i++) await new Promise((res) => setImmediate(res));
  expect(r.log?.pendingWrites).toBe(0);
};

const ran = (command: string, over: Partial<CompletedCommand> = {}): CompletedCommand => ({
  command,
  duration: 5,
  directory: '/tmp',
  returnCode: 0,
  commandExists: true,
  ...over,
});

describe('recording', () => {
  it('keeps cd, ":", true, false and blanks out; a failing command gets a log row only with allowed codes [0]', async () => {
    const r = recorder({ autocomplete: { allowed_return_codes: [0] } });
    for (const c of ['cd /x', 'CD', ':', ' true ', 'false', '   ']) r.onCommandExecuted(ran(c));
    r.onCommandExecuted(ran('ls'));
    r.onCommandExecuted(ran('make', { returnCode: 2 }));
    r.onCommandExecuted(ran('nosuch', { commandExists: false, returnCode: 127 }));
    r.onCommandExecuted(ran('git st'));
    await settle(r);
    expect(logged()).toEqual([
      { command: 'ls', path: '/tmp', session: 't1', rc: 0 },
      { command: 'make', path: '/tmp', session: 't1', rc: 2 },
      { command: 'nosuch', path: '/tmp', session: 't1', rc: 127 },
      { command: 'git st', path: '/tmp', session: 't1', rc: 0 },
    ]);
    expect(
      rows(
        'SELECT c.command_text AS c, s.exec_count AS n FROM command_stat s JOIN command c ON c.id = s.command_id ORDER BY c.command_text',
      ),
    ).toEqual([
      { c: 'git st', n: 1 },
      { c: 'ls', n: 1 },
    ]);
    // the failing commands are no transition source: ls leads straight to git st
    expect(
      rows(`SELECT a.command_text AS a, b.command_text AS b FROM command_transition_stat t
      JOIN command a ON a.id = t.previous_command_id JOIN command b ON b.id = t.next_command_id`),
    ).toEqual([{ a: 'ls', b: 'git st' }]);
    expect(rows('SELECT path, parent_id IS NULL AS root, depth FROM path ORDER BY id')).toEqual([
      { path: '/', root: 1, depth: 0 },
      { path: '/tmp', root: 0, depth: 1 },
    ]);
  });

  it.each<[string, ConfigTree, CompletedCommand, boolean]>([
    [
      'by command overrides the list',
      { autocomplete: { allowed_return_codes: [0], allowed_return_codes_by_command: { GREP: [0, 1] } } },
      ran('grep x', { returnCode: 1 }),
      true,
    ],
    ['an empty list allows every code', {}, ran('make', { returnCode: 2 }), true],
    [
      'a leading blank with the option on',
      { terminal: { history: { ignore_commands_with_leading_space: true } } },
      ran(' secret'),
      false,
    ],
  ])('%s', async (_n, config, c, stats) => {
    const r = recorder(config);
    r.onCommandExecuted(c);
    await settle(r);
    expect(rows('SELECT COUNT(*) AS n FROM command_stat')[0]!['n']).toBe(stats ? 1 : 0);
  });

  it('transitions only within 30 minutes', async () => {
    const r = recorder();
    r.onCommandExecuted(ran('a'));
    now += 1_800_000;
    r.onCommandExecuted(ran('b'));
    now += 1_799_999;
    r.onCommandExecuted(ran('c'));
    await settle(r);
    expect(rows('SELECT COUNT(*) AS n FROM command_transition_stat')[0]!['n']).toBe(1);
  });

  it('max_entries 0 leaves the log empty while statistics count; 2 keeps the newest two', async () => {
    const none = recorder({ terminal: { history: { max_entries: 0 } } });
    none.onCommandExecuted(ran('a'));
    none.onCommandExecuted(ran('a'));
    await settle(none);
    expect(logged()).toEqual([]);
    expect(rows('SELECT exec_count AS n FROM command_stat')).toEqual([{ n: 2 }]);
    const two = recorder({ terminal: { history: { max_entries: 2 } } });
    for (const c of ['x', 'y', 'z']) two.onCommandExecuted(ran(c));
    await settle(two);
    expect(logged().map((l) => l.command)).toEqual(['y', 'z']);
  });

  it('an aborted command is awaited, without return code; a folder that cannot be normalised writes nothing', async () => {
    const r = recorder();
    r.onCommandExecuted(ran('ls', { directory: 'not/absolute' }));
    await r.recordAbortedCommand(ran('sleep 100', { returnCode: NaN }));
    expect(logged()).toEqual([{ command: 'sleep 100', path: '/tmp', session: 't1', rc: null }]);
  });

  it('directory visits count per folder, a repeat of the same folder is one visit', async () => {
    const r = recorder();
    r.onCwdChanged('/a/b');
    r.onCwdChanged('/a/b');
    r.onCwdChanged('/a');
    r.onCwdChanged('/a/b');
    await settle(r);
    const log = r.log!;
    expect((await log.searchDirectories('B')).map((d) => [d.path, d.visitCount])).toEqual([['/a/b', 2]]);
    log.markDirectorySelected('/a');
    await settle(r);
    expect((await log.searchDirectories('a')).map((d) => [d.path, d.selectCount])).toEqual([
      ['/a', 1],
      ['/a/b', 0],
    ]);
  });
});

describe('queries', () => {
  it('recent commands show a run once, at its newest, per scope', async () => {
    const r = recorder();
    const other = recorder({}, bash, 't2');
    for (const c of ['a', 'a', 'b']) r.onCommandExecuted(ran(c));
    await settle(r);
    other.onCommandExecuted(ran('a', { directory: '/home' }));
    await settle(other);
    const log = r.log!;
    expect((await log.getRecentCommands('session', '/tmp')).map((x) => x.command)).toEqual(['b', 'a']);
    // all at one time: the id orders them, so a-a-b-a is three rows
    const global = await log.getRecentCommands('global', '/tmp');
    expect(global.map((x) => [x.command, x.isCurrentSession, x.isCurrentCwd])).toEqual([
      ['a', false, false],
      ['b', true, true],
      ['a', true, true],
    ]);
    expect((await log.getRecentCommands('cwd', '/home')).map((x) => x.command)).toEqual(['a']);
    expect(await log.getRecentCommands('cwd', 'relative')).toEqual([]);
  });

  it('command search: LIKE with escapes for short queries, one phrase for longer ones, ranked by picks then runs', async () => {
    const r = recorder();
    for (const c of ['git status', 'git stash', 'git status', 'echo 50%_done', 'echo 50x done', 'say "hi" there']) {
      now += 1000;
      r.onCommandExecuted(ran(c));
      await settle(r);
    }
    await settle(r);
    const log = r.log!;
    log.markCommandSelected('git stash', '/tmp');
    await settle(r);
    expect((await log.searchCommands('', '/tmp')).map((c) => c.command)).toEqual([
      'git stash',
      'git status',
      'say "hi" there',
      'echo 50x done',
      'echo 50%_done',
    ]);
    expect((await log.searchCommands('%_', '/tmp')).map((c) => c.command)).toEqual(['echo 50%_done']);
    expect((await log.searchCommands('t st', '/tmp')).map((c) => c.command)).toEqual(['git stash', 'git status']);
    expect((await log.searchCommands('"hi" t', '/tmp')).map((c) => c.command)).toEqual(['say "hi" there']);
    const status = (await log.searchCommands('status', '/tmp'))[0]!;
    expect([status.execCount, status.cwdExecCount]).toEqual([2, 2]);
    const fromStash = (await log.searchCommands('', '/elsewhere')).find((c) => c.command === 'say "hi" there')!;
    expect([fromStash.cwdExecCount, fromStash.transitionCount]).toEqual([0, 0]);
    // after git stash, the user ran git status once: that is the transition from the source
    now += 1000;
    r.onCommandExecuted(ran('git stash'));
    await settle(r);
    const after = await log.searchCommands('', '/tmp');
    expect(after.find((c) => c.command === 'git status')).toMatchObject({ transitionCount: 1, transitionTotal: 1 });
    expect(after.find((c) => c.command === 'echo 50%_done')).toMatchObject({ transitionCount: 0, transitionTotal: 1 });
  });

  it('patterns are learned from a group and found by their first word with slot statistics', async () => {
    const r = recorder();
    await settle(r);
    const log = r.log!;
    const member = (v: string) => ({
      signatureKey: 'git checkout <1>',
      signatureParts: ['git', 'checkout', 1],
      patternText: 'git checkout <branch>',
      stableTokenCount: 2,
      nonOptionStableTokenCount: 2,
      variableSlotCount: 1,
      slotValues: [v],
    });
    log.confirmLivePattern([member('main'), member('dev'), member('main')]);
    log.confirmLivePattern([member('dev')]);
    await settle(r);
    const [p] = await log.searchCommandPatterns('  GIT ch');
    expect(p).toMatchObject({
      signatureKey: 'git checkout <1>',
      totalCount: 2,
      selectedCount: 2,
      signatureParts: ['git', 'checkout', 1],
    });
    expect(p!.slots).toEqual([{ slotIndex: 0, totalCount: 4, distinctValues: 2, topValue: 'dev', topCount: 2 }]);
    expect(await log.searchCommandPatterns(' ')).toEqual([]);
  });

  it('a failed open keeps writes queued and reads on their fallbacks; a failing read is reported once', async () => {
    const failing = {
      execute: vi.fn(async () => {
        throw new Error('sqlite error: disk I/O error');
      }),
      select: vi.fn(async () => {
        throw new Error('sqlite error: disk I/O error');
      }),
      batch: vi.fn(async () => []),
    };
    const log = new SessionCommandLog(failing, bash, createPathAdapter(bash), 't1');
    expect(await log.open()).toBe(false);
    expect(reports.map((x) => x.context)).toEqual([{ operation: 'open' }]);
    log.write((l) =>
      l.writeExecution({ command: 'ls', directory: '/', durationMs: 1, returnCode: 0, withStats: true }),
    );
    expect([log.pendingWrites, await log.hasAnyCommands(), await log.searchCommands('x', '/')]).toEqual([1, true, []]);
    expect(failing.batch).not.toHaveBeenCalled();

    const open = new SessionCommandLog(database, bash, createPathAdapter(bash), 't1');
    await open.open();
    expect(await open.hasAnyCommands()).toBe(false);
    database.db.exec('DROP TABLE command_pattern_slot_value; DROP TABLE command_pattern');
    reports = [];
    expect(await open.searchCommandPatterns('git')).toEqual([]);
    expect(await open.searchCommandPatterns('git')).toEqual([]);
    expect(reports.map((x) => [x.source, x.context])).toEqual([
      ['SessionCommandLog', { operation: 'searchCommandPatterns' }],
    ]);
  });
});

describe('the shell-history import', () => {
  it('parses zsh extended lines with their times and keeps the newest of duplicates, oldest first', () => {
    expect(
      parseShellHistory(': 1700000000:0;git pull\n: 1700000100:3;make\n\n: 1700000200:0;git pull\n', 5000, null),
    ).toEqual([
      { command: 'make', at: 1_700_000_100_000 },
      { command: 'git pull', at: 1_700_000_200_000 },
    ]);
    expect(parseShellHistory('a\nb\na\nc\n', 1000, 2)).toEqual([
      { command: 'a', at: 998 },
      { command: 'c', at: 999 },
    ]);
  });

  it('imports once per window into an empty local context, with no session', async () => {
    writeFileSync(join(dir, '.bash_history'), 'ls\ngit status\nls\n');
    const importer = new ShellHistoryImport({
      database,
      homeDir: async () => dir,
      readTextFile: (p) => readFile(p, 'utf8'),
      exists: (p) =>
        access(p).then(
          () => true,
          () => false,
        ),
      now: () => now,
    });
    const config = { terminal: { history: { import_shell_history: true } } };
    const first = recorder(config, bash, 't1', importer);
    await settle(first);
    await vi.waitFor(() => expect(logged()).toHaveLength(2));
    expect(logged()).toEqual([
      { command: 'git status', path: dir, session: null, rc: null },
      { command: 'ls', path: dir, session: null, rc: null },
    ]);
    const second = recorder(config, bash, 't2', importer);
    await settle(second);
    expect(logged()).toHaveLength(2);
    expect(importer.hasStarted).toBe(true);
  });

  it('never imports for a paired machine', async () => {
    writeFileSync(join(dir, '.bash_history'), 'ls\n');
    const importer = new ShellHistoryImport({
      database,
      homeDir: async () => dir,
      readTextFile: (p) => readFile(p, 'utf8'),
      exists: async () => true,
    });
    const r = recorder(
      { terminal: { history: { import_shell_history: true } } },
      { ...bash, host: 'peer' },
      't1',
      importer,
    );
    await settle(r);
    expect([logged(), importer.hasStarted]).toEqual([[], false]);
  });
});
