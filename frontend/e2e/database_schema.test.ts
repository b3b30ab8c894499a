// The front end's sixteen migrations applied by the real executable's `db_open` in a temporary
// data folder: the schema they leave, the full-text index kept by its triggers, the two table
// rebuilds with their data, and the one-time imports from a previous database built from the
// fixture (and from a copy with an unreadable table).
import './sql_text';
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Bridge } from '../src/app/ports/bridge/bridge';
import type { Migration, OpenReport, Row } from '../src/app/ports/database.port';
import { CORE_MIGRATIONS } from '../src/app/workspaces/migrations/app-migrations';
import { toOpenMigrations } from '../src/app/ground/migration-list';
import { SIDE_MENU_UI_STATE_MIGRATIONS } from '../src/app/workspaces/migrations/side-menu-migrations';
import { WORKSPACE_MIGRATIONS } from '../src/app/workspaces/migrations/workspace-migrations';
import { legacyDatabase } from './legacy_fixture';
import { ZeltoApp } from './zelto_app';

const ALL = toOpenMigrations([...CORE_MIGRATIONS, ...WORKSPACE_MIGRATIONS, ...SIDE_MENU_UI_STATE_MIGRATIONS]);
const IDS = ALL.map((m) => m.id);

class Db {
  constructor(private readonly bridge: Bridge) {}
  open(devMode: boolean, migrations: Migration[] = ALL, legacyPath: string | null = null): Promise<OpenReport> {
    return this.bridge.invoke<OpenReport>('db_open', { devMode, migrations, legacyPath });
  }
  select(sql: string, params: unknown[] = []): Promise<Row[]> {
    return this.bridge.invoke<Row[]>('db_select', { statement: { sql, params } });
  }
  batch(...statements: [string, unknown[]?][]): Promise<unknown> {
    return this.bridge.invoke('db_batch', {
      statements: statements.map(([sql, params]) => ({ sql, params: params ?? [] })),
    });
  }
  /** The rows of "SELECT a, b FROM ..." as "a|b" lines in column order, NULL as "∅". */
  async lines(sql: string, params: unknown[] = []): Promise<string[]> {
    // row objects carry no column order: the columns travel as one JSON array
    const wrapped = sql.replace(/^SELECT ([\s\S]*?) FROM /, 'SELECT json_array($1) AS r FROM ');
    return (await this.select(wrapped, params)).map((row) =>
      (JSON.parse(String(row['r'])) as unknown[]).map((v) => (v === null ? '∅' : String(v))).join('|'),
    );
  }
}

async function startApp(prefix: string): Promise<{ app: ZeltoApp; db: Db }> {
  const app = new ZeltoApp(prefix);
  app.start();
  return { app, db: new Db(await app.bridge()) };
}

// The schema of one table in a compact form: columns, keys, references and indexes.
async function describeTable(db: Db, table: string): Promise<string[]> {
  const out: string[] = [];
  const columns = await db.select(`SELECT * FROM pragma_table_info(?1) ORDER BY cid`, [table]);
  for (const c of columns) {
    out.push(
      `${c['name']} ${c['type']}${c['notnull'] ? ' NOT NULL' : ''}${c['dflt_value'] !== null ? ` DEFAULT ${c['dflt_value']}` : ''}`,
    );
  }
  const pk = columns.filter((c) => Number(c['pk']) > 0).sort((a, b) => Number(a['pk']) - Number(b['pk']));
  if (pk.length) out.push(`PRIMARY KEY (${pk.map((c) => c['name']).join(', ')})`);
  const fks = await db.select(`SELECT * FROM pragma_foreign_key_list(?1) ORDER BY id, seq`, [table]);
  for (const id of [...new Set(fks.map((f) => f['id']))]) {
    const parts = fks.filter((f) => f['id'] === id);
    const onDelete = parts[0]!['on_delete'] === 'NO ACTION' ? '' : ` ON DELETE ${parts[0]!['on_delete']}`;
    out.push(
      `(${parts.map((f) => f['from']).join(', ')}) REFERENCES ${parts[0]!['table']} (${parts.map((f) => f['to']).join(', ')})${onDelete}`,
    );
  }
  const indexes = await db.select(`SELECT * FROM pragma_index_list(?1) WHERE origin <> 'pk' ORDER BY name`, [table]);
  for (const index of indexes) {
    const keys = await db.select(`SELECT * FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno`, [index['name']]);
    const cols = keys.map((k) => `${k['name']}${k['desc'] ? ' DESC' : ''}`).join(', ');
    if (index['origin'] === 'u') out.push(`UNIQUE (${cols})`);
    else
      out.push(
        `${index['unique'] ? 'UNIQUE ' : ''}INDEX ${index['name']} (${cols})${index['partial'] ? ' PARTIAL' : ''}`,
      );
  }
  return out;
}

const SCHEMA: Record<string, string[]> = {
  shell_context: [
    'id INTEGER',
    'backend_os TEXT NOT NULL',
    'shell_type TEXT NOT NULL',
    "wsl_distro TEXT NOT NULL DEFAULT ''",
    "host TEXT NOT NULL DEFAULT ''",
    'created_at INTEGER NOT NULL',
    'PRIMARY KEY (id)',
    'UNIQUE (backend_os, shell_type, wsl_distro, host)',
  ],
  path: [
    'id INTEGER',
    'path TEXT NOT NULL',
    'parent_id INTEGER',
    'basename TEXT NOT NULL',
    'depth INTEGER NOT NULL',
    'created_at INTEGER NOT NULL',
    'PRIMARY KEY (id)',
    '(parent_id) REFERENCES path (id)',
    'INDEX idx_path_parent (parent_id)',
    'UNIQUE (path)',
  ],
  dir_stat: [
    'context_id INTEGER NOT NULL',
    'path_id INTEGER NOT NULL',
    'visit_count INTEGER NOT NULL DEFAULT 0',
    'last_visit_at INTEGER NOT NULL',
    'select_count INTEGER NOT NULL DEFAULT 0',
    'last_select_at INTEGER',
    'PRIMARY KEY (context_id, path_id)',
    '(path_id) REFERENCES path (id)',
    '(context_id) REFERENCES shell_context (id)',
    'INDEX idx_dir_stat_recent (context_id, last_visit_at DESC)',
  ],
  command: [
    'id INTEGER',
    'command_text TEXT NOT NULL',
    'created_at INTEGER NOT NULL',
    'PRIMARY KEY (id)',
    'UNIQUE (command_text)',
  ],
  command_log: [
    'id INTEGER',
    'context_id INTEGER NOT NULL',
    'session_id TEXT',
    'cwd_path_id INTEGER NOT NULL',
    'command_id INTEGER NOT NULL',
    'executed_at INTEGER NOT NULL',
    'duration_ms INTEGER',
    'return_code INTEGER',
    'PRIMARY KEY (id)',
    '(command_id) REFERENCES command (id)',
    '(cwd_path_id) REFERENCES path (id)',
    '(context_id) REFERENCES shell_context (id)',
    'INDEX idx_command_log_command (command_id)',
    'INDEX idx_command_log_cwd (context_id, cwd_path_id, executed_at DESC, id DESC)',
    'INDEX idx_command_log_global (context_id, executed_at DESC, id DESC)',
    'INDEX idx_command_log_session (context_id, session_id, executed_at DESC, id DESC)',
  ],
  command_stat: [
    'context_id INTEGER NOT NULL',
    'cwd_path_id INTEGER NOT NULL',
    'command_id INTEGER NOT NULL',
    'exec_count INTEGER NOT NULL DEFAULT 0',
    'last_exec_at INTEGER',
    'select_count INTEGER NOT NULL DEFAULT 0',
    'last_select_at INTEGER',
    'PRIMARY KEY (context_id, cwd_path_id, command_id)',
    '(command_id) REFERENCES command (id)',
    '(cwd_path_id) REFERENCES path (id)',
    '(context_id) REFERENCES shell_context (id)',
    'INDEX idx_command_stat_command (context_id, command_id)',
    'INDEX idx_command_stat_cwd_recent (context_id, cwd_path_id, last_exec_at DESC)',
  ],
  command_transition_stat: [
    'context_id INTEGER NOT NULL',
    'previous_command_id INTEGER NOT NULL',
    'next_command_id INTEGER NOT NULL',
    'transition_count INTEGER NOT NULL DEFAULT 0',
    'last_transition_at INTEGER NOT NULL',
    'PRIMARY KEY (context_id, previous_command_id, next_command_id)',
    '(next_command_id) REFERENCES command (id)',
    '(previous_command_id) REFERENCES command (id)',
    '(context_id) REFERENCES shell_context (id)',
    'INDEX idx_command_transition_previous (context_id, previous_command_id, transition_count DESC)',
  ],
  command_pattern: [
    'context_id INTEGER NOT NULL',
    'signature_key TEXT NOT NULL',
    'signature_parts_json TEXT NOT NULL',
    'pattern_text TEXT NOT NULL',
    'stable_token_count INTEGER NOT NULL',
    'non_option_stable_token_count INTEGER NOT NULL',
    'variable_slot_count INTEGER NOT NULL',
    'total_count INTEGER NOT NULL DEFAULT 0',
    'last_seen_at INTEGER NOT NULL',
    'selected_count INTEGER NOT NULL DEFAULT 0',
    'last_selected_at INTEGER',
    'created_at INTEGER NOT NULL',
    'PRIMARY KEY (context_id, signature_key)',
    '(context_id) REFERENCES shell_context (id)',
    'INDEX idx_command_pattern_recent (context_id, total_count DESC, last_seen_at DESC)',
  ],
  command_pattern_slot_value: [
    'context_id INTEGER NOT NULL',
    'signature_key TEXT NOT NULL',
    'slot_index INTEGER NOT NULL',
    'slot_value TEXT NOT NULL',
    'value_count INTEGER NOT NULL DEFAULT 0',
    'last_seen_at INTEGER NOT NULL',
    'PRIMARY KEY (context_id, signature_key, slot_index, slot_value)',
    '(context_id, signature_key) REFERENCES command_pattern (context_id, signature_key) ON DELETE CASCADE',
  ],
  workspace: [
    'id TEXT',
    'name TEXT NOT NULL',
    'color TEXT',
    'position INTEGER NOT NULL',
    'created_at INTEGER NOT NULL',
    'updated_at INTEGER NOT NULL',
    'is_open INTEGER NOT NULL DEFAULT 0',
    'is_active INTEGER NOT NULL DEFAULT 0',
    'PRIMARY KEY (id)',
  ],
  workspace_tab: [
    'workspace_id TEXT NOT NULL',
    'tab_id TEXT NOT NULL',
    'is_active INTEGER NOT NULL DEFAULT 0',
    'color TEXT',
    'user_title TEXT',
    'position INTEGER NOT NULL',
    'stack_id TEXT',
    'PRIMARY KEY (workspace_id, tab_id)',
    '(stack_id) REFERENCES workspace_tab_stack (stack_id)',
    '(workspace_id) REFERENCES workspace (id) ON DELETE CASCADE',
    'UNIQUE INDEX ux_workspace_tab_active (workspace_id) PARTIAL',
  ],
  workspace_grid: [
    'workspace_id TEXT NOT NULL',
    'tab_id TEXT NOT NULL',
    'pane_json TEXT NOT NULL',
    'PRIMARY KEY (workspace_id, tab_id)',
    '(workspace_id, tab_id) REFERENCES workspace_tab (workspace_id, tab_id) ON DELETE CASCADE',
  ],
  workspace_tab_stack: [
    'stack_id TEXT',
    'workspace_id TEXT NOT NULL',
    'name TEXT',
    'color TEXT',
    'current_tab_id TEXT',
    'is_expanded INTEGER NOT NULL DEFAULT 0',
    'PRIMARY KEY (stack_id)',
    '(workspace_id) REFERENCES workspace (id) ON DELETE CASCADE',
  ],
  terminal_session: [
    'terminal_id TEXT NOT NULL',
    'workspace_id TEXT NOT NULL',
    'session_data TEXT NOT NULL',
    'updated_at INTEGER NOT NULL',
    'PRIMARY KEY (terminal_id)',
    '(workspace_id) REFERENCES workspace (id) ON DELETE CASCADE',
    'INDEX ix_terminal_session_workspace (workspace_id)',
  ],
  side_menu_panel: [
    'label TEXT',
    'is_pinned INTEGER NOT NULL DEFAULT 0',
    'is_expanded INTEGER NOT NULL DEFAULT 0',
    'width_pixels INTEGER',
    'is_open INTEGER NOT NULL DEFAULT 0',
    'position INTEGER',
    'PRIMARY KEY (label)',
  ],
};

describe('a fresh database', () => {
  let app: ZeltoApp;
  let db: Db;
  before(async () => ({ app, db } = await startApp('zelto-db-fresh-')));
  after(() => app.stop());

  test('applies all sixteen migrations, the imports recorded without a previous file', async () => {
    const report = await db.open(false, ALL, join(app.dataDir, 'zelto.db'));
    assert.deepEqual(report.appliedMigrations, IDS);
    assert.deepEqual(report.legacyErrors, []);
    assert.equal(report.recovery, null);
    assert.equal(report.path, join(app.dataDir, 'zelto-v2.db'));
    assert.deepEqual(await db.lines('SELECT id FROM schema_migrations ORDER BY rowid'), IDS);
  });

  test('leaves the tables, columns, keys and indexes of the schema', async () => {
    const tables = await db.lines(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'command_fts_%' ORDER BY name",
    );
    assert.deepEqual(tables, [...Object.keys(SCHEMA), 'command_fts', 'schema_migrations'].sort());
    for (const [table, want] of Object.entries(SCHEMA)) assert.deepEqual(await describeTable(db, table), want, table);
    assert.deepEqual(await db.lines("SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"), [
      'command_fts_delete|command',
      'command_fts_insert|command',
      'command_fts_update|command',
    ]);
    const [fts] = await db.lines("SELECT sql FROM sqlite_master WHERE name = 'command_fts'");
    assert.match(fts!, /fts5\([\s\S]*tokenize\s*=\s*'trigram'/);
  });

  test('finds a fragment of a command through the index after an insert, an update and a delete', async () => {
    const hits = (fragment: string) =>
      db.lines('SELECT rowid FROM command_fts WHERE command_fts MATCH ?1 ORDER BY rowid', [`"${fragment}"`]);
    await db.batch([
      "INSERT INTO command (id, command_text, created_at) VALUES (1, 'git status --short', 1), (2, 'ls', 1)",
    ]);
    assert.deepEqual(await hits('tatus --s'), ['1']);
    await db.batch(["UPDATE command SET command_text = 'git stash pop' WHERE id = 1"]);
    assert.deepEqual(await hits('tatus'), []);
    assert.deepEqual(await hits('stash p'), ['1']);
    await db.batch(['DELETE FROM command WHERE id = 1']);
    assert.deepEqual(await hits('stash'), []);
    // the index itself agrees with its content table
    await db.batch(["INSERT INTO command_fts (command_fts, rank) VALUES ('integrity-check', 1)"]);
  });

  test('a second open of the same file applies nothing', async () => {
    const report = await db.open(false);
    assert.deepEqual(report.appliedMigrations, []);
    assert.deepEqual(report.legacyErrors, []);
  });
});

describe('the rebuilding migrations', () => {
  let app: ZeltoApp;
  let db: Db;
  before(async () => ({ app, db } = await startApp('zelto-db-rebuild-')));
  after(() => app.stop());

  test('keep the contexts’ ids under foreign keys and the newest snapshot of each terminal', async () => {
    const before4 = [
      'app/init-history',
      'app/import-legacy-history',
      'app/recent-history-indexes',
      'workspace/init-schema',
      'workspace/import-legacy',
    ];
    const first = await db.open(
      true,
      ALL.filter((m) => before4.includes(m.id)),
    );
    assert.deepEqual(first.appliedMigrations, before4);
    await db.batch(
      [
        "INSERT INTO shell_context (id, backend_os, shell_type, wsl_distro, created_at) VALUES (5, 'linux', 'bash', '', 1), (9, 'windows', 'pwsh', 'Ubuntu', 2)",
      ],
      ["INSERT INTO path (id, path, parent_id, basename, depth, created_at) VALUES (1, '/w', NULL, 'w', 1, 1)"],
      ["INSERT INTO command (id, command_text, created_at) VALUES (1, 'make', 1)"],
      [
        'INSERT INTO command_log (id, context_id, cwd_path_id, command_id, executed_at) VALUES (1, 5, 1, 1, 10), (2, 9, 1, 1, 11)',
      ],
      ['INSERT INTO command_stat (context_id, cwd_path_id, command_id, exec_count) VALUES (9, 1, 1, 3)'],
      [
        "INSERT INTO workspace (id, name, position, created_at, updated_at) VALUES ('WSa', 'a', 0, 1, 1), ('WSb', 'b', 1, 1, 1)",
      ],
      [
        'INSERT INTO terminal_session (workspace_id, terminal_id, session_data, updated_at) VALUES ' +
          "('WSa', 'TE1', 'old', 100), ('WSb', 'TE1', 'new', 200), ('WSb', 'TE2', 'b', 300), ('WSa', 'TE2', 'a', 300), " +
          "('WSb', 'TE3', 'only', 50)",
      ],
    );
    // away to the other data folder and back, so that the file is opened again
    await db.open(false, []);
    const rest = await db.open(true);
    assert.deepEqual(
      rest.appliedMigrations,
      IDS.filter((id) => !before4.includes(id)),
    );
    assert.deepEqual(
      await db.lines('SELECT id, backend_os, shell_type, wsl_distro, host FROM shell_context ORDER BY id'),
      ['5|linux|bash||', '9|windows|pwsh|Ubuntu|'],
    );
    assert.deepEqual(await db.lines('SELECT id, context_id FROM command_log ORDER BY id'), ['1|5', '2|9']);
    assert.deepEqual(await db.lines('SELECT context_id, exec_count FROM command_stat'), ['9|3']);
    assert.deepEqual(await db.lines('SELECT count(*) FROM pragma_foreign_key_check'), ['0']);
    assert.deepEqual(
      await db.lines('SELECT terminal_id, workspace_id, session_data FROM terminal_session ORDER BY terminal_id'),
      ['TE1|WSb|new', 'TE2|WSa|a', 'TE3|WSb|only'],
    );
    // the same machine's shell on a paired machine is a context of its own
    await db.batch([
      "INSERT INTO shell_context (backend_os, shell_type, wsl_distro, host, created_at) VALUES ('linux', 'bash', '', 'peer-1', 3)",
    ]);
  });
});

describe('the one-time imports', () => {
  let app: ZeltoApp;
  let db: Db;
  let dir: string;
  before(async () => {
    ({ app, db } = await startApp('zelto-db-legacy-'));
    dir = mkdtempSync(join(tmpdir(), 'zelto-db-legacy-files-'));
  });
  after(async () => {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  test('copy the previous history, workspaces and side menu', async () => {
    const started = Date.now();
    const report = await db.open(false, ALL, legacyDatabase(join(dir, 'zelto.db')));
    assert.deepEqual(report.legacyErrors, []);
    assert.deepEqual(report.appliedMigrations, IDS);
    const now = Math.floor(Date.now() / 1000) * 1000;
    const cases: [string, string[]][] = [
      // keys without "|shell=" are no contexts; the WSL distribution comes after "|wsl="
      [
        'SELECT id, backend_os, shell_type, wsl_distro, host FROM shell_context ORDER BY id',
        ['1|linux|bash||', '2|windows|pwsh|Ubuntu|'],
      ],
      // a missing parent is cleared, the child kept
      ['SELECT id, parent_id FROM path ORDER BY id', ['10|11', '11|12', '12|∅', '13|∅']],
      ['SELECT id, context_id, session_id FROM command_log ORDER BY id', ['30|1|G1', '31|1|G1', '33|2|∅']],
      [
        'SELECT context_id, cwd_path_id, command_id, exec_count, last_exec_at, select_count, last_select_at FROM command_stat',
        ['1|10|20|5|5000|2|4500'],
      ],
      [
        'SELECT context_id, path_id, visit_count, last_visit_at, select_count, last_select_at FROM dir_stat',
        ['1|10|7|5000|1|5100'],
      ],
      [
        'SELECT context_id, previous_command_id, next_command_id, transition_count, last_transition_at FROM command_transition_stat',
        ['1|20|21|3|6000'],
      ],
      ['SELECT signature_key, selected_count FROM command_pattern', ['git checkout <slot>|2']],
      ['SELECT slot_value, value_count, last_seen_at FROM command_pattern_slot_value', ['main|5|7000']],
      ['SELECT rowid FROM command_fts WHERE command_fts MATCH \'"s -la"\'', ['21']],
      // names, positions by creation, date texts in milliseconds
      [
        'SELECT id, name, color, position, created_at FROM workspace ORDER BY id',
        ['WS1|Work|blue|4|1704164645000', 'WS2|Workspace|∅|0|1704067200000', 'WS3|Late|∅|2|1706745600000'],
      ],
      [
        'SELECT workspace_id, tab_id, is_active, user_title, position FROM workspace_tab ORDER BY workspace_id, tab_id',
        ['WS1|TB1|1|mine|0', 'WS1|TB2|0|∅|1', 'WS2|TB3|0|∅|0', 'WS2|TB4|0|∅|1'],
      ],
      [
        'SELECT workspace_id, tab_id, pane_json FROM workspace_grid ORDER BY tab_id',
        ['WS1|TB1|{"terminalId":"TE1"}', 'WS1|TB2|{"terminalId":"TE2"}', 'WS2|TB3|{}'],
      ],
      [
        'SELECT terminal_id, workspace_id, session_data FROM terminal_session ORDER BY terminal_id',
        ['TE1|WS2|newer', 'TE2|WS1|two'],
      ],
      // the default width of 360 is no width of its own
      ['SELECT label, is_pinned, is_expanded, width_pixels, is_open, position FROM side_menu_panel', ['git|1|0|∅|1|∅']],
      ['SELECT count(*) FROM pragma_foreign_key_check', ['0']],
    ];
    for (const [sql, want] of cases) assert.deepEqual(await db.lines(sql), want, sql);
    // a date text that does not read becomes the time of the import
    const [updated] = await db.lines("SELECT updated_at FROM workspace WHERE id = 'WS2'");
    assert.ok(Number(updated) >= Math.floor(started / 1000) * 1000 && Number(updated) <= now, updated);
  });

  test('record a failed import once, and never try it again', async () => {
    const broken = legacyDatabase(join(dir, 'broken.db'), 'workspace_tabs');
    const report = await db.open(true, ALL, broken);
    assert.deepEqual(
      report.legacyErrors.map((e) => e.id),
      ['workspace/import-legacy'],
    );
    assert.match(report.legacyErrors[0]!.error, /^sqlite error: .*malformed/);
    assert.deepEqual(report.appliedMigrations, IDS);
    // the other imports went through; the failed one left nothing behind
    assert.deepEqual(await db.lines('SELECT count(*) FROM command'), ['3']);
    assert.deepEqual(await db.lines('SELECT count(*) FROM workspace'), ['0']);
    await db.open(false);
    const again = await db.open(true, ALL, broken);
    assert.deepEqual(again.appliedMigrations, []);
    assert.deepEqual(again.legacyErrors, []);
  });
});
