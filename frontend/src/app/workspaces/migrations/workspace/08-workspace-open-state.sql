-- Which workspaces the main window had open, and the one it showed, for the next start.
ALTER TABLE workspace ADD COLUMN is_open INTEGER NOT NULL DEFAULT 0;
ALTER TABLE workspace ADD COLUMN is_active INTEGER NOT NULL DEFAULT 0;
