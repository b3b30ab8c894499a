-- One-time copy of the side menu's row of the previous database, attached as `legacy`.
INSERT OR IGNORE INTO side_menu_state (id, selected_item_label, is_pinned, displacement, panel_width_pixels)
SELECT s.id, s.selected_item_label, coalesce(s.is_pinned, 0), coalesce(s.displacement, 0),
       coalesce(s.panel_width_pixels, 360)
FROM legacy.side_menu_state AS s NOT INDEXED
WHERE s.id = 1;
