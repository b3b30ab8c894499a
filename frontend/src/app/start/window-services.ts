// The window's services that live as long as its page: the bus and the action handlers, the
// configuration with its load reporter, the window's own service, the follower of the native
// settings, and the start that creates them in order. The environment comes ready from the page's
// start (it is known before anything is drawn).
import { DestroyRef, EnvironmentProviders, Injector, Provider, inject, provideAppInitializer } from '@angular/core';
import { ActionHandlers } from '../actions/action-handlers.js';
import { provideActionServices } from '../actions/actions.providers.js';
import { AppBus } from '../ground/app-bus.js';
import { ActionNameRegistry, CATALOG_NAMES } from '../actions/catalog.js';
import { FeatureHost } from '../actions/features/feature-host.js';
import { provideFeatureHost } from './features.providers.js';
import { keybindingDiagnostics } from '../actions/keybind-diagnostics.js';
import { ConfigLoadReporter } from '../config/config-load-reporter.js';
import { ConfigService } from '../config/config.service.js';
import { EnvironmentService } from '../config/environment.service.js';
import {
  CliOverridesPort,
  DefaultConfigPort,
  KeepAwakePort,
  OsPort,
  PathsPort,
  ShellListPort,
} from '../ports/app.port.js';
import { FileSystemPort } from '../ports/files.port.js';
import { HostsPort } from '../ports/hosts.port.js';
import { NativeLog } from '../ports/log.js';
import { BackgroundPort } from '../ports/window.port.js';
import { ShellIntegrationWriter } from '../shell-integration/shell-integration-writer.js';
import { BackgroundFollower } from '../workbench/background-follower.js';
import { provideDatabaseStart } from './database-start.providers.js';
import { provideKeySuppression } from './key-suppression.providers.js';
import { provideWorkbenchLayout } from './layout.providers.js';
import { provideNotifications } from './notifications.providers.js';
import { startWindow } from './start-up.js';
import { StyleService, provideStyleService } from '../workbench/style/style.service.js';
import { welcomeFirstStart, WelcomeService } from '../workbench/welcome/welcome.service.js';
import { detect } from '../shell-integration/default-profiles.js';
import { shellSetup } from '../shell-integration/shell-setup.js';
import { SHELL_SUPPORT } from '../shell-integration/shell-support.js';
import { WindowService } from '../workbench/window.service.js';
import { windowServiceFactory } from './window-service.providers.js';
import { provideWorkspaces } from '../workspaces/workspace.providers.js';
import { provideOutputHandlers } from '../terminals/output/output-handlers.providers.js';
import { provideCommandLineEditor } from '../terminals/command-line.providers.js';
import { provideSidePanelTerminals } from './side-panels.providers.js';
import { provideGitAccess } from '../git/access/access.providers.js';
import { provideGitRepository } from '../git/git.providers.js';
import { provideGitView } from '../git/side/git-side.providers.js';
import { provideRemoteTerminals } from './remote-terminals.providers.js';
import { providePromptPopups } from '../history/autocomplete/prompt-popups.providers.js';
import { terminalHistory } from '../history/terminal-history.js';
import { TERMINAL_HISTORY } from '../terminals/session-scopes.js';

export function provideWindowServices(): (Provider | EnvironmentProviders)[] {
  return [
    { provide: AppBus, useFactory: () => new AppBus() },
    { provide: TERMINAL_HISTORY, useFactory: terminalHistory },
    {
      provide: ActionHandlers,
      useFactory: () => {
        const handlers = new ActionHandlers(inject(AppBus), () => CATALOG_NAMES);
        inject(DestroyRef).onDestroy(() => handlers.dispose());
        return handlers;
      },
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
        const registry = inject(ActionNameRegistry);
        const shells = inject(ShellListPort);
        const os = inject(OsPort);
        const welcome = inject(WelcomeService);
        const injector = inject(Injector);
        const reporter = new ConfigLoadReporter({
          bus: inject(AppBus),
          config: inject(ConfigService),
          os,
          shellSetup: shellSetup(shells, new ShellIntegrationWriter(inject(HostsPort))),
          keybindingDiagnostics: (config) => keybindingDiagnostics(config, registry),
          features: inject(FeatureHost),
          firstStart: welcomeFirstStart({
            platform: () => os.platform(),
            detect: (platform) => detect(shells, SHELL_SUPPORT, platform),
            ask: (question) => welcome.ask(question),
            preview: (config) => injector.get(StyleService).apply(config),
          }),
        });
        inject(DestroyRef).onDestroy(() => reporter.dispose());
        return reporter;
      },
    },
    { provide: WindowService, useFactory: windowServiceFactory },
    {
      provide: BackgroundFollower,
      useFactory: () => {
        const follower = new BackgroundFollower({
          config$: inject(ConfigService).config$,
          background: inject(BackgroundPort),
          keepAwake: inject(KeepAwakePort),
          log: inject(NativeLog),
        });
        inject(DestroyRef).onDestroy(() => follower.dispose());
        return follower;
      },
    },
    ...provideWorkspaces(),
    ...provideActionServices(),
    ...provideFeatureHost(),
    ...provideNotifications(),
    ...provideWorkbenchLayout(),
    ...provideSidePanelTerminals(),
    ...provideGitRepository(),
    ...provideGitView(),
    ...provideOutputHandlers(),
    ...provideCommandLineEditor(),
    ...providePromptPopups(),
    ...provideGitAccess(),
    ...provideRemoteTerminals(),
    provideKeySuppression(),
    provideStyleService(),
    provideAppInitializer(startWindow),
    ...provideDatabaseStart(),
  ];
}
