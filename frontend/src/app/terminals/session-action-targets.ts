// The terminal actions' view of the window's terminals, over the session registry: every
// registered session host is a target, the focused terminal is the one whose widget has the
// keyboard or, while none has, the one that had it last.
//
// Until the window's pane trees are followed, the workspace on screen and the active tab hold every
// registered terminal; once they are, those come from the trees and the focused pane of the active
// tab stands in while no widget has the keyboard.
import { InjectionToken, inject, DestroyRef } from '@angular/core';
import { Subscription } from 'rxjs';
import type { SessionHost } from './session-host.js';
import type { SessionRegistry } from './session-registry.js';
import { SESSION_REGISTRY } from './session-scopes.js';
import type { ActionSession, ActionTargetSource } from '../actions/terminal-action-handlers.js';

/** A session host as the terminal actions drive it. */
export function actionSession(host: SessionHost): ActionSession {
  return {
    get runtimeStatus() {
      return host.runtime.status;
    },
    get hasSelection() {
      return host.hasSelection;
    },
    copy: () => host.copy(),
    cut: () => host.cut(),
    paste: (text) => host.paste(text),
    clearBuffer: () => host.clearBuffer(),
    writeRaw: (text) => host.writeRaw(text),
    runEditorAction: (operation) => host.runEditorAction(operation),
    terminateForegroundJob: () => host.terminateForegroundJob(),
  };
}

/** What the targets read of the window's pane trees. */
export interface PaneTargets {
  terminalIdsInActiveWorkspace(): string[];
  isPaneInActiveTab(terminalId: string): boolean;
  getFocusedTerminalId(): string | undefined;
}

export class SessionActionTargets implements ActionTargetSource {
  private lastFocused: string | undefined;
  private panes: PaneTargets | undefined;
  private readonly subscription = new Subscription();

  constructor(private readonly registry: SessionRegistry) {
    this.subscription.add(
      registry.facts$.subscribe(({ terminalId, fact }) => {
        if (fact.type === 'focusChanged' && fact.focused) this.lastFocused = terminalId;
      }),
    );
    this.subscription.add(
      registry.changes$.subscribe(() => {
        if (this.lastFocused !== undefined && !registry.has(this.lastFocused)) this.lastFocused = undefined;
      }),
    );
  }

  followPanes(panes: PaneTargets): void {
    this.panes = panes;
  }

  windowTerminals(): readonly string[] {
    return this.registry.entries().map((e) => e.terminalId);
  }

  workspaceTerminals(): readonly string[] {
    return this.panes
      ? this.panes.terminalIdsInActiveWorkspace().filter((id) => this.registry.has(id))
      : this.windowTerminals();
  }

  /** The terminal with the keyboard, else the last one that had it, else a window's only terminal. */
  focusedTerminal(): string | undefined {
    const entries = this.registry.entries();
    const withKeyboard = entries.find((e) => e.host.isFocused);
    if (withKeyboard) return withKeyboard.terminalId;
    const pane = this.panes?.getFocusedTerminalId();
    if (pane !== undefined) return pane;
    if (this.lastFocused !== undefined) return this.lastFocused;
    return entries.length === 1 ? entries[0]!.terminalId : undefined;
  }

  inActiveTab(terminalId: string): boolean {
    return this.registry.has(terminalId) && (this.panes?.isPaneInActiveTab(terminalId) ?? true);
  }

  session(terminalId: string): ActionSession | undefined {
    const host = this.registry.get(terminalId);
    return host ? actionSession(host) : undefined;
  }

  title(terminalId: string): string {
    return this.registry.get(terminalId)?.state.title || terminalId;
  }

  /** Whether the terminal with the keyboard runs a full-screen program (keys then go to it). */
  focusedRunsFullScreen(): boolean {
    return this.registry.entries().some((e) => e.host.isFocused && e.host.isInFullScreenMode);
  }

  dispose(): void {
    this.subscription.unsubscribe();
  }
}

export const SESSION_ACTION_TARGETS = new InjectionToken<SessionActionTargets>('SessionActionTargets', {
  providedIn: 'root',
  factory: () => {
    const targets = new SessionActionTargets(inject(SESSION_REGISTRY));
    inject(DestroyRef).onDestroy(() => targets.dispose());
    return targets;
  },
});
