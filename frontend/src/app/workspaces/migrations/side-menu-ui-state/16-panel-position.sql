-- Where the user dragged a panel among the others; NULL until then.
ALTER TABLE side_menu_panel ADD COLUMN position INTEGER;
