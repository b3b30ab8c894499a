// The window's workspaces in its container: the one window layout (tab rows and pane trees) with
// the pane sessions behind it and the application bus around it, the terminal router that hands
// focus and visibility to the terminals, the busy terminals with their question, and the workspace
// host, which loads the saved workspaces once the database is open and saves them while terminals
// print.
import { DestroyRef, Injectable, InjectionToken, Injector, type Provider, inject } from '@angular/core';
import { Subscription, merge, take } from 'rxjs';
import { ActionHandlers } from '../actions/action-handlers.js';
import { AppBus } from '../ground/app-bus.js';
import { SESSION_ACTION_TARGETS } from '../terminals/session-action-targets.js';
import { getAt } from '../config/config-tree.js';
import { ConfigService } from '../config/config.service.js';
import { DatabasePort } from '../ports/database.port.js';
import { NativeLog } from '../ports/log.js';
import { NATIVE } from '../ports/providers.js';
import { WindowPort } from '../ports/window.port.js';
import {
  PENDING_SNAPSHOTS,
  SESSION_REGISTRY,
  SessionScopes,
  TERMINAL_PLACES,
  type TerminalPlaces,
} from '../terminals/session-scopes.js';
import {
  type PaneRouterMessage,
  ROUTED_TERMINAL_ACTIONS,
  TerminalPaneRouter,
} from '../terminals/terminal-pane-router.js';
import { DB_INITIALIZED } from '../workbench/database-start.js';
import { PANEL_DRAG } from '../workbench/layout/panel-drag.js';
import { DRAG_DROP } from './drag/drag.providers.js';
import { SideMenuService } from '../ground/side-menu.js';
import { reportException } from '../ground/error-report.js';
import { NOTIFICATION } from '../ground/notification-record.js';
import { ConfirmDialog, DialogService } from '../ground/dialog.js';
import type { ZeltoTestHook } from '../workbench/test-hook.js';
import { LayoutBusLink } from './layout-bus-link.js';
import { registerPaneActions } from './pane-action-handlers.js';
import { PaneMount } from './pane-mount.js';
import { PaneSessionManager, SHELLS_FOUND_AT_START } from './pane-session-manager.js';
import { TerminalBusyState } from './terminal-busy-state.js';
import { WINDOW_LAYOUT } from './window-layout.token.js';
import { WindowLayout } from './window-layout.js';
import { PANE_ACTIONS, TERMINAL_ROUTER, WINDOW_WORKSPACES } from './workspace-tokens.js';
import { applyWorkspaceFact } from './workspace-facts.js';
import { WorkspaceHost } from './workspace-host.js';
import { WorkspaceRepository } from './workspace-repository.js';
import { startWorkspaces } from './workspace-start.js';
import { registerWorkspaceActions } from './panel/workspace-panel.providers.js';
import { DiscardSessionMarker } from './discard-session-marker.js';
import { SessionPersistence } from './session-persistence.js';
import { RemoteShellStarter } from './terminal-opener.js';
import type { SplitDirection } from './model/pane-json.js';
import type { PaneSide } from './model/pane-tree.js';

declare module '../workbench/test-hook.js' {
  interface ZeltoTestHook {
    /** The window's workspaces, for the end-to-end tests and the save figure. */
    workspaces?: {
      /** Automatic saves finished so far. */
      saves: number;
      /** Saves the active workspace now, as the automatic save does. */
      saveActive(): Promise<void>;
      /** Set once the saved workspaces were loaded and the active one shown. */
      started: boolean;
    };
  }
}

/** Runs on the next frame, or on the next microtask where no frames run. */
export function nextFrame(fn: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => fn());
  else queueMicrotask(fn);
}

export const WINDOW_LAYOUT_PROVIDER = {
  provide: WINDOW_LAYOUT,
  useFactory: (): WindowLayout => {
    const sessions = inject(PaneSessionManager);
    const registry = inject(SESSION_REGISTRY);
    const log = inject(NativeLog);
    const link = new LayoutBusLink(inject(AppBus));
    const layout = new WindowLayout(
      {
        ensureSession: (leaf) => sessions.ensureSession(leaf),
        destroy: (id) => sessions.destroy(id),
        takeOverWhenOpened: (id) => sessions.takeOverWhenOpened(id),
        defer: nextFrame,
        log: (line) => log.info(line),
        programTitle: (id) => registry.get(id)?.state.title || undefined,
      },
      link.out,
    );
    link.attach(layout);
    inject(DestroyRef).onDestroy(() => link.dispose());
    return layout;
  },
};

/** The window layout, the panes' mounts and the services the start creates, in the window's container. */
export function provideWorkspaces(): Provider[] {
  return [
    WINDOW_LAYOUT_PROVIDER,
    { provide: TERMINAL_PLACES, useFactory: terminalPlaces },
    { provide: PANEL_DRAG, useExisting: DRAG_DROP },
    { provide: PaneMount, useExisting: PaneSessionManager },
    { provide: TERMINAL_ROUTER, useFactory: terminalRouter },
    { provide: PANE_ACTIONS, useFactory: () => (registerWindowPaneActions(), true) },
    { provide: WINDOW_WORKSPACES, useExisting: WindowWorkspaces },
  ];
}

/** The layout is read at each question: a window without one knows no place. */
function terminalPlaces(): TerminalPlaces {
  const layout = inject(WINDOW_LAYOUT, { optional: true });
  return {
    workspaceOf: (terminalId) => layout?.grids.findWorkspaceIdentifierByTerminalId(terminalId),
    tabOf: (terminalId) => layout?.grids.findTabIdByTerminalId(terminalId),
  };
}

function terminalRouter(): TerminalPaneRouter {
  const registry = inject(SESSION_REGISTRY);
  const menu = inject(SideMenuService);
  const scopes = inject(SessionScopes);
  const router = new TerminalPaneRouter({
    terminals: () => registry.entries().map((e) => [e.terminalId, e.host] as const),
    panelKeepsKeyboard: () => menu.keepsKeyboardInPanel(),
    actionsOf: (id) => scopes.actionsOf(id),
  });
  const bus = inject(AppBus);
  const subscription = merge(
    bus.on('FocusTerminal'),
    bus.on('BlurTerminal'),
    bus.on('VisibleTerminalsChanged'),
    bus.on('TerminalSearchRequested'),
    bus.on('TerminalSearchRevealRequested'),
  ).subscribe((m) => router.deliver(m as unknown as PaneRouterMessage));
  const handlers = inject(ActionHandlers);
  for (const action of ROUTED_TERMINAL_ACTIONS) {
    handlers.handle(action, (context) => router.performTerminalAction(action, context.terminalId));
  }
  inject(DestroyRef).onDestroy(() => subscription.unsubscribe());
  return router;
}

export const TERMINAL_BUSY_STATE = new InjectionToken<TerminalBusyState>('TerminalBusyState', {
  providedIn: 'root',
  factory: () => {
    const dialogs = inject(DialogService);
    const layout = inject(WINDOW_LAYOUT);
    const busy = new TerminalBusyState({
      confirm: (config) => dialogs.open<boolean>(ConfirmDialog, config).result,
      workspaceOf: (id) => layout.grids.findWorkspaceIdentifierByTerminalId(id),
    });
    const removed = inject(AppBus)
      .on('TerminalRemoved')
      .subscribe((m) => busy.terminalRemoved(m.payload));
    inject(DestroyRef).onDestroy(() => removed.unsubscribe());
    return busy;
  },
});

/** The pane actions on the window's pane trees; the terminal actions' targets follow the trees. */
export function registerWindowPaneActions(): void {
  const layout = inject(WINDOW_LAYOUT);
  const targets = inject(SESSION_ACTION_TARGETS);
  targets.followPanes(layout.grids);
  // resolved when a split asks: the starter needs the workspaces, which need the pane actions
  const injector = inject(Injector);
  registerPaneActions({
    handlers: inject(ActionHandlers),
    targets,
    grids: layout.grids,
    splitRemote: (id: string, host: string, d: SplitDirection, side: PaneSide) => {
      const starter = injector.get(RemoteShellStarter, null);
      if (starter) void starter.split(id, host, d, side);
      else layout.grids.split(id, d, side);
    },
  });
  registerWorkspaceActions(inject(ActionHandlers), inject(Injector));
}

/** The window's workspace host, started on "DBInitialized". */
@Injectable({ providedIn: 'root' })
export class WindowWorkspaces {
  private readonly layout = inject(WINDOW_LAYOUT);
  private readonly bus = inject(AppBus);
  private readonly settings = inject(ConfigService);
  private readonly windowPort = inject(WindowPort);
  private readonly shells = inject(SHELLS_FOUND_AT_START);
  readonly busy = inject(TERMINAL_BUSY_STATE);
  private readonly registry = inject(SESSION_REGISTRY);
  private readonly label = inject(NATIVE).label;
  readonly repository = new WorkspaceRepository(inject(DatabasePort));
  readonly marker = new DiscardSessionMarker(() => globalThis.localStorage);
  readonly persistence = new SessionPersistence({
    repository: this.repository,
    pending: inject(PENDING_SNAPSHOTS),
    restoreOn: () => this.restoreEnabled(),
    scrollbackSetting: () => this.setting('scrollback'),
    maxLinesSetting: () => this.setting('max_lines'),
    terminalIds: (id) => this.layout.terminalIdsForWorkspace(id),
    session: (id) => this.registry.get(id),
    openSessions: () => this.registry.entries().map((e) => e.host),
  });
  readonly host = new WorkspaceHost({
    repository: this.repository,
    layout: this.layout,
    window: {
      label: this.label,
      claimWorkspace: (id) => this.windowPort.claimWorkspace(id),
      releaseWorkspace: (id) => this.windowPort.releaseWorkspace(id),
    },
    restoreEnabled: () => this.restoreEnabled(),
    notify: (n) => this.bus.publish({ type: NOTIFICATION, payload: { ...n, type: 'info' } }),
    report: reportException,
    saveTerminalSnapshots: (id) => this.persistence.persistWorkspace(id),
    discardRestoreData: () => {
      this.marker.set();
      this.persistence.forgetPendingSnapshots();
    },
  });
  private readonly subscription = new Subscription();
  private readonly hook = (window as { zeltoTest?: ZeltoTestHook }).zeltoTest;

  constructor() {
    const registry = this.registry;
    const targets = { grids: this.layout.grids, host: this.host, busy: this.busy };
    this.subscription.add(
      registry.facts$.subscribe(({ terminalId, fact }) => applyWorkspaceFact(targets, terminalId, fact)),
    );
    // the entries (their dirty marks) follow every change of a tab row or a pane tree
    const changed = () => this.host.layoutChanged();
    const stopGrids = this.layout.grids.onChange(changed);
    const stopTabs = this.layout.tabs.onChange(changed);
    this.subscription.add(() => (stopGrids(), stopTabs()));
    this.subscription.add(
      this.bus
        .on(DB_INITIALIZED)
        .pipe(take(1))
        .subscribe(() => void this.start()),
    );
    this.followInTestHook();
    inject(DestroyRef).onDestroy(() => {
      this.subscription.unsubscribe();
      this.host.dispose();
    });
  }

  private async start(): Promise<void> {
    try {
      await startWorkspaces({
        shells: this.shells,
        repository: this.repository,
        host: this.host,
        isMain: this.label === 'main',
        marker: this.marker,
        persistence: this.persistence,
      });
    } catch (e) {
      reportException(e, { source: 'WorkspaceHost', context: { operation: 'start' } });
    }
    if (this.hook?.workspaces) this.hook.workspaces.started = true;
  }

  private setting(key: string): unknown {
    try {
      return getAt(this.settings.config, ['general', 'session_restore', key]);
    } catch {
      return undefined;
    }
  }

  private restoreEnabled(): boolean {
    try {
      return getAt(this.settings.config, ['general', 'session_restore', 'enabled']) !== false;
    } catch {
      return true;
    }
  }

  // The tests count the automatic saves and can ask for one.
  private followInTestHook(): void {
    const hook = this.hook;
    if (!hook) return;
    const state = {
      saves: 0,
      started: false,
      saveActive: async () => {
        const active = this.host.getActiveWorkspace();
        if (active) await this.host.autoPersistWorkspace(active.id);
      },
    };
    hook.workspaces = state;
    const save = this.host.autoPersistWorkspace.bind(this.host);
    this.host.autoPersistWorkspace = (id: string) => {
      const run = save(id);
      void run.then(() => {
        state.saves++;
      });
      return run;
    };
  }
}
