-- A tab's system title is what its focused pane says, and a program does not survive a restart:
-- it is derived when the workspace comes back, not stored.
ALTER TABLE workspace_tab DROP COLUMN system_title;
