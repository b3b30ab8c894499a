-- One row per panel whose state differs from the default (floating, default width, not expanded).
-- The selected panel takes the old shared flags; the old default width of 360 becomes NULL, the
-- panel's own default.
CREATE TABLE side_menu_panel (
    label TEXT PRIMARY KEY,
    is_pinned INTEGER NOT NULL DEFAULT 0,
    is_expanded INTEGER NOT NULL DEFAULT 0,
    width_pixels INTEGER,
    is_open INTEGER NOT NULL DEFAULT 0
);

INSERT INTO side_menu_panel (label, is_expanded)
SELECT label, 1 FROM side_menu_expanded_panel;

INSERT INTO side_menu_panel (label, is_pinned, width_pixels, is_open)
SELECT selected_item_label, is_pinned, nullif(panel_width_pixels, 360), is_pinned
FROM side_menu_state
WHERE id = 1 AND selected_item_label IS NOT NULL
ON CONFLICT (label) DO UPDATE SET
    is_pinned = excluded.is_pinned,
    width_pixels = excluded.width_pixels,
    is_open = excluded.is_open;

DROP TABLE side_menu_expanded_panel;
DROP TABLE side_menu_state;
