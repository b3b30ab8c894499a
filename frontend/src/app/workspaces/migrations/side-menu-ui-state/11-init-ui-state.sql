-- The side menu's state: one row, id 1. It is not seeded: readers fall back to the defaults and
-- writers upsert.
CREATE TABLE side_menu_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    selected_item_label TEXT,
    is_pinned INTEGER NOT NULL DEFAULT 0,
    displacement INTEGER NOT NULL DEFAULT 0,
    panel_width_pixels INTEGER NOT NULL DEFAULT 360
);
