-- Stacks of tabs. A stack id is unique in the window like a tab id, so a tab names its stack with
-- one column.
CREATE TABLE workspace_tab_stack (
    stack_id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL REFERENCES workspace (id) ON DELETE CASCADE,
    name TEXT,
    color TEXT,
    current_tab_id TEXT,
    is_expanded INTEGER NOT NULL DEFAULT 0
);

ALTER TABLE workspace_tab ADD COLUMN stack_id TEXT REFERENCES workspace_tab_stack (stack_id);
