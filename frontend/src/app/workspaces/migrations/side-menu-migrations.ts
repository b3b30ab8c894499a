/// <reference path="./sql.d.ts" />
// The side-menu state feature's table of panel states.
import type { MigrationRecord } from '../../ground/migration-list.js';
import initUiState from './side-menu-ui-state/11-init-ui-state.sql';
import importLegacy from './side-menu-ui-state/12-import-legacy.sql';
import addExpanded from './side-menu-ui-state/13-add-expanded.sql';
import expandedPanels from './side-menu-ui-state/14-expanded-panels.sql';
import panelState from './side-menu-ui-state/15-panel-state.sql';
import panelPosition from './side-menu-ui-state/16-panel-position.sql';

// Shipped texts are never edited; a change is a new migration at the end of the list.
export const SIDE_MENU_UI_STATE_MIGRATIONS: readonly MigrationRecord[] = [
  { source: 'side-menu-ui-state', name: 'init-ui-state', sql: initUiState },
  { source: 'side-menu-ui-state', name: 'import-legacy', sql: importLegacy, usesLegacy: true },
  { source: 'side-menu-ui-state', name: 'add-expanded', sql: addExpanded },
  { source: 'side-menu-ui-state', name: 'expanded-panels', sql: expandedPanels },
  { source: 'side-menu-ui-state', name: 'panel-state', sql: panelState },
  { source: 'side-menu-ui-state', name: 'panel-position', sql: panelPosition },
];
