/// <reference path="./sql.d.ts" />
// The workspace feature's tables: workspaces, tabs, stacks, pane trees and restore snapshots.
import type { MigrationRecord } from '../../ground/migration-list.js';
import initSchema from './workspace/05-init-schema.sql';
import importLegacy from './workspace/06-import-legacy.sql';
import uniqueTerminalSession from './workspace/07-unique-terminal-session.sql';
import workspaceOpenState from './workspace/08-workspace-open-state.sql';
import tabStack from './workspace/09-tab-stack.sql';
import dropTabSystemTitle from './workspace/10-drop-tab-system-title.sql';

// Shipped texts are never edited; a change is a new migration at the end of the list.
export const WORKSPACE_MIGRATIONS: readonly MigrationRecord[] = [
  { source: 'workspace', name: 'init-schema', sql: initSchema },
  { source: 'workspace', name: 'import-legacy', sql: importLegacy, usesLegacy: true },
  { source: 'workspace', name: 'unique-terminal-session', sql: uniqueTerminalSession },
  { source: 'workspace', name: 'workspace-open-state', sql: workspaceOpenState },
  { source: 'workspace', name: 'tab-stack', sql: tabStack },
  { source: 'workspace', name: 'drop-tab-system-title', sql: dropTabSystemTitle },
];
