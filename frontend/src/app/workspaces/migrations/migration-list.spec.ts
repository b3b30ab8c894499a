import { describe, expect, it } from 'vitest';
import { DatabasePort } from '../../ports/database.port';
import { FakeNative } from '../../ports/testing/fake-native';
import { CORE_MIGRATIONS } from './app-migrations';
import { MigrationService } from '../../ground/migration-list';
import { SIDE_MENU_UI_STATE_MIGRATIONS } from './side-menu-migrations';
import { WORKSPACE_MIGRATIONS } from './workspace-migrations';

function setup() {
  const native = new FakeNative().on('db_open', () => ({
    path: '/h/.zelto/zelto-v2.db',
    recovery: null,
    appliedMigrations: [],
    legacyErrors: [],
  }));
  const service = new MigrationService(new DatabasePort(native));
  return { native, service };
}

describe('MigrationService.openDatabase', () => {
  it('sends the core list, then the features’ lists in order, with the flag and the legacy path', async () => {
    const { native, service } = setup();
    service.registerFeatureMigrations([...WORKSPACE_MIGRATIONS, ...SIDE_MENU_UI_STATE_MIGRATIONS]);
    const report = await service.openDatabase(CORE_MIGRATIONS, true, '/h/.zelto-dev/zelto.db');
    expect(report.path).toBe('/h/.zelto/zelto-v2.db');
    expect(native.calls).toHaveLength(1);
    const args = native.calls[0]!.args as {
      devMode: boolean;
      legacyPath: string | null;
      migrations: { id: string; sql: string; usesLegacy: boolean }[];
    };
    expect(args.devMode).toBe(true);
    expect(args.legacyPath).toBe('/h/.zelto-dev/zelto.db');
    expect(args.migrations.map((m) => `${m.id}${m.usesLegacy ? ' (legacy)' : ''}`)).toEqual([
      'app/init-history',
      'app/import-legacy-history (legacy)',
      'app/recent-history-indexes',
      'app/shell-context-host',
      'workspace/init-schema',
      'workspace/import-legacy (legacy)',
      'workspace/unique-terminal-session',
      'workspace/workspace-open-state',
      'workspace/tab-stack',
      'workspace/drop-tab-system-title',
      'side-menu-ui-state/init-ui-state',
      'side-menu-ui-state/import-legacy (legacy)',
      'side-menu-ui-state/add-expanded',
      'side-menu-ui-state/expanded-panels',
      'side-menu-ui-state/panel-state',
      'side-menu-ui-state/panel-position',
    ]);
    // the texts are the files, not their names
    expect(args.migrations[0]!.sql).toContain('CREATE VIRTUAL TABLE command_fts');
    expect(args.migrations[15]!.sql).toContain('ALTER TABLE side_menu_panel ADD COLUMN position');
  });

  it('fails on an id given twice before anything is sent', async () => {
    const { native, service } = setup();
    service.registerFeatureMigrations([{ source: 'x', name: 'one', sql: 'SELECT 1' }]);
    service.registerFeatureMigrations([{ source: 'x', name: 'one', sql: 'SELECT 2' }]);
    await expect(service.openDatabase(CORE_MIGRATIONS, false, null)).rejects.toThrow(
      'Duplicate migration id in code: x/one',
    );
    expect(native.calls).toEqual([]);
  });
});
