// The window's side-panel terminal services: the command runner with its question relay, the
// session file system, the bound session and the activity feed.
import { DestroyRef, InjectionToken, Provider, inject } from '@angular/core';
import { Observable, map, merge } from 'rxjs';
import { AppBus } from '../ground/app-bus.js';
import { CommandRunnerPort, ProcessTreePort, SessionFilesPort } from '../ports/hosts.port.js';
import { NativeLog } from '../ports/log.js';
import { RunQuestionsPort } from '../ports/questions.port.js';
import { BoundSessionService, type TerminalContext } from '../terminals/bound-session.js';
import { CommandRunner } from '../terminals/command-runner.js';
import {
  noRemoteSessions,
  PlacementResolver,
  TerminalActivityFeed,
  TerminalNavigation,
  type RemoteSessionLookup,
  type TerminalOpener,
} from '../terminals/panel-terminals.js';
import { SideMenuService } from '../ground/side-menu.js';
import { WINDOW_LAYOUT } from '../workspaces/window-layout.token.js';
import { WindowWorkspaces } from '../workspaces/workspace.providers.js';
import { DEFAULT_WORKSPACE_COLOR, WindowPlacements } from '../workspaces/window-placements.js';
import { newTabId } from '../workspaces/model/ids.js';
import { ProcessPrompts } from '../terminals/process-prompt-dialog.js';
import { SESSION_REGISTRY } from '../terminals/session-scopes.js';
import { SessionFileSystem, type PathAdapterLike } from '../terminals/session-files.js';
import { createPathAdapter } from '../shell-integration/path-adapters.js';
import type { ShellContext } from '../terminals/side-panel-session.js';

/** A terminal's shell context, revision and path adapter, from its context stack. */
export const TERMINAL_CONTEXTS = new InjectionToken<(terminalId: string) => TerminalContext | null>(
  'TerminalContexts',
  {
    providedIn: 'root',
    factory: () => {
      const registry = inject(SESSION_REGISTRY);
      return (terminalId) => {
        const model = registry.get(terminalId)?.model;
        if (!model) return null;
        return {
          shellContext: model.shellContext ?? null,
          contextRevision: model.contextRevision,
          isContextKnown: model.isContextKnown,
          pathAdapter: model.pathAdapter ?? null,
        };
      };
    },
  },
);
/** The path adapter of a shell context. */
export const PATH_ADAPTERS = new InjectionToken<(context: ShellContext) => PathAdapterLike>('PathAdapters', {
  providedIn: 'root',
  factory: () => createPathAdapter,
});
/** Terminals of paired machines; none until the remote machines panel provides them. */
export const REMOTE_SESSIONS = new InjectionToken<RemoteSessionLookup>('RemoteSessions', {
  providedIn: 'root',
  factory: noRemoteSessions,
});

/** Brings a terminal into view; none until the pane sessions across windows provide it. */
export const TERMINAL_OPENER = new InjectionToken<TerminalOpener | null>('TerminalOpener', {
  providedIn: 'root',
  factory: () => null,
});

export function provideSidePanelTerminals(): Provider[] {
  return [
    {
      provide: PlacementResolver,
      useFactory: () => {
        const layout = inject(WINDOW_LAYOUT);
        const workspaces = inject(WindowWorkspaces);
        const changes$ = merge(
          new Observable<void>((s) => layout.grids.onChange(() => s.next())),
          new Observable<void>((s) => layout.tabs.onChange(() => s.next())),
          workspaces.host.workspaceList,
        );
        const local = new WindowPlacements({
          grids: layout.grids,
          tabs: layout.tabs,
          records: () => workspaces.host.records,
          machineLabel: (h) => h,
          changes$,
        });
        return new PlacementResolver(local, inject(REMOTE_SESSIONS), DEFAULT_WORKSPACE_COLOR);
      },
    },
    {
      provide: TerminalNavigation,
      useFactory: () => {
        const layout = inject(WINDOW_LAYOUT);
        const workspaces = inject(WindowWorkspaces);
        const menu = inject(SideMenuService);
        const bus = inject(AppBus);
        const remote = inject(REMOTE_SESSIONS);
        return new TerminalNavigation({
          opener: inject(TERMINAL_OPENER),
          keepKeyboard: () => menu.keepKeyboardInPanel(),
          terminalOf: (id) => {
            const workspaceId = layout.grids.findWorkspaceIdentifierByTerminalId(id);
            if (workspaceId === undefined) return null;
            return {
              workspaceId,
              shellName: layout.grids.findShellNameByTerminalId(id) ?? null,
              host: layout.grids.findHostByTerminalId(id) ?? null,
            };
          },
          showWorkspace: (id) => {
            const record = workspaces.host.records.find((r) => r.id === id);
            if (record && !record.isActive) void workspaces.host.activateWorkspace(record);
          },
          createTab: (pane) => {
            bus.publish({ type: 'CreateTab', tabId: newTabId(), systemTitle: 'Shell', isActive: true, pane });
          },
          isRemote: (id) => remote.find(id) !== null,
        });
      },
    },
    {
      provide: CommandRunner,
      useFactory: () => {
        const port = inject(CommandRunnerPort);
        const questions = inject(RunQuestionsPort);
        const log = inject(NativeLog);
        const runner = new CommandRunner({
          execute: (o) => port.execute(o),
          answer: (id, a) => questions.answer(id, a),
          log: (m) => log.warn(m),
        });
        const offs = [
          questions.onQuestion((q) => void runner.relay(q)),
          questions.onClosed((id) => runner.withdraw(id)),
        ];
        inject(DestroyRef).onDestroy(() => offs.forEach((off) => void off.then((f) => f())));
        return runner;
      },
    },
    {
      provide: SessionFileSystem,
      useFactory: () => new SessionFileSystem({ files: inject(SessionFilesPort), adapterFor: inject(PATH_ADAPTERS) }),
    },
    {
      provide: BoundSessionService,
      useFactory: () => {
        const registry = inject(SESSION_REGISTRY);
        const prompts = inject(ProcessPrompts);
        const runner = inject(CommandRunner);
        const service = new BoundSessionService({
          registry,
          focusTerminal$: inject(AppBus)
            .on('FocusTerminal')
            .pipe(map((m) => String(m['terminalId'] ?? ''))),
          contextOf: inject(TERMINAL_CONTEXTS),
          runner,
          prompt: (text, closed) => prompts.ask(text, closed),
          files: inject(SessionFileSystem),
          processes: inject(ProcessTreePort),
        });
        inject(DestroyRef).onDestroy(() => service.dispose());
        return service;
      },
    },
    {
      provide: TerminalActivityFeed,
      useFactory: () => {
        const registry = inject(SESSION_REGISTRY);
        return new TerminalActivityFeed({
          facts$: registry.facts$,
          removed$: inject(AppBus)
            .on('TerminalRemoved')
            .pipe(map((m) => String(m.payload))),
          live: (id) => {
            const host = registry.get(id);
            return host ? { directory: host.state.directory, title: host.state.title } : null;
          },
          remote: inject(REMOTE_SESSIONS),
        });
      },
    },
  ];
}
