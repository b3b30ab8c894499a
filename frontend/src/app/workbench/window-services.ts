// The window's services that live as long as its page: the bus, the environment paths and the
// configuration with its load reporter, and the start that loads the configuration.
import { DestroyRef, EnvironmentProviders, Provider, inject, isDevMode, provideAppInitializer } from '@angular/core';
import { AppBus } from '../actions/app-bus.js';
import { ConfigLoadReporter, INIT_CONFIG_COMMAND } from '../config/config-load-reporter.js';
import { ConfigService } from '../config/config.service.js';
import { EnvironmentService } from '../config/environment.service.js';
import { CliOverridesPort, DefaultConfigPort, OsPort, PathsPort, ShellListPort } from '../ports/app.port.js';
import { FileSystemPort } from '../ports/files.port.js';
import { HostsPort } from '../ports/hosts.port.js';
import { NativeLog } from '../ports/log.js';
import { ShellIntegrationWriter } from '../shell-integration/shell-integration-writer.js';
import { provideDatabaseStart } from './database-start.providers.js';
import { LogOnlyReportRuntime, reportException, setErrorReportRuntime } from './error-report.js';
import { ZeltoTestHook, installTestHook } from './test-hook.js';

export function provideWindowServices(): (Provider | EnvironmentProviders)[] {
  return [
    { provide: AppBus, useFactory: () => new AppBus() },
    {
      provide: EnvironmentService,
      useFactory: () => new EnvironmentService(inject(PathsPort), inject(NativeLog), isDevMode()),
    },
    {
      provide: ConfigService,
      useFactory: () => {
        const service = new ConfigService({
          environment: inject(EnvironmentService),
          files: inject(FileSystemPort),
          paths: inject(PathsPort),
          defaults: inject(DefaultConfigPort),
          overrides: inject(CliOverridesPort),
          os: inject(OsPort),
          log: inject(NativeLog),
        });
        inject(DestroyRef).onDestroy(() => service.dispose());
        return service;
      },
    },
    {
      provide: ConfigLoadReporter,
      useFactory: () => {
        const reporter = new ConfigLoadReporter({
          bus: inject(AppBus),
          config: inject(ConfigService),
          shells: inject(ShellListPort),
          os: inject(OsPort),
          integration: new ShellIntegrationWriter(inject(HostsPort)),
        });
        inject(DestroyRef).onDestroy(() => reporter.dispose());
        return reporter;
      },
    },
    provideAppInitializer(startWindow),
    ...provideDatabaseStart(),
  ];
}

// Before the first view: failures go to the native log, the paths are known, the reporter listens,
// and the configuration's first load is asked for.
function startWindow(): Promise<void> {
  setErrorReportRuntime(new LogOnlyReportRuntime(inject(NativeLog)));
  const environment = inject(EnvironmentService);
  const bus = inject(AppBus);
  const config = inject(ConfigService);
  inject(ConfigLoadReporter);
  installTestHook(window as { zeltoTest?: ZeltoTestHook }, location.search, bus, config);
  return environment.init().then(
    () => void bus.publish({ type: INIT_CONFIG_COMMAND }),
    (e: unknown) => reportException(e, { source: 'EnvironmentService', context: { operation: 'init' } }),
  );
}
