// The window's side-panel terminal services: the command runner with its question relay, the
// session file system, the bound session and the activity feed.
import { DestroyRef, InjectionToken, Provider, inject } from '@angular/core';
import { map } from 'rxjs';
import { AppBus } from '../actions/app-bus.js';
import { CommandRunnerPort, ProcessTreePort, SessionFilesPort } from '../ports/hosts.port.js';
import { NativeLog } from '../ports/log.js';
import { RunQuestionsPort } from '../ports/questions.port.js';
import { BoundSessionService, type TerminalContext } from './bound-session.js';
import { CommandRunner } from './command-runner.js';
import { noRemoteSessions, TerminalActivityFeed, type RemoteSessionLookup } from './panel-terminals.js';
import { ProcessPrompts } from './process-prompt-dialog.js';
import { SESSION_REGISTRY } from './session-scopes.js';
import { SessionFileSystem, type PathAdapterLike } from './session-files.js';
import type { ShellContext } from './side-panel-session.js';

/** A terminal's shell context, revision and path adapter, from its context stack. */
export const TERMINAL_CONTEXTS = new InjectionToken<(terminalId: string) => TerminalContext | null>('TerminalContexts');
/** The path adapter of a shell context. */
export const PATH_ADAPTERS = new InjectionToken<(context: ShellContext) => PathAdapterLike>('PathAdapters');
/** Terminals of paired machines; none until the remote machines panel provides them. */
export const REMOTE_SESSIONS = new InjectionToken<RemoteSessionLookup>('RemoteSessions', {
  providedIn: 'root',
  factory: noRemoteSessions,
});

export function provideSidePanelTerminals(): Provider[] {
  return [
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
        const offs = [questions.onQuestion((q) => void runner.relay(q)), questions.onClosed((id) => runner.withdraw(id))];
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
          focusTerminal$: inject(AppBus).on('FocusTerminal').pipe(map((m) => String(m['terminalId'] ?? ''))),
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
          removed$: inject(AppBus).on('TerminalRemoved').pipe(map((m) => String(m.payload))),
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
