-- One-time copy of the workspaces kept by the previous database, attached as `legacy`.
-- Every read scans the table (NOT INDEXED); ids are kept; a row whose owner did not come along is
-- skipped with an EXISTS test. The older tables stored times as date texts: they become
-- milliseconds, and a missing or unreadable one the current time.

INSERT OR IGNORE INTO workspace (id, name, color, position, created_at, updated_at)
SELECT w.id,
       coalesce(nullif(w.name, ''), 'Workspace'),
       w.color,
       coalesce(w.position, row_number() OVER (ORDER BY w.created_at, w.id) - 1),
       coalesce(CASE WHEN typeof(w.created_at) = 'text' THEN CAST(strftime('%s', w.created_at) AS INTEGER) END,
                CAST(strftime('%s', 'now') AS INTEGER)) * 1000,
       coalesce(CASE WHEN typeof(w.updated_at) = 'text' THEN CAST(strftime('%s', w.updated_at) AS INTEGER) END,
                CAST(strftime('%s', 'now') AS INTEGER)) * 1000
FROM legacy.workspaces AS w NOT INDEXED
WHERE w.id IS NOT NULL;

-- The first active tab of a workspace stays active; a second one would break the unique index and
-- be left out whole.
INSERT OR IGNORE INTO workspace_tab (workspace_id, tab_id, is_active, color, user_title, system_title, position)
SELECT workspace_id, tab_id,
       CASE WHEN is_active = 1 AND active_rank = 1 THEN 1 ELSE 0 END,
       color, user_title, system_title, position
FROM (
    SELECT t.workspace_id, t.tab_id, t.is_active, t.color, t.user_title,
           coalesce(t.system_title, t.title) AS system_title,
           coalesce(t.position, row_number() OVER (PARTITION BY t.workspace_id ORDER BY t.position, t.tab_id) - 1)
               AS position,
           row_number() OVER (PARTITION BY t.workspace_id, t.is_active = 1 ORDER BY t.position, t.tab_id)
               AS active_rank
    FROM legacy.workspace_tabs AS t NOT INDEXED
    WHERE t.tab_id IS NOT NULL
      AND EXISTS (SELECT 1 FROM workspace AS w WHERE w.id = t.workspace_id)
);

INSERT OR IGNORE INTO workspace_grid (workspace_id, tab_id, pane_json)
SELECT g.workspace_id, g.tab_id, coalesce(g.pane_json, '{}')
FROM legacy.workspace_grids AS g NOT INDEXED
WHERE EXISTS (SELECT 1 FROM workspace_tab AS t WHERE t.workspace_id = g.workspace_id AND t.tab_id = g.tab_id);

INSERT OR IGNORE INTO terminal_session (workspace_id, terminal_id, session_data, updated_at)
SELECT s.workspace_id, s.terminal_id, s.session_data,
       coalesce(CASE WHEN typeof(s.updated_at) = 'text' THEN CAST(strftime('%s', s.updated_at) AS INTEGER) END,
                CAST(strftime('%s', 'now') AS INTEGER)) * 1000
FROM legacy.terminal_sessions AS s NOT INDEXED
WHERE EXISTS (SELECT 1 FROM workspace AS w WHERE w.id = s.workspace_id);
