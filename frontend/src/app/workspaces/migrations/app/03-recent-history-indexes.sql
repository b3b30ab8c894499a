-- Executions with the same time keep a complete order when the id follows the time, and the next
-- newer execution can be looked up from the index.
DROP INDEX idx_command_log_global;
DROP INDEX idx_command_log_cwd;
DROP INDEX idx_command_log_session;
CREATE INDEX idx_command_log_global ON command_log (context_id, executed_at DESC, id DESC);
CREATE INDEX idx_command_log_cwd ON command_log (context_id, cwd_path_id, executed_at DESC, id DESC);
CREATE INDEX idx_command_log_session ON command_log (context_id, session_id, executed_at DESC, id DESC);
