// A window's start, after the environment: the services created while the application starts,
// in their order (the error reporter last), then, once the first view is set up, the services that
// must run whether or not a view asks for them, each in its own try, and the check that every core
// action has a handler.
import { TerminalSearchBridge } from '../terminals/output/search-bridge.js';
import { EnvironmentInjector, inject, runInInjectionContext } from '@angular/core';
import { ActionHandlers } from '../actions/action-handlers.js';
import { CliActionListener } from '../actions/action-dispatch.js';
import { startRunnableActions } from '../actions/actions.providers.js';
import { AppBus } from '../ground/app-bus.js';
import { KeybindService } from '../actions/keybind.service.js';
import { SESSION_ACTION_TARGETS } from '../terminals/session-action-targets.js';
import { registerTerminalActions } from '../actions/terminal-action-handlers.js';
import { registerConfigActions } from '../actions/config-actions.js';
import { ConfigLoadReporter } from '../config/config-load-reporter.js';
import { ConfigService } from '../config/config.service.js';
import { EnvironmentService } from '../config/environment.service.js';
import { ClipboardPort, OpenerPort } from '../ports/files.port.js';
import { PLACEMENT_PUBLISHER } from '../terminals/placement-publisher.service.js';
import { NativeLog } from '../ports/log.js';
import { FeatureHost } from '../actions/features/feature-host.js';
import { BackgroundFollower } from '../workbench/background-follower.js';
import { startBeatAnimator, startSidePanelsFollower, startTerminalBusyIndicators } from './layout.providers.js';
import { NotificationDispatchService } from '../workbench/notifications/notification-dispatch.js';
import { startErrorReporter, startNotificationTargets } from './notifications.providers.js';
import { LogOnlyReportRuntime, reportException, setErrorReportRuntime } from '../ground/error-report.js';
import { ZeltoTestHook, installTestHook } from '../workbench/test-hook.js';
import { addPanelsTestHook } from '../git/git-test-hook.js';
import { addDiffTestHook } from '../git/diff/diff-test-hook.js';
import { GitViewState } from '../git/side/git-view-state.js';
import { addGitAccessTestHook } from '../git/access/access-test-hook.js';
import { GitRepository } from '../git/git-repository.js';
import { addGitViewTestHook } from '../git/side/git-view-test-hook.js';
import { RepositoryTiles } from '../git/side/repository-tiles.js';
import { startRemoteTerminals } from './remote-terminals.start.js';
import { BoundSessionService } from '../terminals/bound-session.js';
import { SessionFileSystem } from '../terminals/session-files.js';
import { StyleService } from '../workbench/style/style.service.js';
import { WindowService } from '../workbench/window.service.js';
import { startAutocompleteFailures } from '../history/autocomplete/popups.providers.js';
import { startSettingsEntry } from '../panels/settings/settings.providers.js';
import { startAgentQuestionAnswerer } from '../panels/agents/agents.providers.js';
import { startAboutEntry } from '../workbench/updater/updater.providers.js';
import { startSpecCommands } from '../history/specs/spec-command.providers.js';
import { PANE_ACTIONS, TERMINAL_ROUTER, WINDOW_WORKSPACES } from '../workspaces/workspace-tokens.js';

export interface StartEntry {
  /** The service's name, as reports give it. */
  name: string;
  create: () => unknown;
}

export interface StartUpSteps {
  /** Created in order while the application starts; a failure here fails the start. */
  initial: readonly StartEntry[];
  /** Created after the first view, in order; one that fails is reported and the rest still start. */
  eager: readonly StartEntry[];
  /** The core actions that no handler took once the eager services run. */
  unhandledCoreActions: () => readonly string[];
}

export interface StartUpRunner {
  /** Runs a creation where it can reach the window's services. */
  run<T>(create: () => T): T;
  /** Runs after the first view is set up. */
  later(then: () => void): void;
}

/** Runs the steps; the promise settles once the eager services were created and checked. */
export function runStartUp(steps: StartUpSteps, runner: StartUpRunner): Promise<void> {
  for (const entry of steps.initial) runner.run(entry.create);
  return new Promise((resolve) =>
    runner.later(() => {
      for (const entry of steps.eager) {
        try {
          runner.run(entry.create);
        } catch (e) {
          reportException(e, {
            notify: true,
            source: 'app.config',
            context: { operation: 'eager-service', service: entry.name },
          });
        }
      }
      try {
        const missing = runner.run(steps.unhandledCoreActions);
        if (missing.length > 0) {
          reportException(new Error(`Core actions without a handler: ${missing.join(', ')}`), {
            source: 'app.config',
            context: { operation: 'action-handler-coverage' },
          });
        }
      } catch (e) {
        reportException(e, { source: 'app.config', context: { operation: 'action-handler-coverage' } });
      }
      resolve();
    }),
  );
}

// Each service of a later module takes its place in these lists; the comments hold the places of
// those not built yet.
function windowStartSteps(): StartUpSteps {
  return {
    initial: [
      { name: 'NativeLog', create: startLogger },
      { name: 'StyleService', create: () => inject(StyleService) },
      { name: 'FeatureHost', create: () => inject(FeatureHost) },
      { name: 'ConfigLoadReporter', create: () => inject(ConfigLoadReporter) },
      {
        name: 'ConfigActions',
        create: () =>
          registerConfigActions({
            handlers: inject(ActionHandlers),
            opener: inject(OpenerPort),
            environment: inject(EnvironmentService),
            config: inject(ConfigService),
          }),
      },
      {
        name: 'TerminalActionHandlers',
        create: () =>
          registerTerminalActions({
            handlers: inject(ActionHandlers),
            targets: inject(SESSION_ACTION_TARGETS),
            clipboard: inject(ClipboardPort),
          }),
      },
      { name: 'PaneActionHandlers', create: () => inject(PANE_ACTIONS) },
      { name: 'TerminalRouter', create: () => inject(TERMINAL_ROUTER) },
      { name: 'AutocompleteFailureReporter', create: startAutocompleteFailures },
      // last the error reporter, initialized
      { name: 'ErrorReportingRuntimeService', create: startErrorReporter },
    ],
    eager: [
      { name: 'NotificationDispatchService', create: () => inject(NotificationDispatchService) },
      { name: 'NotificationTargetOpener', create: startNotificationTargets },
      { name: 'WorkspaceHost', create: () => inject(WINDOW_WORKSPACES) },
      { name: 'KeybindService', create: () => inject(KeybindService) },
      { name: 'CliActionListener', create: () => inject(CliActionListener) },
      { name: 'AgentQuestionAnswerer', create: startAgentQuestionAnswerer },
      { name: 'RunnableActions', create: startRunnableActions },
      { name: 'SettingsEntry', create: startSettingsEntry },
      { name: 'AboutEntry', create: startAboutEntry },
      { name: 'WindowService', create: () => inject(WindowService) },
      { name: 'BackgroundFollower', create: () => inject(BackgroundFollower) },
      // the side-menu panel store, the terminal search port, the workspace selection actions
      { name: 'PlacementPublisher', create: () => inject(PLACEMENT_PUBLISHER) },
      { name: 'SidePanelsFollower', create: startSidePanelsFollower },
      { name: 'TerminalBusyIndicators', create: startTerminalBusyIndicators },
      { name: 'TerminalSearchBridge', create: () => inject(TerminalSearchBridge) },
      { name: 'GitRepository', create: startGitRepository },
      { name: 'RemoteTerminals', create: startRemoteTerminals },
      { name: 'BeatAnimator', create: startBeatAnimator },
      { name: 'SpecCommandSuggestor', create: () => startSpecCommands() },
      // the shell-offer service, the tab list service
    ],
    unhandledCoreActions: () => inject(ActionHandlers).unhandledCoreActions(),
  };
}

// The git service waits inactive until the git view opens it; the tests reach it through the hook.
function startGitRepository(): void {
  addPanelsTestHook(
    window as { zeltoTest?: object },
    inject(BoundSessionService),
    inject(SessionFileSystem),
    inject(GitRepository),
  );
  addGitAccessTestHook(window as { zeltoTest?: object });
  addDiffTestHook(window as { zeltoTest?: object }, inject(GitViewState));
  addGitViewTestHook(window as { zeltoTest?: object }, inject(RepositoryTiles));
}

// Until the error reporter takes over, reports go to the native log.
function startLogger(): void {
  const log = inject(NativeLog);
  log.initialize();
  setErrorReportRuntime(new LogOnlyReportRuntime(log));
}

/** The application's initializer. */
export function startWindow(): void {
  const injector = inject(EnvironmentInjector);
  installTestHook(window as { zeltoTest?: ZeltoTestHook }, location.search, inject(AppBus), inject(ConfigService));
  void runStartUp(windowStartSteps(), {
    run: (create) => runInInjectionContext(injector, create),
    later: (then) => setTimeout(then, 0),
  });
}
