// The SQL over the workspace tables: reading every saved workspace, replacing one workspace's
// layout in one batch, the open state of the main window, and the order of the named workspaces.
// Every value travels as a bound parameter; ids and names come from the user and the database.
import type { ExecuteResult, Row, Statement } from '../ports/database.port.js';
import { isColorName, type ColorName } from './model/colors.js';
import { parsePaneJson } from './model/pane-json.js';
import type { GridConfig, StackConfig, TabConfig, WorkspaceRecord } from './model/workspace.js';

/** What the repository needs of the database port. */
export interface WorkspaceDatabase {
  select<T extends Row = Row>(sql: string, params?: readonly unknown[]): Promise<T[]>;
  execute(sql: string, params?: readonly unknown[]): Promise<ExecuteResult>;
  batch(statements: readonly Statement[]): Promise<ExecuteResult[]>;
}

/** The part of a workspace record `upsertWorkspace` stores. */
export type StoredWorkspace = Pick<WorkspaceRecord, 'id' | 'name' | 'color' | 'position' | 'tabs' | 'stacks' | 'grids'>;

export interface TerminalSessionEntry {
  terminalId: string;
  sessionData: string;
}

export interface StoredTerminalSession extends TerminalSessionEntry {
  /** ISO 8601. */
  updatedAt: string;
}

const text = (value: unknown): string | undefined =>
  value === null || value === undefined ? undefined : String(value);
const flag = (value: unknown): boolean => Number(value) === 1;
const color = (value: unknown): ColorName | undefined => (isColorName(value) ? value : undefined);

export class WorkspaceRepository {
  constructor(
    private readonly db: WorkspaceDatabase,
    private readonly now: () => number = Date.now,
  ) {}

  async getAllWorkspaces(): Promise<WorkspaceRecord[]> {
    const [workspaces, tabs, stacks, grids] = await Promise.all([
      this.db.select(
        'SELECT id, name, color, position, is_open, is_active FROM workspace ORDER BY position, created_at, id',
      ),
      this.db.select(
        'SELECT workspace_id, tab_id, is_active, color, user_title, stack_id FROM workspace_tab ORDER BY workspace_id, position',
      ),
      this.db.select(
        'SELECT stack_id, workspace_id, name, color, current_tab_id, is_expanded FROM workspace_tab_stack',
      ),
      this.db.select('SELECT workspace_id, tab_id, pane_json FROM workspace_grid'),
    ]);

    const tabsOf = new Map<string, TabConfig[]>();
    for (const row of tabs) {
      const tab: TabConfig = { tabId: String(row['tab_id']), isActive: flag(row['is_active']) };
      const c = color(row['color']);
      if (c !== undefined) tab.color = c;
      const title = text(row['user_title']);
      if (title !== undefined) tab.userTitle = title;
      const stackId = text(row['stack_id']);
      if (stackId !== undefined) tab.stackId = stackId;
      const key = String(row['workspace_id']);
      tabsOf.set(key, [...(tabsOf.get(key) ?? []), tab]);
    }

    const stacksOf = new Map<string, StackConfig[]>();
    for (const row of stacks) {
      const stack: StackConfig = { stackId: String(row['stack_id']), isExpanded: flag(row['is_expanded']) };
      const name = text(row['name']);
      if (name !== undefined) stack.name = name;
      const c = color(row['color']);
      if (c !== undefined) stack.color = c;
      const current = text(row['current_tab_id']);
      if (current !== undefined) stack.currentTabId = current;
      const key = String(row['workspace_id']);
      stacksOf.set(key, [...(stacksOf.get(key) ?? []), stack]);
    }

    const gridsOf = new Map<string, GridConfig[]>();
    for (const row of grids) {
      const grid: GridConfig = { tabId: String(row['tab_id']), pane: parsePaneJson(String(row['pane_json'])) };
      const key = String(row['workspace_id']);
      gridsOf.set(key, [...(gridsOf.get(key) ?? []), grid]);
    }

    return workspaces.map((row) => {
      const id = String(row['id']);
      const ownTabs = tabsOf.get(id) ?? [];
      // a stack sits where its first tab is; one that no tab names comes first
      const placeOf = (stack: StackConfig): number => ownTabs.findIndex((t) => t.stackId === stack.stackId);
      const ownStacks = [...(stacksOf.get(id) ?? [])].sort((a, b) => placeOf(a) - placeOf(b));
      const record: WorkspaceRecord = {
        id,
        name: String(row['name']),
        position: Number(row['position']),
        isOpen: flag(row['is_open']),
        isActive: flag(row['is_active']),
        tabs: ownTabs,
        stacks: ownStacks,
        grids: gridsOf.get(id) ?? [],
      };
      const c = color(row['color']);
      if (c !== undefined) record.color = c;
      return record;
    });
  }

  /** Replaces the workspace's row, tabs, stacks and pane trees in one batch; the open state stays. */
  async upsertWorkspace(record: StoredWorkspace): Promise<void> {
    const now = this.now();
    const id = record.id;
    const given = record.position !== undefined;
    const statements: Statement[] = [
      {
        sql:
          'INSERT INTO workspace (id, name, color, position, created_at, updated_at) VALUES (?1, ?2, ?3, ' +
          'COALESCE(?4, (SELECT COALESCE(MAX(position) + 1, 0) FROM workspace)), ?5, ?5) ' +
          'ON CONFLICT (id) DO UPDATE SET name = excluded.name, color = excluded.color, ' +
          'updated_at = excluded.updated_at, position = CASE WHEN ?6 = 1 THEN excluded.position ELSE workspace.position END',
        params: [id, record.name, record.color ?? null, given ? record.position : null, now, given ? 1 : 0],
      },
      { sql: 'DELETE FROM workspace_tab WHERE workspace_id = ?1', params: [id] },
      { sql: 'DELETE FROM workspace_tab_stack WHERE workspace_id = ?1', params: [id] },
      ...record.stacks.map((s) => ({
        sql:
          'INSERT INTO workspace_tab_stack (stack_id, workspace_id, name, color, current_tab_id, is_expanded) ' +
          'VALUES (?1, ?2, ?3, ?4, ?5, ?6)',
        params: [s.stackId, id, s.name ?? null, s.color ?? null, s.currentTabId ?? null, s.isExpanded ? 1 : 0],
      })),
      ...record.tabs.map((t, index) => ({
        sql:
          'INSERT INTO workspace_tab (workspace_id, tab_id, is_active, color, user_title, position, stack_id) ' +
          'VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)',
        params: [id, t.tabId, t.isActive ? 1 : 0, t.color ?? null, t.userTitle ?? null, index, t.stackId ?? null],
      })),
      ...record.grids.map((g) => ({
        sql: 'INSERT INTO workspace_grid (workspace_id, tab_id, pane_json) VALUES (?1, ?2, ?3)',
        params: [id, g.tabId, JSON.stringify(g.pane)],
      })),
    ];
    await this.db.batch(statements);
  }

  /** Marks the open workspaces and the active one; every other row is closed and inactive. */
  async saveOpenState(openIds: readonly string[], activeId: string | undefined): Promise<void> {
    await this.db.execute(
      'UPDATE workspace SET is_open = (id IN (SELECT value FROM json_each(?1))), is_active = (id = ?2)',
      [JSON.stringify(openIds), activeId ?? ''],
    );
  }

  /** Forgets the saved session: the snapshots, the open state and the stored default workspace. */
  async clearRestoreData(defaultId: string): Promise<void> {
    await this.db.batch([
      { sql: 'DELETE FROM terminal_session', params: [] },
      { sql: 'UPDATE workspace SET is_open = 0, is_active = 0', params: [] },
      { sql: 'DELETE FROM workspace WHERE id = ?1', params: [defaultId] },
    ]);
  }

  async deleteWorkspace(id: string): Promise<void> {
    await this.db.execute('DELETE FROM workspace WHERE id = ?1', [id]);
  }

  async reorderWorkspaces(ids: readonly string[]): Promise<void> {
    const now = this.now();
    await this.db.batch(
      ids.map((id, index) => ({
        sql: 'UPDATE workspace SET position = ?1, updated_at = ?2 WHERE id = ?3',
        params: [index, now, id],
      })),
    );
  }

  // ---- restore snapshots

  /** Replaces the workspace's snapshots with these; a terminal's row saved elsewhere moves here. */
  async saveTerminalSessions(workspaceId: string, sessions: readonly TerminalSessionEntry[]): Promise<void> {
    const now = this.now();
    await this.db.batch([
      { sql: 'DELETE FROM terminal_session WHERE workspace_id = ?1', params: [workspaceId] },
      ...sessions.map((s) => ({
        sql: 'INSERT OR REPLACE INTO terminal_session (workspace_id, terminal_id, session_data, updated_at) VALUES (?1, ?2, ?3, ?4)',
        params: [workspaceId, s.terminalId, s.sessionData, now],
      })),
    ]);
  }

  async deleteTerminalSession(workspaceId: string, terminalId: string): Promise<void> {
    await this.db.execute('DELETE FROM terminal_session WHERE workspace_id = ?1 AND terminal_id = ?2', [
      workspaceId,
      terminalId,
    ]);
  }

  async getTerminalSessions(workspaceId: string): Promise<StoredTerminalSession[]> {
    const rows = await this.db.select(
      'SELECT terminal_id, session_data, updated_at FROM terminal_session WHERE workspace_id = ?1 ORDER BY terminal_id',
      [workspaceId],
    );
    return rows.map((r) => ({
      terminalId: String(r['terminal_id']),
      sessionData: String(r['session_data']),
      updatedAt: new Date(Number(r['updated_at'])).toISOString(),
    }));
  }
}
