import { afterEach, describe, expect, it } from 'vitest';
import { AppBus, BusMessage } from '../ground/app-bus';
import { DatabasePort, OpenReport } from '../ports/database.port';
import { FakeNative } from '../ports/testing/fake-native';
import { MigrationService } from '../ground/migration-list';
import { DatabaseStart } from './database-start';
import { ExceptionReport, LogOnlyReportRuntime, setErrorReportRuntime } from '../ground/error-report';

const REPORT: OpenReport = { path: '/h/.zelto/zelto-v2.db', recovery: null, appliedMigrations: [], legacyErrors: [] };

function setup(answer: () => unknown) {
  const native = new FakeNative().on('db_open', answer);
  const bus = new AppBus();
  const seen: BusMessage[] = [];
  bus.all().subscribe((m) => seen.push(m));
  const reports: ExceptionReport[] = [];
  setErrorReportRuntime({ reportException: (r) => reports.push(r), reportWarning: () => {} });
  const migrations = new MigrationService(new DatabasePort(native));
  const start = new DatabaseStart({
    bus,
    migrations,
    environment: { isDevMode: false, legacyDatabaseFilePath: '/h/.zelto/zelto.db' },
    core: [{ source: 'app', name: 'one', sql: 'SELECT 1' }],
  });
  const loaded = () => bus.publish({ type: 'ConfigLoaded', payload: {} });
  // what the opening published, in order
  const published = () =>
    seen.filter((m) => m.type !== 'ConfigLoaded').map((m) => (m.type === 'Notification' ? m.payload : m.type));
  return { native, migrations, start, loaded, published, reports };
}

afterEach(() => setErrorReportRuntime(new LogOnlyReportRuntime(null)));

describe('opening the database at start', () => {
  it('opens once, on the first loaded configuration, and then announces it', async () => {
    const t = setup(() => REPORT);
    expect(t.native.calls).toEqual([]);
    t.loaded();
    t.loaded();
    expect(await t.start.opened).toEqual(REPORT);
    expect(t.native.calls.map((c) => [c.command, c.args['devMode'], c.args['legacyPath']])).toEqual([
      ['db_open', false, '/h/.zelto/zelto.db'],
    ]);
    expect(t.published()).toEqual(['DBInitialized']);
  });

  it.each([
    [
      'a recovery with unreadable tables',
      {
        ...REPORT,
        recovery: {
          reasons: ['database disk image is malformed', 'second'],
          quarantinedPath: '/h/.zelto/zelto-v2.db.corrupt-17',
          tables: [
            { name: 'command', rowsRestored: 3, error: null },
            { name: 'path', rowsRestored: 4, error: 'bad' },
            { name: 'workspace', rowsRestored: 0, error: 'worse' },
          ],
        },
      },
      {
        header: 'Database recovered',
        type: 'warning',
        source: 'Database',
        body:
          'The database was damaged (database disk image is malformed).\n' +
          '7 rows recovered. The damaged file was kept at /h/.zelto/zelto-v2.db.corrupt-17.\n' +
          'Not readable: path, workspace.',
      },
    ],
    [
      'a recovery without a reason, every table read',
      {
        ...REPORT,
        recovery: {
          reasons: [],
          quarantinedPath: '/q',
          tables: [],
        },
      },
      {
        header: 'Database recovered',
        type: 'warning',
        source: 'Database',
        body: 'The database was damaged (unknown).\n0 rows recovered. The damaged file was kept at /q.',
      },
    ],
    [
      'failed imports',
      {
        ...REPORT,
        legacyErrors: [
          { id: 'app/import-legacy-history', error: 'sqlite error: x' },
          { id: 'workspace/import-legacy', error: 'sqlite error: y' },
        ],
      },
      {
        header: 'Import incomplete',
        type: 'warning',
        source: 'Database',
        body:
          'Some data from the previous database could not be imported:\n' +
          'app/import-legacy-history: sqlite error: x\nworkspace/import-legacy: sqlite error: y',
      },
    ],
  ])('tells of %s before announcing the database', async (_what, report, notification) => {
    const t = setup(() => report);
    t.loaded();
    await t.start.opened;
    expect(t.published()).toEqual([notification, 'DBInitialized']);
  });

  it('reports a failed open for the user and still announces the database', async () => {
    const t = setup(() => REPORT);
    // a feature that declares a migration of the core list again
    t.migrations.registerFeatureMigrations([{ source: 'app', name: 'one', sql: 'SELECT 2' }]);
    t.loaded();
    expect(await t.start.opened).toBeNull();
    expect(t.native.calls).toEqual([]);
    expect(t.published()).toEqual(['DBInitialized']);
    expect(t.reports).toMatchObject([
      {
        error: new Error('Duplicate migration id in code: app/one'),
        handled: true,
        notify: true,
        source: 'Database',
        context: { operation: 'open' },
      },
    ]);
  });
});
