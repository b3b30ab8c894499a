// Per-terminal scopes: a child injector for each open terminal holding its session host, its
// terminal actions and the per-terminal services other modules add, registered in the window's
// session registry while it lives.
import { Injectable, InjectionToken, Injector, Provider, Type, inject } from '@angular/core';
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { Terminal } from '@xterm/xterm';
import { AppBus, BusMessage } from '../ground/app-bus.js';
import { ConfigService } from '../config/config.service.js';
import type { ConfigTree } from '../config/config-tree.js';
import { ProcessTreePort } from '../ports/hosts.port.js';
import { OtherZelto, PtyPort, ShellProfile } from '../ports/pty.port.js';
import { PendingSnapshots } from './pending-snapshots.js';
import { browserAddons } from './browser-addons.js';
import type { RendererDeps, RendererFitAddon } from './renderer.js';
import { HandlerFactory, HandlerSlot, SessionHost, SessionHostDeps, SessionWidget } from './session-host.js';
import type { TerminalBackend } from './session-model.js';
import { SessionRegistry } from './session-registry.js';
import { TerminalActions, TerminalPanels } from './terminal-actions.js';
import { NotificationTarget, TerminalNotifications } from './terminal-notifications.js';
import type { HistoryRecorder } from './history-recorder.js';

declare module '../ground/app-bus.js' {
  interface BusMessages {
    TerminalRemoved: BusMessage<'TerminalRemoved', string> & { payload: string };
  }
}

export const SESSION_REGISTRY = new InjectionToken<SessionRegistry>('SessionRegistry', {
  providedIn: 'root',
  factory: () => new SessionRegistry(),
});

export const PENDING_SNAPSHOTS = new InjectionToken<PendingSnapshots>('PendingSnapshots', {
  providedIn: 'root',
  factory: () => new PendingSnapshots(),
});

/** Providers every terminal scope gets besides its own; modules add theirs (multi). */
export const TERMINAL_SCOPE_PROVIDERS = new InjectionToken<Provider[]>('TerminalScopeProviders');

/** The handlers of the session host's slots; modules add theirs (multi). */
export const SESSION_HANDLERS = new InjectionToken<{
  slot: HandlerSlot;
  create: (host: SessionHost) => ReturnType<HandlerFactory>;
}>('SessionHandlers');

/** The pop-up panels of a terminal, once their module provides them in the scope. */
export const TERMINAL_PANELS = new InjectionToken<TerminalPanels>('TerminalPanels');

/** The command history each terminal is given; the history provides it to the window. */
export interface TerminalHistory {
  createRecorder(): HistoryRecorder;
  /** A terminal opened (the end-to-end tests' hook follows it). */
  followTerminal(terminalId: string, session: SessionHost): void;
}
export const TERMINAL_HISTORY = new InjectionToken<TerminalHistory>('TerminalHistory');

/** Where the window shows a terminal; the workspaces provide it. */
export interface TerminalPlaces {
  workspaceOf(terminalId: string): string | undefined;
  tabOf(terminalId: string): string | undefined;
}
export const TERMINAL_PLACES = new InjectionToken<TerminalPlaces>('TerminalPlaces');

/** Whether the window's terminals have a command history panel (ArrowUp at the prompt opens it). */
/** Views a role lays over each terminal (the prompt pop-ups), given in its scope. */
export interface TerminalOverlays {
  readonly components: readonly Type<unknown>[];
  /** The terminal's view is on screen. */
  attach(element: HTMLElement): void;
  detach(): void;
}
export const TERMINAL_OVERLAYS = new InjectionToken<TerminalOverlays>('TerminalOverlays');

export const HAS_HISTORY_PANEL = new InjectionToken<boolean>('HasHistoryPanel');

export const TERMINAL_ID = new InjectionToken<string>('TerminalId');
export const TERMINAL_BACKEND = new InjectionToken<TerminalBackend>('TerminalBackend');

export type OpenHow =
  | { kind: 'spawn'; profile: ShellProfile }
  | { kind: 'showRunning'; profile: ShellProfile; token: string | null }
  | { kind: 'shownElsewhere'; profile: ShellProfile; by: OtherZelto };

export interface ScopeEntry {
  terminalId: string;
  pane: HTMLElement;
  backend: TerminalBackend;
  injector: Injector;
  session: SessionHost;
  actions: TerminalActions;
}

const browserRenderer: RendererDeps<SessionWidget> = {
  createWidget: (options) => new Terminal(options) as unknown as SessionWidget,
  createFit: () => new FitAddon() as unknown as RendererFitAddon,
  createSearch: () => new SearchAddon() as unknown as { activate(terminal: never): void; dispose(): void },
  createUnicode11: () => new Unicode11Addon() as unknown as { activate(terminal: never): void; dispose(): void },
  ...browserAddons,
};

@Injectable({ providedIn: 'root' })
export class SessionScopes {
  private readonly injector = inject(Injector);
  private readonly registry = inject(SESSION_REGISTRY);
  private readonly pending = inject(PENDING_SNAPSHOTS);
  private readonly bus = inject(AppBus);
  private readonly config = inject(ConfigService);
  private readonly pty = inject(PtyPort);
  private readonly processes = inject(ProcessTreePort);
  private readonly history = inject(TERMINAL_HISTORY);
  private readonly extra = (inject(TERMINAL_SCOPE_PROVIDERS, { optional: true }) ?? []) as unknown as Provider[][];
  private readonly notifications = new WeakMap<SessionHost, TerminalNotifications>();
  private readonly terminalActions = new Map<string, TerminalActions>();
  private readonly handlers = inject(SESSION_HANDLERS, { optional: true }) as unknown as
    { slot: HandlerSlot; create: (host: SessionHost) => ReturnType<HandlerFactory> }[] | null;

  open(terminalId: string, pane: HTMLElement, backend: TerminalBackend, how: OpenHow): ScopeEntry {
    const profile = how.profile;
    const handlers = this.handlers ?? [];
    const deps: SessionHostDeps = {
      pty: this.pty,
      processes: this.processes,
      config$: this.config.config$,
      currentConfig: () => this.currentConfig(),
      renderer: browserRenderer,
      handlers: (slot, host) => handlers.find((h) => h.slot === slot)?.create(host) ?? null,
      // the local history holds this machine's shells and those of paired machines alike
      history: () => this.history.createRecorder(),
    };
    const session = new SessionHost(deps, backend);
    const injector = Injector.create({
      name: `terminal ${terminalId}`,
      parent: this.injector,
      providers: [
        { provide: TERMINAL_ID, useValue: terminalId },
        { provide: TERMINAL_BACKEND, useValue: backend },
        { provide: SessionHost, useValue: session },
        {
          provide: TerminalActions,
          useFactory: () => new TerminalActions(session, inject(TERMINAL_PANELS, { optional: true }) ?? {}),
        },
        ...this.extra.flat(),
      ],
    });
    const actions = injector.get(TerminalActions);
    this.terminalActions.set(terminalId, actions);
    this.notifications.set(
      session,
      new TerminalNotifications({
        facts$: session.facts$,
        terminalId: () => session.terminalId,
        target: (id) => this.notificationTarget(id),
        config: () => this.currentConfig(),
        publish: (message) => this.bus.publish(message),
      }),
    );
    session.initialize(terminalId, profile);
    this.history.followTerminal(terminalId, session);
    this.registry.register(terminalId, profile, session);
    actions.start(profile);
    if (how.kind === 'spawn') {
      const snapshot = this.pending.take(terminalId);
      if (snapshot) session.restore(snapshot);
    } else if (how.kind === 'showRunning') {
      session.showRunning(how.token);
    }
    if (how.kind === 'shownElsewhere') session.startShownElsewhere(how.by);
    else session.start();
    return { terminalId, pane, backend, injector, session, actions };
  }

  /** The terminal actions of a terminal's scope, while it is open. */
  actionsOf(terminalId: string): TerminalActions | undefined {
    return this.terminalActions.get(terminalId);
  }

  close(terminalId: string, entry: ScopeEntry, endsShell: boolean): void {
    entry.actions.dispose();
    if (this.terminalActions.get(terminalId) === entry.actions) this.terminalActions.delete(terminalId);
    this.notifications.get(entry.session)?.dispose();
    this.notifications.delete(entry.session);
    if (this.registry.get(terminalId) === entry.session) this.registry.unregister(terminalId);
    if (endsShell) this.bus.publish({ type: 'TerminalRemoved', payload: terminalId });
    entry.session.close(endsShell);
    (entry.injector as Injector & { destroy?: () => void }).destroy?.();
  }

  /** The workspace and tab showing a terminal, when the window's layout knows them. */
  private notificationTarget(terminalId: string): NotificationTarget | undefined {
    const places = this.injector.get(TERMINAL_PLACES, null);
    const workspaceId = places?.workspaceOf(terminalId);
    const tabId = places?.tabOf(terminalId);
    return workspaceId && tabId ? { workspaceId, tabId } : undefined;
  }

  private currentConfig(): ConfigTree | null {
    try {
      return this.config.config;
    } catch {
      return null;
    }
  }
}
