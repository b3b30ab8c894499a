-- Each panel remembers on its own whether it was expanded.
CREATE TABLE side_menu_expanded_panel (
    label TEXT PRIMARY KEY
);

INSERT INTO side_menu_expanded_panel (label)
SELECT selected_item_label FROM side_menu_state
WHERE id = 1 AND is_expanded = 1 AND selected_item_label IS NOT NULL;

ALTER TABLE side_menu_state DROP COLUMN is_expanded;
