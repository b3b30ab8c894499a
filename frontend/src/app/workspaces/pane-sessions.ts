// The terminals behind the panes of this window: for each pane that names a terminal, whether a
// new shell is spawned, a shell the host already runs is shown, or a shell another window shows is
// followed; and the pane is opened again when its shell turns out to run already, to be gone, or
// to be handed back. The terminal's view is made once per open session and kept in the pane's dock.
import type { Observable, Subscription } from 'rxjs';
import { isHostErrorCode } from '../ports/host-error.js';
import type { HostInfo, SessionInfo } from '../ports/hosts.port.js';
import type { OtherZelto, ShellProfile, TerminalExit } from '../ports/pty.port.js';
import { runningSessionProfile } from '../shell-integration/running-profile.js';
import type { SessionFact } from '../terminals/session-host.js';
import type { Runtime } from '../terminals/session-runtime.js';
import type { OpenHow } from '../terminals/session-scopes.js';
import { WaitingPanes, type WaitingState } from '../terminals/waiting-panes.js';
import type { ReportOptions } from '../ground/error-report.js';
import type { LeafData } from './model/pane-tree.js';

/** One open session of a terminal, as the scopes hand it out. */
export interface PaneScope {
  readonly session: {
    readonly runtime: Runtime;
    readonly facts$: Observable<SessionFact>;
    readonly model: { readonly sessionToken: string | null };
  };
}

/** The terminal's view, made in its scope. */
export interface PaneView {
  readonly element: HTMLElement;
  destroy(): void;
}

/** The waiting pane of a paired machine's terminal, made once per wait. */
export interface WaitingView extends PaneView {
  update(state: WaitingState): void;
}

/** A paired machine's shell: the machine and its system. */
export interface RemoteBackend {
  host: string;
  os: string;
}

export interface PaneSessionDeps<S extends PaneScope = PaneScope> {
  /** Opens the terminal's scope; `remote` for a paired machine's shell. */
  open(terminalId: string, how: OpenHow, remote?: RemoteBackend): Promise<S> | S;
  /** Closes the scope; `endsShell` ends the shell too (the scope then says "TerminalRemoved"). */
  close(terminalId: string, scope: S, endsShell: boolean): void;
  createView(scope: S): PaneView;
  /** The configured profile of that name, else the default one. */
  profile(shellName: string | undefined): Promise<ShellProfile>;
  /** The running shell found at start, given once. */
  claim(terminalId: string): SessionInfo | undefined;
  /** The session of the terminal, read now: on this machine, or on `host`. */
  session(terminalId: string, host?: string): Promise<SessionInfo>;
  /** Opens (or reuses) the connection to a paired machine. */
  connect(host: string): Promise<HostInfo>;
  waitingView(terminalId: string, host: string): WaitingView;
  /** "TerminalRemoved" for a pane whose session was closed before, without ending its shell. */
  removed(terminalId: string): void;
  report(error: unknown, options: ReportOptions): void;
}

interface Pane<S> {
  terminalId: string;
  leaf: LeafData;
  scope?: S;
  how?: OpenHow;
  view?: PaneView;
  dock?: HTMLElement;
  watch?: Subscription;
  /** Rises with every open; an answer for an older one is dropped. */
  generation: number;
  gone: boolean;
  /** Gone by `destroy`: a session that opens after that ends its shell. */
  endsShell?: boolean;
  /** A paired machine's shell, once the machine answered. */
  remote?: RemoteBackend;
}

const SOURCE = 'PaneSessionManager';

/** How to show a shell that runs: shown here when forced, attached nowhere or shown in this window. */
export function showHow(info: SessionInfo, force: boolean, profile: ShellProfile): OpenHow {
  const shown = runningSessionProfile(profile, null, info.profile);
  const running = { ...shown.profile, enable_shell_integration: shown.integration };
  const attached = info.attached;
  if (force || attached.to === 'nowhere' || (attached.to === 'thisClient' && info.shownInThisWindow === true)) {
    return { kind: 'showRunning', profile: running, token: shown.token };
  }
  const by: OtherZelto = attached.to === 'otherClient' ? attached.by : {};
  return { kind: 'shownElsewhere', profile: running, by };
}

export class PaneSessions<S extends PaneScope = PaneScope> {
  private readonly panes = new Map<string, Pane<S>>();
  private readonly takeOver = new Set<string>();
  private readonly waitViews = new Map<string, WaitingView>();
  /** The waiting panes of paired machines' terminals (retries, labels). */
  readonly waiting: WaitingPanes;

  constructor(private readonly deps: PaneSessionDeps<S>) {
    this.waiting = new WaitingPanes(
      { connect: (host) => deps.connect(host), session: (host, id) => deps.session(id, host) },
      (id, state) => this.waitingChanged(id, state),
    );
  }

  has(terminalId: string): boolean {
    return this.panes.has(terminalId);
  }

  scopeOf(terminalId: string): S | undefined {
    return this.panes.get(terminalId)?.scope;
  }

  viewOf(terminalId: string): PaneView | undefined {
    return this.panes.get(terminalId)?.view;
  }

  /** Opens the pane's terminal unless it has a session already. */
  ensureSession(leaf: LeafData): void {
    const id = leaf.terminalId;
    if (!id || this.panes.has(id)) return;
    const pane: Pane<S> = { terminalId: id, leaf: { ...leaf }, generation: 0, gone: false };
    this.panes.set(id, pane);
    // A pane of a paired machine waits for that machine; nothing is spawned here in its place.
    if (leaf.host !== undefined) this.waitFor(pane);
    else void this.firstOpen(pane);
  }

  /** The view of the terminal in the pane's dock; a later dock gets the same view. */
  mount(terminalId: string, dock: HTMLElement): void {
    const pane = this.panes.get(terminalId);
    if (!pane) return;
    pane.dock = dock;
    const waiting = this.waitViews.get(terminalId);
    if (waiting) {
      if (waiting.element.parentElement !== dock) dock.appendChild(waiting.element);
      return;
    }
    if (pane.scope && !pane.view) pane.view = this.deps.createView(pane.scope);
    if (pane.view && pane.view.element.parentElement !== dock) dock.appendChild(pane.view.element);
  }

  takeOverWhenOpened(terminalId: string): void {
    this.takeOver.add(terminalId);
  }

  /** Ends the pane's shell; an id no longer here is ignored. */
  destroy(terminalId: string): void {
    this.takeOver.delete(terminalId);
    const pane = this.panes.get(terminalId);
    if (!pane) return;
    this.waiting.stop(terminalId);
    this.panes.delete(terminalId);
    pane.gone = true;
    pane.endsShell = true;
    const hadScope = pane.scope !== undefined;
    this.closeScope(pane, true);
    if (!hadScope && pane.leaf.host !== undefined) this.deps.removed(terminalId);
  }

  /** "Take over" (forced) and a shell handed back: shown here again while another window has it. */
  takeBack(terminalId: string, force: boolean): void {
    const pane = this.panes.get(terminalId);
    if (pane?.scope?.session.runtime.status === 'takenOver') void this.reopenShowingRunning(pane, force);
  }

  /** Closes every session without ending its shell (the window goes away). */
  dispose(): void {
    for (const pane of this.panes.values()) {
      pane.gone = true;
      this.waiting.stop(pane.terminalId);
      this.closeScope(pane, false);
    }
    this.panes.clear();
  }

  // ---- inside

  private async firstOpen(pane: Pane<S>): Promise<void> {
    const found = this.deps.claim(pane.terminalId);
    const profile = await this.configured(pane);
    if (pane.gone) return;
    if (found && !found.ended) {
      const force = this.takeOver.delete(pane.terminalId);
      const how = showHow(found, force, profile);
      await this.openAs(pane, how);
      // the list read at start may be stale: ask again whether the other window still has it
      if (how.kind === 'shownElsewhere') await this.reopenShowingRunning(pane, false);
    } else {
      await this.openAs(pane, { kind: 'spawn', profile });
    }
  }

  private async configured(pane: Pane<S>): Promise<ShellProfile> {
    const profile = { ...(await this.deps.profile(pane.leaf.shellName)) };
    if (pane.leaf.workingDir) profile.working_dir = pane.leaf.workingDir;
    return profile;
  }

  private async reopenShowingRunning(pane: Pane<S>, force: boolean): Promise<void> {
    const scope = pane.scope;
    let info: SessionInfo;
    try {
      info = await this.deps.session(pane.terminalId, pane.leaf.host);
    } catch (e) {
      if (pane.gone || pane.scope !== scope) return;
      if (isHostErrorCode(e, 'sessionNotFound')) return this.shellGone(pane);
      if (
        pane.leaf.host !== undefined &&
        (isHostErrorCode(e, 'notConnected') || isHostErrorCode(e, 'connectionLost'))
      ) {
        if (force) this.takeOver.add(pane.terminalId);
        return this.waitAgain(pane);
      }
      const session = scope?.session as { runtime: Runtime; failStart?(error: unknown): void } | undefined;
      if (session?.runtime.status === 'starting' && session.failStart) session.failStart(e);
      else
        this.deps.report(e, {
          source: SOURCE,
          notify: true,
          context: { operation: 'reopenShowingRunning', terminalId: pane.terminalId },
        });
      return;
    }
    if (pane.gone || pane.scope !== scope) return;
    if (info.ended) return this.shellGone(pane);
    const profile = await this.configured(pane);
    // checked again right before the open: a second reopen that read meanwhile opens nothing
    if (pane.gone || pane.scope !== scope) return;
    await this.openAs(pane, showHow(info, force, profile));
  }

  // ---- paired machines

  private waitFor(pane: Pane<S>): void {
    const host = pane.leaf.host!;
    this.waiting.wait({ terminalId: pane.terminalId, host }, (info, os) => void this.openFound(pane, info, os));
  }

  private async openFound(pane: Pane<S>, info: SessionInfo, os: string): Promise<void> {
    if (pane.gone) return;
    const force = this.takeOver.delete(pane.terminalId);
    pane.remote = { host: pane.leaf.host!, os };
    const profile = await this.configured(pane);
    if (!pane.gone && !this.waiting.isWaiting(pane.terminalId)) await this.openAs(pane, showHow(info, force, profile));
  }

  // The session closes without ending the shell, and the pane waits for its machine again.
  private waitAgain(pane: Pane<S>): void {
    pane.generation++;
    this.closeScope(pane, false);
    this.waitFor(pane);
  }

  private shellGone(pane: Pane<S>): Promise<void> | void {
    if (pane.leaf.host === undefined) return this.respawn(pane);
    pane.generation++;
    this.closeScope(pane, false);
    this.waiting.showGone({ terminalId: pane.terminalId, host: pane.leaf.host });
  }

  private waitingChanged(terminalId: string, state: WaitingState | null): void {
    if (state === null) {
      this.waitViews.get(terminalId)?.destroy();
      this.waitViews.delete(terminalId);
      return;
    }
    const pane = this.panes.get(terminalId);
    if (!pane || pane.leaf.host === undefined) return;
    let view = this.waitViews.get(terminalId);
    if (!view) {
      view = this.deps.waitingView(terminalId, pane.leaf.host);
      this.waitViews.set(terminalId, view);
    }
    view.update(state);
    if (pane.dock && view.element.parentElement !== pane.dock) pane.dock.appendChild(view.element);
  }

  // A shell gone on this machine: a new one under the same terminal id.
  private async respawn(pane: Pane<S>): Promise<void> {
    const profile = await this.configured(pane);
    if (!pane.gone) await this.openAs(pane, { kind: 'spawn', profile });
  }

  private async openAs(pane: Pane<S>, how: OpenHow): Promise<void> {
    const generation = ++pane.generation;
    this.closeScope(pane, false);
    const scope = await this.deps.open(pane.terminalId, how, pane.remote);
    if (pane.gone || generation !== pane.generation) {
      this.deps.close(pane.terminalId, scope, pane.gone && pane.endsShell === true);
      return;
    }
    pane.scope = scope;
    pane.how = how;
    pane.watch = scope.session.facts$.subscribe((fact) => this.factOf(pane, scope, fact));
    if (pane.dock) this.mount(pane.terminalId, pane.dock);
  }

  private factOf(pane: Pane<S>, scope: S, fact: SessionFact): void {
    if (pane.scope !== scope) return;
    switch (fact.type) {
      case 'shellAlreadyRuns':
        if (scope.session.runtime.status === 'starting') {
          void this.reopenShowingRunning(pane, this.takeOver.delete(pane.terminalId));
        }
        return;
      case 'shellGone':
        void this.shellGone(pane);
        return;
      case 'exited':
        if (pane.leaf.host !== undefined && (fact as { exit?: TerminalExit }).exit?.kind === 'connectionLost')
          this.waitAgain(pane);
        return;
      case 'handedBack':
        this.takeBack(pane.terminalId, false);
        return;
    }
  }

  private closeScope(pane: Pane<S>, endsShell: boolean): void {
    pane.watch?.unsubscribe();
    pane.watch = undefined;
    // the view lets go of its session host when it goes
    pane.view?.destroy();
    pane.view = undefined;
    const scope = pane.scope;
    pane.scope = undefined;
    if (scope) this.deps.close(pane.terminalId, scope, endsShell);
  }
}
