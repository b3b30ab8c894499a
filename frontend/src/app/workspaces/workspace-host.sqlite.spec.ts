/// <reference types="node" />
// The workspace host and its repository over a real SQLite file with the front end's migrations:
// what the operations leave in the tables.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { SqliteDatabase } from '../ports/testing/sqlite-database';
import { CORE_MIGRATIONS } from './migrations/app-migrations';
import { MigrationService } from '../ground/migration-list';
import { SIDE_MENU_UI_STATE_MIGRATIONS } from './migrations/side-menu-migrations';
import { WORKSPACE_MIGRATIONS } from './migrations/workspace-migrations';
import type { PaneJson } from './model/pane-json';
import type { StoredWorkspace } from './workspace-repository';
import { WorkspaceRepository } from './workspace-repository';
import { WindowLayout } from './window-layout';
import { WorkspaceHost } from './workspace-host';

const V = (l: PaneJson, r: PaneJson): PaneJson => ({
  splitDirection: 'vertical',
  ratio: 0.3,
  leftChild: l,
  rightChild: r,
});
const H = (l: PaneJson, r: PaneJson): PaneJson => ({
  splitDirection: 'horizontal',
  ratio: 0.6,
  leftChild: l,
  rightChild: r,
});

function named(id: string, grids: Record<string, PaneJson>, position: number): StoredWorkspace {
  const tabIds = Object.keys(grids);
  return {
    id,
    name: id.slice(3),
    color: 'blue',
    position,
    tabs: tabIds.map((tabId, i) => ({ tabId, isActive: i === 0 })),
    stacks: [],
    grids: tabIds.map((tabId) => ({ tabId, pane: grids[tabId]! })),
  };
}

let dir: string;
let database: SqliteDatabase;

beforeEach(async () => {
  dir = mkdtempSync(join(tmpdir(), 'zelto-ws-sqlite-'));
  database = new SqliteDatabase(join(dir, 'zelto-v2.db'));
  const migrations = new MigrationService(database.port);
  migrations.registerFeatureMigrations([...WORKSPACE_MIGRATIONS, ...SIDE_MENU_UI_STATE_MIGRATIONS]);
  await migrations.openDatabase(CORE_MIGRATIONS, false, null);
});

afterEach(() => {
  database.close();
  rmSync(dir, { recursive: true, force: true });
});

// A main window's host over the file, with the window's real tab rows and pane trees; the
// statements it sends are counted.
async function window(stored: StoredWorkspace[]) {
  const repository = new WorkspaceRepository(database);
  for (const w of stored) await repository.upsertWorkspace(w);
  const sent: string[] = [];
  const counted = new WorkspaceRepository({
    select: (sql, p) => database.select(sql, p),
    execute: (sql, p) => (sent.push(sql), database.execute(sql, p)),
    batch: (s) => (sent.push(...s.map((x) => x.sql)), database.batch(s)),
  });
  const layout = new WindowLayout(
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
  const reports: string[] = [];
  const host = new WorkspaceHost({
    repository: counted,
    layout,
    window: { label: 'main', claimWorkspace: async () => true, releaseWorkspace: async () => undefined },
    restoreEnabled: () => true,
    notify: () => undefined,
    report: (_e, o) => void reports.push(String(o.source)),
  });
  host.load(await repository.getAllWorkspaces());
  const all = async () => new Map((await repository.getAllWorkspaces()).map((w) => [w.id, w]));
  const dump = () =>
    database.select(
      'SELECT (SELECT group_concat(id || is_open || is_active || position || updated_at) FROM workspace) AS w,' +
        ' (SELECT group_concat(tab_id) FROM workspace_tab) AS t, (SELECT group_concat(pane_json) FROM workspace_grid) AS g',
    );
  return { host, layout, repository, sent, reports, all, dump };
}

describe('the workspace host over the database', () => {
  it('a workspace created from the active one has its two split tabs under new ids and no terminals', async () => {
    const w = await window([
      named(
        'WS-A',
        {
          A1: V({ terminalId: 'T1', shellName: 'bash', workingDir: '/srv' }, { terminalId: 'T2', host: 'peer' }),
          A2: H({ terminalId: 'T3' }, V({ terminalId: 'T4', workingDir: '/tmp' }, { terminalId: 'T5' })),
        },
        0,
      ),
    ]);
    await w.host.restoreWorkspaceById('WS-A');
    const id = await w.host.save({ ...w.host.createWorkspaceDraft(), name: 'copy' });

    const copy = (await w.all()).get(id)!;
    expect(copy).toMatchObject({ name: 'copy', position: 1, isOpen: true, isActive: true });
    expect(copy.tabs.map((t) => t.tabId).filter((t) => ['A1', 'A2'].includes(t))).toEqual([]);
    expect(copy.grids.map((g) => g.tabId).sort()).toEqual(copy.tabs.map((t) => t.tabId).sort());
    const panes = Object.fromEntries(copy.grids.map((g) => [g.tabId, g.pane]));
    expect(copy.tabs.map((t) => panes[t.tabId])).toEqual([
      V({ shellName: 'bash', workingDir: '/srv' }, {}),
      H({}, V({ workingDir: '/tmp' }, {})),
    ]);
    // the original keeps its own terminals
    expect(JSON.stringify((await w.all()).get('WS-A')!.grids)).toContain('"T4"');
  });

  it('deleting the active workspace removes its rows and activates the default one', async () => {
    const w = await window([named('WS-A', { A1: { terminalId: 'T1' } }, 0), named('WS-B', { B1: {} }, 1)]);
    await w.host.restoreWorkspaceById('WS-A');
    await w.host.deleteWorkspace('WS-A');
    const all = await w.all();
    // the default workspace was stored when A was shown
    expect([...all.keys()].sort()).toEqual(['WS-B', 'WS-DEFAULT']);
    expect(all.get('WS-DEFAULT')).toMatchObject({ isOpen: true, isActive: true });
    expect(await database.select('SELECT COUNT(*) AS n FROM workspace_tab WHERE workspace_id = ?1', ['WS-A'])).toEqual([
      { n: 0 },
    ]);
    expect(w.host.getActiveWorkspace()!.id).toBe('WS-DEFAULT');
    expect(w.layout.grids.activeWorkspaceId).toBe('WS-DEFAULT');
  });

  it('closing a workspace that is not open sends nothing and leaves the rows as they were', async () => {
    const w = await window([named('WS-A', { A1: {} }, 0), named('WS-B', { B1: { terminalId: 'T9' } }, 1)]);
    await w.host.restoreWorkspaceById('WS-A');
    const before = await w.dump();
    w.sent.length = 0;
    await w.host.closeWorkspace('WS-B');
    expect(w.sent).toEqual([]);
    expect(await w.dump()).toEqual(before);
  });

  it("switching from A to B stores A's changed layout before B's panes are built", async () => {
    const w = await window([
      named('WS-A', { A1: { terminalId: 'T1' } }, 0),
      named('WS-B', { B1: { terminalId: 'T2' } }, 1),
    ]);
    await w.host.restoreWorkspaceById('WS-A');
    w.layout.grids.split('T1', 'vertical', 'r');
    let storedWhenBShown: string | undefined;
    const restore = w.layout.restoreGridsForWorkspace;
    w.layout.restoreGridsForWorkspace = (grids, id) => {
      storedWhenBShown = JSON.stringify(
        database.db.prepare("SELECT pane_json FROM workspace_grid WHERE workspace_id = 'WS-A'").all(),
      );
      restore(grids, id);
    };
    await w.host.restoreWorkspaceById('WS-B');
    expect(storedWhenBShown).toContain('splitDirection');
    expect((await w.all()).get('WS-B')).toMatchObject({ isOpen: true, isActive: true });
    expect((await w.all()).get('WS-A')).toMatchObject({ isOpen: true, isActive: false });
  });

  it('a failing save marks the workspace and keeps its rows; the next success clears the mark', async () => {
    const w = await window([named('WS-A', { A1: { terminalId: 'T1' } }, 0)]);
    await w.host.restoreWorkspaceById('WS-A');
    w.layout.grids.split('T1', 'horizontal', 'l');
    await database.execute(
      "CREATE TEMP TRIGGER no_grid BEFORE INSERT ON workspace_grid BEGIN SELECT RAISE(ABORT, 'no grids'); END",
    );
    await w.host.autoPersistWorkspace('WS-A');
    expect(w.host.entries.find((e) => e.id === 'WS-A')!.autoSaveFailed).toBe(true);
    expect(w.reports).toEqual(['WorkspaceAutosave']);
    expect((await w.all()).get('WS-A')!.grids).toEqual([{ tabId: 'A1', pane: { terminalId: 'T1' } }]);

    await database.execute('DROP TRIGGER no_grid');
    await w.host.autoPersistWorkspace('WS-A');
    expect(w.host.entries.find((e) => e.id === 'WS-A')!.autoSaveFailed).toBe(false);
    expect((await w.all()).get('WS-A')!.grids[0]!.pane).toMatchObject({ splitDirection: 'horizontal' });
  });
});
