// One terminal's command history in the window's database: its shell context's row, the writes
// (each one batch, through the terminal's write queue) and the queries of the suggestions and the
// history panel. Every value travels as a bound parameter.
import type { DatabasePort, Statement } from '../ports/database.port.js';
import type { PathAdapter } from '../shell-integration/path-adapters.js';
import { ShellContext, contextKey } from '../shell-integration/shell-context.js';
import { reportException } from '../ground/error-report.js';
import { WriteQueue } from './write-queue.js';

export type HistoryDatabase = Pick<DatabasePort, 'execute' | 'select' | 'batch'>;

export const SOURCE = 'SessionCommandLog';

export interface DirectoryRow {
  path: string;
  basename: string;
  visitCount: number;
  selectCount: number;
  lastVisitAt: number;
  lastSelectAt: number;
}

export interface CommandRow {
  command: string;
  execCount: number;
  selectCount: number;
  lastExecAt: number;
  lastSelectAt: number;
  cwdExecCount: number;
  cwdSelectCount: number;
  cwdLastExecAt: number;
  cwdLastSelectAt: number;
  transitionCount: number;
  transitionTotal: number;
  lastTransitionAt: number;
}

export interface RecentCommand {
  command: string;
  executedAt: number;
  isCurrentSession: boolean;
  isCurrentCwd: boolean;
}

export type RecentScope = 'cwd' | 'session' | 'global';

export interface PatternSlot {
  slotIndex: number;
  totalCount: number;
  distinctValues: number;
  topValue: string;
  topCount: number;
}

export interface PatternRow {
  signatureKey: string;
  signatureParts: unknown;
  patternText: string;
  stableTokenCount: number;
  nonOptionStableTokenCount: number;
  variableSlotCount: number;
  totalCount: number;
  lastSeenAt: number;
  selectedCount: number;
  slots: PatternSlot[];
}

/** A collapsed group's member with its signature (worked out by the suggestions). */
export interface PatternMember {
  signatureKey: string;
  signatureParts: unknown;
  patternText: string;
  stableTokenCount: number;
  nonOptionStableTokenCount: number;
  variableSlotCount: number;
  slotValues: readonly string[];
}

export interface ExecutionWrite {
  command: string;
  directory: string;
  durationMs: number | null;
  returnCode: number | null;
  /** Statistics too (a suggestable command), or only the log row. */
  withStats: boolean;
}

export interface SessionCommandLogOptions {
  now?: () => number;
  /** `terminal.history.max_entries`: null for unlimited. */
  maxEntries?: () => number | null;
  sleep?: (ms: number) => Promise<void>;
}

const DEFAULT_LIMITS = { directories: 50, commands: 50, recent: 500, patterns: 50 } as const;

/** A LIKE pattern matching the text anywhere, with "\", "%" and "_" escaped by a backslash. */
export function containsPattern(text: string): string {
  return `%${text.replace(/[\\%_]/g, (c) => '\\' + c)}%`;
}

/** The query as one full-text phrase. */
export function ftsPhrase(text: string): string {
  return `"${text.replace(/"/g, '""')}"`;
}

const num = (v: unknown) => (typeof v === 'number' ? v : v === null || v === undefined ? 0 : Number(v));

const PATH_ID = '(SELECT id FROM path WHERE path = ?)';
const COMMAND_ID = '(SELECT id FROM command WHERE command_text = ?)';

export class SessionCommandLog {
  private contextIdValue: number | null = null;
  private readonly queue: WriteQueue;
  private readFailed = false;
  private previous: { command: string; at: number } | null = null;
  private readonly now: () => number;

  constructor(
    private readonly db: HistoryDatabase,
    readonly context: ShellContext,
    readonly adapter: PathAdapter,
    readonly terminalId: string | null,
    private readonly options: SessionCommandLogOptions = {},
  ) {
    this.now = options.now ?? Date.now;
    this.queue = new WriteQueue({
      failed: (error, dropped, notify) => {
        // the user is told of the first failure after a success only
        reportException(error, { source: SOURCE, context: { operation: 'write', dropped }, notify });
      },
      sleep: options.sleep,
    });
  }

  get contextId(): number | null {
    return this.contextIdValue;
  }

  get isOpen(): boolean {
    return this.contextIdValue !== null;
  }

  get pendingWrites(): number {
    return this.queue.size;
  }

  get droppedWrites(): number {
    return this.queue.dropped;
  }

  sessionGroupId(): string | null {
    return this.terminalId;
  }

  /** Finds or makes the context's row; on failure the log stays closed and writes wait. */
  async open(): Promise<boolean> {
    const key = contextKey(this.context);
    try {
      await this.db.execute(
        'INSERT OR IGNORE INTO shell_context (backend_os, shell_type, wsl_distro, host, created_at) VALUES (?, ?, ?, ?, ?)',
        [...key, this.now()],
      );
      const rows = await this.db.select<{ id: number }>(
        'SELECT id FROM shell_context WHERE backend_os = ? AND shell_type = ? AND wsl_distro = ? AND host = ?',
        key,
      );
      if (rows.length === 0) throw new Error('ensureContextId failed');
      this.contextIdValue = num(rows[0]!.id);
    } catch (e) {
      reportException(e, { source: SOURCE, context: { operation: 'open' } });
      return false;
    }
    this.queue.setOpen(true);
    return true;
  }

  close(): void {
    this.queue.setOpen(false);
  }

  /** Queues a write; it runs when the log is open, in order. */
  write(fn: (log: SessionCommandLog) => Promise<void>): void {
    this.queue.push(() => fn(this));
  }

  writeAndAwait(fn: (log: SessionCommandLog) => Promise<void>): Promise<void> {
    return this.queue.pushAndAwait(() => fn(this));
  }

  // --- writes (the queue runs them)

  /** The folder and every ancestor, root first, each under its parent. */
  pathChain(path: string): Statement[] {
    const chain: string[] = [];
    const seen = new Set<string>();
    let at: string | null = path;
    while (at !== null && !seen.has(at)) {
      seen.add(at);
      chain.push(at);
      at = this.adapter.parentOf(at);
    }
    const now = this.now();
    return chain.reverse().map((p) => ({
      sql: `INSERT INTO path (path, parent_id, basename, depth, created_at) VALUES (?, ${PATH_ID}, ?, ?, ?)
            ON CONFLICT (path) DO UPDATE SET parent_id = COALESCE(excluded.parent_id, path.parent_id),
              basename = excluded.basename, depth = excluded.depth`,
      params: [p, this.adapter.parentOf(p), this.adapter.basenameOf(p), this.adapter.depthOf(p), now],
    }));
  }

  private normalized(directory: string): string | null {
    try {
      return this.adapter.normalize(directory);
    } catch {
      return null;
    }
  }

  private ctx(): number {
    if (this.contextIdValue === null) throw new Error('The command log is not open');
    return this.contextIdValue;
  }

  async writeExecution(e: ExecutionWrite): Promise<void> {
    const command = e.command.trim();
    const cwd = this.normalized(e.directory);
    if (!command || cwd === null) return;
    const ctx = this.ctx();
    const now = this.now();
    const statements: Statement[] = [
      ...this.pathChain(cwd),
      { sql: 'INSERT OR IGNORE INTO command (command_text, created_at) VALUES (?, ?)', params: [command, now] },
    ];
    if (e.withStats) {
      statements.push({
        sql: `INSERT INTO command_stat (context_id, cwd_path_id, command_id, exec_count, last_exec_at, select_count)
              VALUES (?, ${PATH_ID}, ${COMMAND_ID}, 1, ?, 0)
              ON CONFLICT (context_id, cwd_path_id, command_id)
              DO UPDATE SET exec_count = exec_count + 1, last_exec_at = excluded.last_exec_at`,
        params: [ctx, cwd, command, now],
      });
    }
    statements.push({
      sql: `INSERT INTO command_log (context_id, session_id, cwd_path_id, command_id, executed_at, duration_ms, return_code)
            VALUES (?, ?, ${PATH_ID}, ${COMMAND_ID}, ?, ?, ?)`,
      params: [ctx, this.terminalId, cwd, command, now, finite(e.durationMs), finite(e.returnCode)],
    });
    const max = this.options.maxEntries?.() ?? null;
    if (max !== null) {
      statements.push({
        sql: `DELETE FROM command_log WHERE context_id = ?1 AND id NOT IN
                (SELECT id FROM command_log WHERE context_id = ?1 ORDER BY executed_at DESC, id DESC LIMIT ?2)`,
        params: [ctx, Math.max(0, Math.floor(max))],
      });
    }
    await this.db.batch(statements);
  }

  async writeDirectoryVisit(path: string): Promise<void> {
    const ctx = this.ctx();
    const now = this.now();
    await this.db.batch([
      ...this.pathChain(path),
      {
        sql: `INSERT INTO dir_stat (context_id, path_id, visit_count, last_visit_at, select_count, last_select_at)
              VALUES (?, ${PATH_ID}, 1, ?, 0, NULL)
              ON CONFLICT (context_id, path_id) DO UPDATE SET visit_count = visit_count + 1, last_visit_at = excluded.last_visit_at`,
        params: [ctx, path, now],
      },
    ]);
  }

  async writeTransition(from: string, to: string): Promise<void> {
    const a = from.trim();
    const b = to.trim();
    if (!a || !b || a === b) return;
    const ctx = this.ctx();
    const now = this.now();
    await this.db.batch([
      { sql: 'INSERT OR IGNORE INTO command (command_text, created_at) VALUES (?, ?)', params: [a, now] },
      { sql: 'INSERT OR IGNORE INTO command (command_text, created_at) VALUES (?, ?)', params: [b, now] },
      {
        sql: `INSERT INTO command_transition_stat (context_id, previous_command_id, next_command_id, transition_count, last_transition_at)
              VALUES (?, ${COMMAND_ID}, ${COMMAND_ID}, 1, ?)
              ON CONFLICT (context_id, previous_command_id, next_command_id)
              DO UPDATE SET transition_count = transition_count + 1, last_transition_at = excluded.last_transition_at`,
        params: [ctx, a, b, now],
      },
    ]);
  }

  // --- the previous suggestable command (transition source)

  transitionSourceCommand(): { command: string; at: number } | null {
    return this.previous;
  }

  recordExecutionForTransition(command: string, at: number): void {
    this.previous = { command, at };
  }

  // --- selection feedback

  markDirectorySelected(path: string): void {
    const p = this.normalized(path);
    if (p === null) return;
    this.write(async () => {
      await this.db.execute(
        `UPDATE dir_stat SET select_count = select_count + 1, last_select_at = ? WHERE context_id = ? AND path_id = ${PATH_ID}`,
        [this.now(), this.ctx(), p],
      );
    });
  }

  markCommandSelected(command: string, cwd: string): void {
    const p = this.normalized(cwd);
    const text = command.trim();
    if (p === null || !text) return;
    this.write(async () => {
      await this.db.execute(
        `UPDATE command_stat SET select_count = select_count + 1, last_select_at = ?
         WHERE context_id = ? AND cwd_path_id = ${PATH_ID} AND command_id = ${COMMAND_ID}`,
        [this.now(), this.ctx(), p, text],
      );
    });
  }

  markCommandPatternSelected(signatureKey: string): void {
    this.write(async () => {
      await this.db.execute(
        'UPDATE command_pattern SET selected_count = selected_count + 1, last_selected_at = ? WHERE context_id = ? AND signature_key = ?',
        [this.now(), this.ctx(), signatureKey],
      );
    });
  }

  /** Learns the pattern of a collapsed group: the pattern row, then every member's slot values. */
  confirmLivePattern(members: readonly PatternMember[]): void {
    const first = members[0];
    if (!first) return;
    this.write(async () => {
      const ctx = this.ctx();
      const now = this.now();
      const statements: Statement[] = [
        {
          sql: `INSERT INTO command_pattern (context_id, signature_key, signature_parts_json, pattern_text, stable_token_count,
                non_option_stable_token_count, variable_slot_count, total_count, last_seen_at, selected_count, last_selected_at, created_at)
              VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, 1, ?8, ?8)
              ON CONFLICT (context_id, signature_key) DO UPDATE SET total_count = total_count + 1,
                selected_count = selected_count + 1, last_seen_at = ?8, last_selected_at = ?8`,
          params: [
            ctx,
            first.signatureKey,
            JSON.stringify(first.signatureParts),
            first.patternText,
            first.stableTokenCount,
            first.nonOptionStableTokenCount,
            first.variableSlotCount,
            now,
          ],
        },
      ];
      for (const m of members) {
        if (m.signatureKey !== first.signatureKey) continue;
        m.slotValues.forEach((value, slot) =>
          statements.push({
            sql: `INSERT INTO command_pattern_slot_value (context_id, signature_key, slot_index, slot_value, value_count, last_seen_at)
                VALUES (?, ?, ?, ?, 1, ?)
                ON CONFLICT (context_id, signature_key, slot_index, slot_value)
                DO UPDATE SET value_count = value_count + 1, last_seen_at = excluded.last_seen_at`,
            params: [ctx, first.signatureKey, slot, value, now],
          }),
        );
      }
      await this.db.batch(statements);
    });
  }

  // --- reads: never throw; a failure answers the fallback and is reported once until one succeeds

  private async read<T>(operation: string, fallback: T, run: (ctx: number) => Promise<T>): Promise<T> {
    if (this.contextIdValue === null) return fallback;
    try {
      const out = await run(this.contextIdValue);
      this.readFailed = false;
      return out;
    } catch (e) {
      if (!this.readFailed) reportException(e, { source: SOURCE, context: { operation } });
      this.readFailed = true;
      return fallback;
    }
  }

  searchDirectories(fragment: string, limit: number = DEFAULT_LIMITS.directories): Promise<DirectoryRow[]> {
    return this.read('searchDirectories', [], async (ctx) => {
      const like = containsPattern(fragment.trim().toLowerCase());
      const rows = await this.db.select(
        `SELECT p.path, p.basename, d.visit_count, d.select_count, d.last_visit_at, COALESCE(d.last_select_at, 0) AS last_select_at
         FROM dir_stat d JOIN path p ON p.id = d.path_id
         WHERE d.context_id = ?1 AND (lower(p.path) LIKE ?2 ESCAPE '\\' OR lower(p.basename) LIKE ?2 ESCAPE '\\')
         ORDER BY d.select_count DESC, d.visit_count DESC, d.last_visit_at DESC LIMIT ?3`,
        [ctx, like, limit],
      );
      return rows.map((r) => ({
        path: String(r['path']),
        basename: String(r['basename']),
        visitCount: num(r['visit_count']),
        selectCount: num(r['select_count']),
        lastVisitAt: num(r['last_visit_at']),
        lastSelectAt: num(r['last_select_at']),
      }));
    });
  }

  searchCommands(query: string, cwd: string, limit: number = DEFAULT_LIMITS.commands): Promise<CommandRow[]> {
    return this.read('searchCommands', [], async (ctx) => {
      const q = query.trim();
      let filter = '';
      let filterParam: string | null = null;
      if (q.length > 0 && q.length <= 2) {
        filter = "AND c.command_text LIKE ?4 ESCAPE '\\'";
        filterParam = containsPattern(q);
      } else if (q.length >= 3) {
        filter = 'AND c.id IN (SELECT rowid FROM command_fts WHERE command_fts MATCH ?4)';
        filterParam = ftsPhrase(q);
      }
      const directory = this.normalized(cwd) ?? '';
      const previous = this.previous?.command ?? null;
      const rows = await this.db.select(
        `WITH prev AS (SELECT id FROM command WHERE command_text = ?3),
              cur AS (SELECT id FROM path WHERE path = ?2)
         SELECT c.command_text AS command,
           SUM(s.exec_count) AS execCount, SUM(s.select_count) AS selectCount,
           COALESCE(MAX(s.last_exec_at), 0) AS lastExecAt, COALESCE(MAX(s.last_select_at), 0) AS lastSelectAt,
           COALESCE(SUM(CASE WHEN s.cwd_path_id = (SELECT id FROM cur) THEN s.exec_count END), 0) AS cwdExecCount,
           COALESCE(SUM(CASE WHEN s.cwd_path_id = (SELECT id FROM cur) THEN s.select_count END), 0) AS cwdSelectCount,
           COALESCE(MAX(CASE WHEN s.cwd_path_id = (SELECT id FROM cur) THEN s.last_exec_at END), 0) AS cwdLastExecAt,
           COALESCE(MAX(CASE WHEN s.cwd_path_id = (SELECT id FROM cur) THEN s.last_select_at END), 0) AS cwdLastSelectAt,
           COALESCE((SELECT t.transition_count FROM command_transition_stat t WHERE t.context_id = ?1
             AND t.previous_command_id = (SELECT id FROM prev) AND t.next_command_id = c.id), 0) AS transitionCount,
           COALESCE((SELECT SUM(t.transition_count) FROM command_transition_stat t WHERE t.context_id = ?1
             AND t.previous_command_id = (SELECT id FROM prev)), 0) AS transitionTotal,
           COALESCE((SELECT t.last_transition_at FROM command_transition_stat t WHERE t.context_id = ?1
             AND t.previous_command_id = (SELECT id FROM prev) AND t.next_command_id = c.id), 0) AS lastTransitionAt
         FROM command_stat s JOIN command c ON c.id = s.command_id
         WHERE s.context_id = ?1 ${filter}
         GROUP BY c.id
         ORDER BY selectCount DESC, execCount DESC, lastExecAt DESC
         LIMIT ?5`,
        [ctx, directory, previous, filterParam, limit],
      );
      return rows.map((r) => ({
        command: String(r['command']),
        execCount: num(r['execCount']),
        selectCount: num(r['selectCount']),
        lastExecAt: num(r['lastExecAt']),
        lastSelectAt: num(r['lastSelectAt']),
        cwdExecCount: num(r['cwdExecCount']),
        cwdSelectCount: num(r['cwdSelectCount']),
        cwdLastExecAt: num(r['cwdLastExecAt']),
        cwdLastSelectAt: num(r['cwdLastSelectAt']),
        transitionCount: num(r['transitionCount']),
        transitionTotal: num(r['transitionTotal']),
        lastTransitionAt: num(r['lastTransitionAt']),
      }));
    });
  }

  getRecentCommands(
    scope: RecentScope,
    cwdRaw: string,
    limit: number = DEFAULT_LIMITS.recent,
  ): Promise<RecentCommand[]> {
    return this.read('getRecentCommands', [], async (ctx) => {
      const cwd = this.normalized(cwdRaw);
      // The scope's rows newest first, straight from its index; each row looks up the next newer
      // row of the same scope (one index seek) and is left out when that one ran the same command.
      let scopeOf = (_alias: string) => '';
      if (scope === 'cwd') {
        if (cwd === null) return [];
        scopeOf = (a) => `AND ${a}.cwd_path_id = (SELECT id FROM path WHERE path = ?2)`;
      } else if (scope === 'session') {
        if (!this.terminalId) return [];
        scopeOf = (a) => `AND ${a}.session_id = ?3`;
      }
      const rows = await this.db.select(
        `SELECT c.command_text AS command, l.executed_at AS executedAt,
           COALESCE(l.session_id = ?3, 0) AS isCurrentSession,
           COALESCE(l.cwd_path_id = (SELECT id FROM path WHERE path = ?2), 0) AS isCurrentCwd
         FROM command_log l JOIN command c ON c.id = l.command_id
         WHERE l.context_id = ?1 ${scopeOf('l')}
           AND l.command_id IS NOT (
             SELECT n.command_id FROM command_log n
             WHERE n.context_id = ?1 ${scopeOf('n')} AND (n.executed_at, n.id) > (l.executed_at, l.id)
             ORDER BY n.executed_at ASC, n.id ASC LIMIT 1)
         ORDER BY l.executed_at DESC, l.id DESC LIMIT ?4`,
        [ctx, cwd, this.terminalId, limit],
      );
      return rows.map((r) => ({
        command: String(r['command']),
        executedAt: num(r['executedAt']),
        isCurrentSession: num(r['isCurrentSession']) === 1,
        isCurrentCwd: num(r['isCurrentCwd']) === 1,
      }));
    });
  }

  searchCommandPatterns(query: string, limit: number = DEFAULT_LIMITS.patterns): Promise<PatternRow[]> {
    const q = query.trim().toLowerCase();
    if (!q) return Promise.resolve([]);
    return this.read('searchCommandPatterns', [], async (ctx) => {
      const word = q.split(/\s+/)[0]!;
      const rows = await this.db.select(
        `SELECT signature_key, signature_parts_json, pattern_text, stable_token_count, non_option_stable_token_count,
           variable_slot_count, total_count, last_seen_at, selected_count
         FROM command_pattern WHERE context_id = ? AND selected_count > 0 AND pattern_text LIKE ? ESCAPE '\\'
         ORDER BY total_count DESC, last_seen_at DESC LIMIT ?`,
        [ctx, containsPattern(word), limit],
      );
      if (rows.length === 0) return [];
      const keys = rows.map((r) => String(r['signature_key']));
      const slots = await this.db.select(
        `SELECT v.signature_key, v.slot_index, SUM(v.value_count) AS total, COUNT(*) AS distinctValues,
           (SELECT w.slot_value FROM command_pattern_slot_value w WHERE w.context_id = v.context_id
              AND w.signature_key = v.signature_key AND w.slot_index = v.slot_index
              ORDER BY w.value_count DESC, w.last_seen_at DESC, w.slot_value ASC LIMIT 1) AS topValue,
           (SELECT w.value_count FROM command_pattern_slot_value w WHERE w.context_id = v.context_id
              AND w.signature_key = v.signature_key AND w.slot_index = v.slot_index
              ORDER BY w.value_count DESC, w.last_seen_at DESC, w.slot_value ASC LIMIT 1) AS topCount
         FROM command_pattern_slot_value v
         WHERE v.context_id = ? AND v.signature_key IN (SELECT value FROM json_each(?))
         GROUP BY v.signature_key, v.slot_index ORDER BY v.signature_key, v.slot_index`,
        [ctx, keys],
      );
      return rows.map((r) => {
        const key = String(r['signature_key']);
        let parts: unknown = null;
        try {
          parts = JSON.parse(String(r['signature_parts_json']));
        } catch {
          parts = null;
        }
        return {
          signatureKey: key,
          signatureParts: parts,
          patternText: String(r['pattern_text']),
          stableTokenCount: num(r['stable_token_count']),
          nonOptionStableTokenCount: num(r['non_option_stable_token_count']),
          variableSlotCount: num(r['variable_slot_count']),
          totalCount: num(r['total_count']),
          lastSeenAt: num(r['last_seen_at']),
          selectedCount: num(r['selected_count']),
          slots: slots
            .filter((s) => String(s['signature_key']) === key)
            .map((s) => ({
              slotIndex: num(s['slot_index']),
              totalCount: num(s['total']),
              distinctValues: num(s['distinctValues']),
              topValue: String(s['topValue']),
              topCount: num(s['topCount']),
            })),
        };
      });
    });
  }

  /** The database's round trip alone (for comparing the queries with it). */
  selectOne(): Promise<unknown[]> {
    return this.db.select('SELECT 1 AS one');
  }

  /** Whether the context has any execution; true when that cannot be read. */
  hasAnyCommands(): Promise<boolean> {
    if (this.contextIdValue === null) return Promise.resolve(true);
    return this.read('hasAnyCommands', true, async (ctx) => {
      const rows = await this.db.select('SELECT EXISTS (SELECT 1 FROM command_log WHERE context_id = ?) AS present', [
        ctx,
      ]);
      return num(rows[0]?.['present']) === 1;
    });
  }
}

function finite(v: number | null): number | null {
  return v === null || !Number.isFinite(v) ? null : v;
}
