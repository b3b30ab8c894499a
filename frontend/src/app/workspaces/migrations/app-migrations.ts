/// <reference path="./sql.d.ts" />
// The core list: the command history's tables and their one-time import.
import type { MigrationRecord } from '../../ground/migration-list.js';
import initHistory from './app/01-init-history.sql';
import importLegacyHistory from './app/02-import-legacy-history.sql';
import recentHistoryIndexes from './app/03-recent-history-indexes.sql';
import shellContextHost from './app/04-shell-context-host.sql';

// Shipped texts are never edited: the database keeps their checksums. A change is a new migration
// at the end of the list.
export const CORE_MIGRATIONS: readonly MigrationRecord[] = [
  { source: 'app', name: 'init-history', sql: initHistory },
  { source: 'app', name: 'import-legacy-history', sql: importLegacyHistory, usesLegacy: true },
  { source: 'app', name: 'recent-history-indexes', sql: recentHistoryIndexes },
  { source: 'app', name: 'shell-context-host', sql: shellContextHost },
];
