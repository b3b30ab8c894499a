// The workspace repository against the real executable's database: the front end's migrations
// applied by `db_open` in a temporary data folder, every statement through `db_select`,
// `db_execute` and `db_batch` as the database port sends them.
import './sql_text';
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import type { ExecuteResult, Row, Statement } from '../src/app/ports/database.port';
import { CORE_MIGRATIONS } from '../src/app/workspaces/migrations/app-migrations';
import { toOpenMigrations } from '../src/app/ground/migration-list';
import { SIDE_MENU_UI_STATE_MIGRATIONS } from '../src/app/workspaces/migrations/side-menu-migrations';
import { WORKSPACE_MIGRATIONS } from '../src/app/workspaces/migrations/workspace-migrations';
import type { WorkspaceRecord } from '../src/app/workspaces/model/workspace';
import {
  WorkspaceRepository,
  type StoredWorkspace,
  type WorkspaceDatabase,
} from '../src/app/workspaces/workspace-repository';
import { WindowLayout } from '../src/app/workspaces/window-layout';
import { WorkspaceHost, type WorkspaceLayout } from '../src/app/workspaces/workspace-host';
import { ZeltoApp } from './zelto_app';

const ALL = toOpenMigrations([...CORE_MIGRATIONS, ...WORKSPACE_MIGRATIONS, ...SIDE_MENU_UI_STATE_MIGRATIONS]);

async function openDatabase(app: ZeltoApp): Promise<WorkspaceDatabase> {
  const bridge = await app.bridge();
  const plain = (s: string, params: readonly unknown[] = []) => ({ sql: s, params: [...params] });
  const db: WorkspaceDatabase = {
    select: <T extends Row = Row>(sql: string, params?: readonly unknown[]) =>
      bridge.invoke<T[]>('db_select', { statement: plain(sql, params) }),
    execute: (sql: string, params?: readonly unknown[]) =>
      bridge.invoke<ExecuteResult>('db_execute', { statement: plain(sql, params) }),
    batch: (statements: readonly Statement[]) =>
      bridge.invoke<ExecuteResult[]>('db_batch', { statements: statements.map((s) => plain(s.sql, s.params)) }),
  };
  await bridge.invoke('db_open', { devMode: false, migrations: ALL, legacyPath: null });
  return db;
}

const split = (a: object, b: object) => ({
  splitDirection: 'vertical' as const,
  ratio: 0.3,
  leftChild: a,
  rightChild: b,
});

function workspace(id: string, name: string, extra: Partial<StoredWorkspace> = {}): StoredWorkspace {
  return {
    id,
    name,
    tabs: [{ tabId: `${id}-t1`, isActive: true }],
    stacks: [],
    grids: [{ tabId: `${id}-t1`, pane: {} }],
    ...extra,
  };
}

describe('workspace repository', () => {
  let app: ZeltoApp;
  let db: WorkspaceDatabase;
  let repo: WorkspaceRepository;
  let clock = 1000;
  before(async () => {
    app = new ZeltoApp('zelto-ws-repo-');
    app.start();
    db = await openDatabase(app);
    repo = new WorkspaceRepository(db, () => clock);
  });
  after(() => app.stop());

  const byId = async (): Promise<Map<string, WorkspaceRecord>> =>
    new Map((await repo.getAllWorkspaces()).map((w) => [w.id, w]));

  test('stores a workspace with stacks, tabs and trees and reads it back assembled', async () => {
    // a quote and a placeholder-looking text in the name: the values are bound, never spliced
    const name = `it's ?1 "x"; DROP TABLE workspace`;
    await repo.upsertWorkspace({
      id: 'WS-A',
      name,
      color: 'blue',
      tabs: [
        { tabId: 'A1', isActive: false, userTitle: 'logs', color: 'red' },
        { tabId: 'A2', isActive: true, stackId: 'S2' },
        { tabId: 'A3', isActive: false, stackId: 'S2' },
        { tabId: 'A4', isActive: false, stackId: 'S1' },
        { tabId: 'A5', isActive: false, stackId: 'S1' },
      ],
      // S1 is listed first but its first tab comes after S2's; S0 has no tab and comes first
      stacks: [
        { stackId: 'S1', isExpanded: false },
        { stackId: 'S2', name: 'build', color: 'green', currentTabId: 'A3', isExpanded: true },
        { stackId: 'S0', isExpanded: false },
      ],
      grids: [
        { tabId: 'A1', pane: split({ terminalId: 'T1', shellName: 'bash' }, { workingDir: '/tmp' }) },
        { tabId: 'A2', pane: {} },
      ],
    });
    const a = (await byId()).get('WS-A')!;
    assert.deepEqual(a, {
      id: 'WS-A',
      name,
      color: 'blue',
      position: 0,
      isOpen: false,
      isActive: false,
      tabs: [
        { tabId: 'A1', isActive: false, userTitle: 'logs', color: 'red' },
        { tabId: 'A2', isActive: true, stackId: 'S2' },
        { tabId: 'A3', isActive: false, stackId: 'S2' },
        { tabId: 'A4', isActive: false, stackId: 'S1' },
        { tabId: 'A5', isActive: false, stackId: 'S1' },
      ],
      stacks: [
        { stackId: 'S0', isExpanded: false },
        { stackId: 'S2', name: 'build', color: 'green', currentTabId: 'A3', isExpanded: true },
        { stackId: 'S1', isExpanded: false },
      ],
      grids: [
        { tabId: 'A1', pane: split({ terminalId: 'T1', shellName: 'bash' }, { workingDir: '/tmp' }) },
        { tabId: 'A2', pane: {} },
      ],
    });
  });

  test('replacing a layout drops the old tabs, stacks and trees and keeps the open state', async () => {
    await repo.saveOpenState(['WS-A'], 'WS-A');
    await repo.upsertWorkspace(workspace('WS-A', 'renamed'));
    const a = (await byId()).get('WS-A')!;
    assert.equal(a.name, 'renamed');
    assert.equal(a.color, undefined);
    assert.deepEqual([a.isOpen, a.isActive, a.position], [true, true, 0]);
    assert.deepEqual(
      a.tabs.map((t) => t.tabId),
      ['WS-A-t1'],
    );
    assert.deepEqual(a.stacks, []);
    assert.deepEqual(await db.select('SELECT COUNT(*) AS n FROM workspace_grid WHERE workspace_id = ?1', ['WS-A']), [
      { n: 1 },
    ]);
  });

  test('positions: one past the highest when absent, kept on update unless given', async () => {
    await repo.upsertWorkspace(workspace('WS-B', 'b', { position: 7 }));
    await repo.upsertWorkspace(workspace('WS-C', 'c'));
    await repo.upsertWorkspace(workspace('WS-B', 'b again'));
    await repo.upsertWorkspace(workspace('WS-A', 'a', { position: 3 }));
    const all = await byId();
    assert.deepEqual(
      ['WS-A', 'WS-B', 'WS-C'].map((id) => all.get(id)!.position),
      [3, 7, 8],
    );
    // the list comes ordered by position
    assert.deepEqual(
      (await repo.getAllWorkspaces()).map((w) => w.id),
      ['WS-A', 'WS-B', 'WS-C'],
    );
  });

  test('reorder, open state, unreadable pane text and a failing batch that changes nothing', async () => {
    clock = 5000;
    await repo.reorderWorkspaces(['WS-C', 'WS-A', 'WS-B']);
    await repo.saveOpenState(['WS-B', "x') OR 1=1 --"], 'WS-B');
    await db.execute('UPDATE workspace_grid SET pane_json = ?1 WHERE workspace_id = ?2', ['{not json', 'WS-C']);
    const list = await repo.getAllWorkspaces();
    assert.deepEqual(
      list.map((w) => [w.id, w.position, w.isOpen, w.isActive]),
      [
        ['WS-C', 0, false, false],
        ['WS-A', 1, false, false],
        ['WS-B', 2, true, true],
      ],
    );
    assert.deepEqual(list[0]!.grids, [{ tabId: 'WS-C-t1', pane: {} }]);
    assert.deepEqual(await db.select('SELECT DISTINCT updated_at AS u FROM workspace'), [{ u: 5000 }]);

    // two tabs with one id: the batch fails as a whole and the stored layout stays
    await assert.rejects(
      repo.upsertWorkspace(
        workspace('WS-B', 'broken', {
          tabs: [
            { tabId: 'dup', isActive: false },
            { tabId: 'dup', isActive: false },
          ],
          grids: [],
        }),
      ),
    );
    const b = (await byId()).get('WS-B')!;
    assert.deepEqual([b.name, b.tabs.map((t) => t.tabId)], ['b again', ['WS-B-t1']]);
  });

  test('delete cascades, clearing the restore data drops the default and the snapshots', async () => {
    await repo.upsertWorkspace(workspace('WS-DEFAULT', 'Default Workspace', { color: 'grey' }));
    await db.execute(
      'INSERT INTO terminal_session (workspace_id, terminal_id, session_data, updated_at) VALUES (?1, ?2, ?3, 1)',
      ['WS-B', 'T9', '{}'],
    );
    await repo.deleteWorkspace('WS-C');
    assert.deepEqual(await db.select("SELECT COUNT(*) AS n FROM workspace_tab WHERE workspace_id = 'WS-C'"), [
      { n: 0 },
    ]);

    await repo.clearRestoreData('WS-DEFAULT');
    const list = await repo.getAllWorkspaces();
    assert.deepEqual(
      list.map((w) => [w.id, w.isOpen, w.isActive]),
      [
        ['WS-A', false, false],
        ['WS-B', false, false],
      ],
    );
    assert.deepEqual(await db.select('SELECT COUNT(*) AS n FROM terminal_session'), [{ n: 0 }]);
    assert.deepEqual(await db.select('SELECT COUNT(*) AS n FROM workspace_grid'), [{ n: 2 }]);
  });
});

// The host over the same database: its saves go through the repository into the real tables.
describe('workspace host over the database', () => {
  let app: ZeltoApp;
  let db: WorkspaceDatabase;
  let repo: WorkspaceRepository;
  before(async () => {
    app = new ZeltoApp('zelto-ws-host-');
    app.start();
    db = await openDatabase(app);
    repo = new WorkspaceRepository(db);
  });
  after(() => app.stop());

  // the window's real tab rows and pane trees; sessions and focus go nowhere
  const layout = (): WorkspaceLayout =>
    new WindowLayout(
      {
        ensureSession: () => undefined,
        destroy: () => undefined,
        takeOverWhenOpened: () => undefined,
        defer: (fn) => fn(),
        log: () => undefined,
        programTitle: () => undefined,
      },
      () => undefined,
    );

  test('a workspace created from the active one is stored with new ids and no terminals; a failing save marks it', async () => {
    await repo.upsertWorkspace(
      workspace('WS-A', 'A', {
        tabs: [
          { tabId: 'A1', isActive: true },
          { tabId: 'A2', isActive: false },
        ],
        grids: [
          {
            tabId: 'A1',
            pane: split(
              { terminalId: 'T1', shellName: 'bash', workingDir: '/srv' },
              { terminalId: 'T2', host: 'peer' },
            ),
          },
          { tabId: 'A2', pane: split({ terminalId: 'T3' }, { terminalId: 'T4' }) },
        ],
      }),
    );
    const reports: string[] = [];
    const host = new WorkspaceHost({
      repository: repo,
      layout: layout(),
      window: { label: 'main', claimWorkspace: async () => true, releaseWorkspace: async () => undefined },
      restoreEnabled: () => true,
      notify: () => undefined,
      report: (_e, o) => void reports.push(String(o.source)),
    });
    host.load(await repo.getAllWorkspaces());
    await host.restoreWorkspaceById('WS-A');
    const id = await host.save({ ...host.createWorkspaceDraft(), name: 'copy' });

    const copy = (await repo.getAllWorkspaces()).find((w) => w.id === id)!;
    assert.equal(copy.position, 1);
    assert.equal(copy.isActive, true);
    assert.equal(copy.tabs.length, 2);
    assert.ok(copy.tabs.every((t) => t.tabId !== 'A1' && t.tabId !== 'A2'));
    assert.deepEqual(
      copy.grids.map((g) => g.pane),
      [split({ shellName: 'bash', workingDir: '/srv' }, {}), split({}, {})],
    );

    // a trigger that refuses pane trees makes the save's batch fail as a whole
    await db.execute(
      "CREATE TEMP TRIGGER no_grid BEFORE INSERT ON workspace_grid BEGIN SELECT RAISE(ABORT, 'no grids'); END",
    );
    await host.autoPersistWorkspace(id);
    assert.equal(host.entries.find((e) => e.id === id)!.autoSaveFailed, true);
    assert.deepEqual(reports, ['WorkspaceAutosave']);
    assert.equal((await repo.getAllWorkspaces()).find((w) => w.id === id)!.grids.length, 2);
    await db.execute('DROP TRIGGER no_grid');
    await host.autoPersistWorkspace(id);
    assert.equal(host.entries.find((e) => e.id === id)!.autoSaveFailed, false);
  });
});
