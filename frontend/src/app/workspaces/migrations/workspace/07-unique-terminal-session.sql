-- A terminal id names one session in one workspace: keep, per terminal, the snapshot saved last
-- (on equal times the one of the lower workspace id).
CREATE TABLE terminal_session_by_terminal (
    terminal_id TEXT NOT NULL PRIMARY KEY,
    workspace_id TEXT NOT NULL REFERENCES workspace (id) ON DELETE CASCADE,
    session_data TEXT NOT NULL,
    updated_at INTEGER NOT NULL
);

INSERT INTO terminal_session_by_terminal (terminal_id, workspace_id, session_data, updated_at)
SELECT terminal_id, workspace_id, session_data, updated_at
FROM (
    SELECT terminal_id, workspace_id, session_data, updated_at,
           row_number() OVER (PARTITION BY terminal_id ORDER BY updated_at DESC, workspace_id ASC) AS newest
    FROM terminal_session
)
WHERE newest = 1;

DROP TABLE terminal_session;
ALTER TABLE terminal_session_by_terminal RENAME TO terminal_session;
CREATE INDEX ix_terminal_session_workspace ON terminal_session (workspace_id);
