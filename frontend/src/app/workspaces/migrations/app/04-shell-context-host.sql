-- A context also names the paired machine its shell runs on, by its id ('' for this machine),
-- and that is part of the unique key. A table's unique key cannot change in place, so the table is
-- built again with the same ids. While it is gone, the rows that refer to it count as violations;
-- the check waits for the commit, and the rows coming back take them off the count.
PRAGMA defer_foreign_keys = ON;

CREATE TEMP TABLE shell_context_copy AS
SELECT id, backend_os, shell_type, wsl_distro, created_at FROM shell_context;

DROP TABLE shell_context;

CREATE TABLE shell_context (
    id INTEGER PRIMARY KEY,
    backend_os TEXT NOT NULL,
    shell_type TEXT NOT NULL,
    wsl_distro TEXT NOT NULL DEFAULT '',
    host TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL,
    UNIQUE (backend_os, shell_type, wsl_distro, host)
);

INSERT INTO shell_context (id, backend_os, shell_type, wsl_distro, host, created_at)
SELECT id, backend_os, shell_type, wsl_distro, '', created_at FROM shell_context_copy;

DROP TABLE shell_context_copy;
