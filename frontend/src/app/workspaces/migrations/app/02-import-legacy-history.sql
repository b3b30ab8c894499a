-- One-time copy of the history kept by the previous database, attached as `legacy`.
-- Its indexes may be broken, so every read scans the table (NOT INDEXED). Ids are kept, so the
-- references carry over unchanged; a reference whose row did not come along is skipped with an
-- EXISTS test (INSERT OR IGNORE does not cover foreign keys). Times are copied as stored.

-- Paths come in any order and may name a parent that is gone: the check waits for the commit,
-- after such parents were cleared.
PRAGMA defer_foreign_keys = ON;

-- "backendOs=<os>|shell=<shell>" with an optional "|wsl=<distro>"; other keys are not contexts.
INSERT OR IGNORE INTO shell_context (id, backend_os, shell_type, wsl_distro, created_at)
SELECT id,
       substr(context_key, 11, instr(context_key, '|shell=') - 11),
       CASE WHEN instr(rest, '|wsl=') > 0 THEN substr(rest, 1, instr(rest, '|wsl=') - 1) ELSE rest END,
       CASE WHEN instr(rest, '|wsl=') > 0 THEN substr(rest, instr(rest, '|wsl=') + 5) ELSE '' END,
       created_at
FROM (
    SELECT id, context_key, created_at, substr(context_key, instr(context_key, '|shell=') + 7) AS rest
    FROM legacy.context NOT INDEXED
    WHERE context_key GLOB 'backendOs=*|shell=*'
);

INSERT OR IGNORE INTO path (id, path, parent_id, basename, depth, created_at)
SELECT id, path, parent_id, basename, depth, created_at
FROM legacy.path NOT INDEXED;

UPDATE path SET parent_id = NULL
WHERE parent_id IS NOT NULL
  AND NOT EXISTS (SELECT 1 FROM path AS parent WHERE parent.id = path.parent_id);

INSERT OR IGNORE INTO command (id, command_text, created_at)
SELECT id, command_text, created_at
FROM legacy.command NOT INDEXED;

INSERT OR IGNORE INTO command_log (id, context_id, session_id, cwd_path_id, command_id, executed_at)
SELECT l.id, l.context_id, l.group_id, l.cwd_path_id, l.command_id, l.executed_at
FROM legacy.command_log AS l NOT INDEXED
WHERE EXISTS (SELECT 1 FROM shell_context AS c WHERE c.id = l.context_id)
  AND EXISTS (SELECT 1 FROM path AS p WHERE p.id = l.cwd_path_id)
  AND EXISTS (SELECT 1 FROM command AS m WHERE m.id = l.command_id);

INSERT OR IGNORE INTO command_stat
    (context_id, cwd_path_id, command_id, exec_count, last_exec_at, select_count, last_select_at)
SELECT s.context_id, s.cwd_path_id, s.command_id,
       coalesce(max(s.exec_count), 0), max(s.last_exec_at), coalesce(max(s.select_count), 0), max(s.last_select_at)
FROM legacy.command_stat AS s NOT INDEXED
WHERE s.deleted_at IS NULL
  AND EXISTS (SELECT 1 FROM shell_context AS c WHERE c.id = s.context_id)
  AND EXISTS (SELECT 1 FROM path AS p WHERE p.id = s.cwd_path_id)
  AND EXISTS (SELECT 1 FROM command AS m WHERE m.id = s.command_id)
GROUP BY s.context_id, s.cwd_path_id, s.command_id;

-- The older table counted moves between folders; the folder moved to is the one visited.
INSERT OR IGNORE INTO dir_stat (context_id, path_id, visit_count, last_visit_at, select_count, last_select_at)
SELECT d.context_id, d.to_path_id,
       coalesce(max(d.visit_count), 0), max(d.last_visit_at), coalesce(max(d.select_count), 0), max(d.last_select_at)
FROM legacy.dir_stat AS d NOT INDEXED
WHERE d.deleted_at IS NULL
  AND EXISTS (SELECT 1 FROM shell_context AS c WHERE c.id = d.context_id)
  AND EXISTS (SELECT 1 FROM path AS p WHERE p.id = d.to_path_id)
GROUP BY d.context_id, d.to_path_id;

INSERT OR IGNORE INTO command_transition_stat
    (context_id, previous_command_id, next_command_id, transition_count, last_transition_at)
SELECT t.context_id, t.previous_command_id, t.next_command_id,
       coalesce(max(t.transition_count), 0), max(t.last_transition_at)
FROM legacy.command_transition_stat AS t NOT INDEXED
WHERE t.deleted_at IS NULL
  AND EXISTS (SELECT 1 FROM shell_context AS c WHERE c.id = t.context_id)
  AND EXISTS (SELECT 1 FROM command AS m WHERE m.id = t.previous_command_id)
  AND EXISTS (SELECT 1 FROM command AS m WHERE m.id = t.next_command_id)
GROUP BY t.context_id, t.previous_command_id, t.next_command_id;

-- Only patterns the user picked at least once are worth keeping.
INSERT OR IGNORE INTO command_pattern
    (context_id, signature_key, signature_parts_json, pattern_text, stable_token_count,
     non_option_stable_token_count, variable_slot_count, total_count, last_seen_at, selected_count,
     last_selected_at, created_at)
SELECT p.context_id, p.signature_key, max(p.signature_parts_json), max(p.pattern_text), max(p.stable_token_count),
       max(p.non_option_stable_token_count), max(p.variable_slot_count), coalesce(max(p.total_count), 0),
       max(p.last_seen_at), max(p.selected_count), max(p.last_selected_at), max(p.created_at)
FROM legacy.command_pattern_stat AS p NOT INDEXED
WHERE p.deleted_at IS NULL
  AND p.selected_count > 0
  AND EXISTS (SELECT 1 FROM shell_context AS c WHERE c.id = p.context_id)
GROUP BY p.context_id, p.signature_key;

INSERT OR IGNORE INTO command_pattern_slot_value
    (context_id, signature_key, slot_index, slot_value, value_count, last_seen_at)
SELECT v.context_id, v.signature_key, v.slot_index, v.slot_value, coalesce(max(v.value_count), 0), max(v.last_seen_at)
FROM legacy.command_pattern_slot_value_stat AS v NOT INDEXED
WHERE v.deleted_at IS NULL
  AND EXISTS (
      SELECT 1 FROM command_pattern AS p
      WHERE p.context_id = v.context_id AND p.signature_key = v.signature_key
  )
GROUP BY v.context_id, v.signature_key, v.slot_index, v.slot_value;
