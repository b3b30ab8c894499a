/// <reference types="node" />
// The start of a window over a real SQLite file with the front end's migrations: the saved session
// read back with its snapshots, repaired, opened in the background; and the snapshots written.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { SqliteDatabase } from '../ports/testing/sqlite-database';
import { PendingSnapshots } from '../terminals/pending-snapshots';
import type { TerminalSnapshot } from '../terminals/snapshot';
import { CORE_MIGRATIONS } from './migrations/app-migrations';
import { MigrationService } from '../ground/migration-list';
import { SIDE_MENU_UI_STATE_MIGRATIONS } from './migrations/side-menu-migrations';
import { WORKSPACE_MIGRATIONS } from './migrations/workspace-migrations';
import type { PaneJson } from './model/pane-json';
import { DiscardSessionMarker } from './discard-session-marker';
import { SessionPersistence, keepTextAndColours, snapshotLineCount, type SnapshotSource } from './session-persistence';
import { ShellsFoundAtStart } from './shells-found-at-start';
import { WindowLayout } from './window-layout';
import { WorkspaceHost } from './workspace-host';
import { WorkspaceRepository, type StoredWorkspace } from './workspace-repository';
import { startWorkspaces } from './workspace-start';

const V = (l: PaneJson, r: PaneJson): PaneJson => ({
  splitDirection: 'vertical',
  ratio: 0.5,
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

const snap = (scrollback: string | null, extra: object = {}) =>
  JSON.stringify({ version: 3, scrollback, commands: [], ...extra });

let dir: string;
let database: SqliteDatabase;
let repository: WorkspaceRepository;

beforeEach(async () => {
  dir = mkdtempSync(join(tmpdir(), 'zelto-restore-sqlite-'));
  database = new SqliteDatabase(join(dir, 'zelto-v2.db'));
  const migrations = new MigrationService(database.port);
  migrations.registerFeatureMigrations([...WORKSPACE_MIGRATIONS, ...SIDE_MENU_UI_STATE_MIGRATIONS]);
  await migrations.openDatabase(CORE_MIGRATIONS, false, null);
  repository = new WorkspaceRepository(database);
});

afterEach(() => {
  database.close();
  rmSync(dir, { recursive: true, force: true });
});

// The rows as stored, and a window that starts over them.
async function saved(workspaces: StoredWorkspace[], open: string[], active: string, rows: [string, string, string][]) {
  for (const w of workspaces) await repository.upsertWorkspace(w);
  await repository.saveOpenState(open, active);
  for (const [ws, terminal, data] of rows) {
    await database.execute(
      'INSERT INTO terminal_session (workspace_id, terminal_id, session_data, updated_at) VALUES (?1, ?2, ?3, 1)',
      [ws, terminal, data],
    );
  }
}

function window(
  options: {
    label?: string;
    refuse?: string[];
    restore?: boolean;
    storage?: Map<string, string>;
    sessions?: Map<string, SnapshotSource>;
    lines?: [unknown, unknown];
  } = {},
) {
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
  const claimed: string[] = [];
  const pending = new PendingSnapshots();
  const restore = options.restore ?? true;
  const sessions = options.sessions ?? new Map<string, SnapshotSource>();
  const persistence = new SessionPersistence({
    repository,
    pending,
    restoreOn: () => restore,
    scrollbackSetting: () => options.lines?.[0],
    maxLinesSetting: () => options.lines?.[1],
    terminalIds: (id) => layout.terminalIdsForWorkspace(id),
    session: (id) => sessions.get(id),
    openSessions: () => sessions.values(),
  });
  const storage = options.storage ?? new Map<string, string>();
  const marker = new DiscardSessionMarker(() => ({
    getItem: (k) => storage.get(k) ?? null,
    setItem: (k, v) => void storage.set(k, v),
    removeItem: (k) => void storage.delete(k),
  }));
  const host = new WorkspaceHost({
    repository,
    layout,
    window: {
      label: options.label ?? 'main',
      claimWorkspace: async (id) => (claimed.push(id), !(options.refuse ?? []).includes(id)),
      releaseWorkspace: async () => undefined,
    },
    restoreEnabled: () => restore,
    notify: () => undefined,
    report: () => undefined,
    saveTerminalSnapshots: (id) => persistence.persistWorkspace(id),
  });
  const start = () =>
    startWorkspaces({
      shells: new ShellsFoundAtStart(async () => []),
      repository,
      host,
      isMain: (options.label ?? 'main') === 'main',
      marker,
      persistence,
      report: (e) => {
        throw e;
      },
    });
  const rows = () =>
    database.select(
      'SELECT workspace_id AS w, terminal_id AS t FROM terminal_session ORDER BY workspace_id, terminal_id',
    );
  return { host, layout, pending, persistence, claimed, start, rows, storage };
}

describe('starting the main window over a saved session', () => {
  const stored = () =>
    saved(
      [
        named('WS-A', { A1: V({ terminalId: 'T1' }, { terminalId: 'T2' }) }, 0),
        // B lays out T1 again, and a tab id of A
        named('WS-B', { A1: V({ terminalId: 'T1', shellName: 'zsh' }, { terminalId: 'T3' }) }, 1),
      ],
      ['WS-A', 'WS-B'],
      'WS-A',
      [
        ['WS-A', 'T2', snap('kept\x1b]52;c;ZXZpbA==\x07 line\r\n\x1b[1mbold\x1b[0m')],
        ['WS-B', 'T1', snap('old one')],
        ['WS-B', 'T3', snap('v2', { version: 2 })],
      ],
    );

  it("gives the later workspace's copy of a terminal id a new id and forgets its old snapshot", async () => {
    await stored();
    const w = window();
    await w.start();
    const b = (await repository.getAllWorkspaces()).find((x) => x.id === 'WS-B')!;
    const [left, right] = [
      (b.grids[0]!.pane as { leftChild: { terminalId: string; shellName: string } }).leftChild,
      b.grids[0]!.pane,
    ];
    expect(left.terminalId).not.toBe('T1');
    expect(left.shellName).toBe('zsh');
    expect(b.tabs[0]!.tabId).not.toBe('A1');
    expect(b.grids[0]!.tabId).toBe(b.tabs[0]!.tabId);
    expect(JSON.stringify(right)).toContain('T3');
    expect(await w.rows()).toEqual([
      { w: 'WS-A', t: 'T2' },
      { w: 'WS-B', t: 'T3' },
    ]);
    // A keeps its own
    expect(w.layout.terminalIdsForWorkspace('WS-A').sort()).toEqual(['T1', 'T2']);
  });

  it('keeps the valid snapshots, of their scrollback only text and colours, and opens B in the background', async () => {
    await stored();
    const w = window();
    await w.start();
    expect(w.pending.peek('T2')?.scrollback).toBe('kept line\r\n\x1b[1mbold\x1b[0m');
    expect(w.pending.peek('T3')).toBeUndefined();
    expect(w.claimed).toEqual(['WS-B', 'WS-A']);
    expect(w.host.records.map((r) => [r.id, r.isOpen, r.isActive])).toEqual([
      ['WS-DEFAULT', false, false],
      ['WS-A', true, true],
      ['WS-B', true, false],
    ]);
    expect(w.layout.terminalIdsForWorkspace('WS-B')).toHaveLength(2);
    expect(w.layout.grids.activeWorkspaceId).toBe('WS-A');
  });

  it('a refused claim leaves that workspace closed', async () => {
    await stored();
    const w = window({ refuse: ['WS-B'] });
    await w.start();
    expect(w.host.getWorkspaceById('WS-B')?.isOpen).toBe(false);
    expect(w.layout.terminalIdsForWorkspace('WS-B')).toEqual([]);
  });

  it('a set discard marker clears the restore data before reading, once', async () => {
    await stored();
    const storage = new Map([['zelto.workspace.discard-session', '1']]);
    const w = window({ storage });
    await w.start();
    expect(storage.size).toBe(0);
    expect(await w.rows()).toEqual([]);
    expect(w.host.getActiveWorkspace()?.id).toBe('WS-DEFAULT');
    expect(w.host.records.filter((r) => r.isOpen).map((r) => r.id)).toEqual(['WS-DEFAULT']);
  });

  it('a second window takes nothing of the session: no default, nothing open, the marker left alone', async () => {
    await stored();
    const storage = new Map([['zelto.workspace.discard-session', '1']]);
    const w = window({ label: 'window-2', storage });
    await w.start();
    expect(storage.size).toBe(1);
    expect(w.claimed).toEqual([]);
    expect(w.host.getActiveWorkspace()?.id).toBe('WS-DEFAULT');
    expect(w.host.records.filter((r) => r.isOpen).map((r) => r.id)).toEqual(['WS-DEFAULT']);
  });

  it('with restore off nothing is restored', async () => {
    await stored();
    const w = window({ restore: false });
    await w.start();
    expect(w.pending.peek('T2')).toBeUndefined();
    expect(w.host.getActiveWorkspace()?.id).toBe('WS-DEFAULT');
  });
});

describe('saving snapshots', () => {
  const running = (asked: number[], scrollback: string): SnapshotSource => ({
    snapshot: (n) => (asked.push(n), { version: 3, scrollback, commands: [] } as TerminalSnapshot),
  });

  it.each<[string, [unknown, unknown], number]>([
    ['scrollback off keeps no lines', [false, 50], 0],
    ['the configured count', [true, 50], 50],
    ['1,000 when no count is set', [undefined, undefined], 1000],
    ['a count that is no number counts as unset', [true, 'many'], 1000],
  ])('%s', (_, lines, expected) => {
    expect(snapshotLineCount(...lines)).toBe(expected);
  });

  it("writes a running session's snapshot, a pending one unchanged, and nothing for the others", async () => {
    await saved(
      [named('WS-A', { A1: V({ terminalId: 'T1' }, V({ terminalId: 'T2' }, { terminalId: 'T3' })) }, 0)],
      ['WS-A'],
      'WS-A',
      [['WS-A', 'T9', snap('gone')]],
    );
    const asked: number[] = [];
    const w = window({ sessions: new Map([['T1', running(asked, 'live')]]), lines: [true, 20] });
    await w.start();
    w.pending.set('T2', { version: 3, scrollback: 'waiting', commands: [] });
    await w.persistence.persistWorkspace('WS-A');
    expect(asked).toEqual([20]);
    const rows = await repository.getTerminalSessions('WS-A');
    expect(rows.map((r) => [r.terminalId, JSON.parse(r.sessionData).scrollback])).toEqual([
      ['T1', 'live'],
      ['T2', 'waiting'],
    ]);
    expect(rows[0]!.updatedAt).toMatch(/^\d{4}-\d\d-\d\dT/);
  });

  it('every open session records its running command as aborted; one without that step is passed over', async () => {
    const recorded: string[] = [];
    const sessions = new Map<string, SnapshotSource>([
      ['T1', { ...running([], ''), recordRunningCommandAsAborted: async () => void recorded.push('T1') }],
      ['T2', running([], '')],
    ]);
    await window({ sessions }).persistence.recordAbortedCommands();
    expect(recorded).toEqual(['T1']);
  });

  it('with restore off nothing is written', async () => {
    await saved([named('WS-A', { A1: { terminalId: 'T1' } }, 0)], ['WS-A'], 'WS-A', [['WS-A', 'T1', snap('before')]]);
    const w = window({ restore: false, sessions: new Map([['T1', running([], 'now')]]) });
    await w.persistence.persistWorkspace('WS-A');
    expect((await repository.getTerminalSessions('WS-A')).map((r) => r.sessionData)).toEqual([snap('before')]);
  });
});

describe('what of a stored scrollback is drawn again', () => {
  it.each([
    ['a clipboard write ended by BEL', 'a\x1b]52;c;ZXZpbA==\x07b', 'ab'],
    ['a clipboard write ended by ST', 'a\x1b]52;c;ZXZpbA==\x1b\\b', 'ab'],
    ['an unterminated string sequence, to the end', 'a\x1b]0;title', 'a'],
    ['a device control string', 'a\x1bP$q"p\x1b\\b', 'ab'],
    ['cursor moves and mode changes', '\x1b[2J\x1b[?1049ha\x1b[5;5Hb', 'ab'],
    ['a key mode set that ends in m but is no colour', 'a\x1b[>4;1mb', 'ab'],
    ['8-bit controls', 'a\x9b6n\x9d52;c;x\x9cb', 'ab'],
    ['a bell and other control characters', 'a\x07\x05b\tc', 'ab\tc'],
    [
      'colours, also with colon sub-parameters, and line ends',
      '\x1b[38:2::1:2:3mx\x1b[0m\r\n\x1b[1;31my',
      '\x1b[38:2::1:2:3mx\x1b[0m\r\n\x1b[1;31my',
    ],
  ])('%s', (_, stored, drawn) => {
    expect(keepTextAndColours(stored)).toBe(drawn);
  });
});
