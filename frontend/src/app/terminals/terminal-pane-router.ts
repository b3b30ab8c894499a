// The window's terminal router: keyboard focus and visibility of the terminal views follow the
// pane trees' messages, search requests go to the named terminal (or to all), and the pop-up
// panels' actions to the focused terminal's terminal actions.
import type { RevealRequest, SearchRequest } from './output/scrollback-search.js';

/** The actions the router hands to the focused terminal. */
export const ROUTED_TERMINAL_ACTIONS = ['trigger_autocomplete', 'trigger_command_history', 'cycle_tab'] as const;

/** What the router drives of a terminal's session host. */
export interface RoutedTerminal {
  focus(): void;
  blur(): void;
  setVisible(visible: boolean): void;
  readonly isFocused?: boolean;
  search?(request: SearchRequest): Promise<void>;
  reveal?(request: RevealRequest): void;
}

export interface TerminalPaneRouterDeps {
  /** Every terminal of the window with a session host, by id. */
  terminals(): Iterable<[string, RoutedTerminal]>;
  /** A side panel keeps the keyboard, so no terminal takes it. */
  panelKeepsKeyboard(): boolean;
  /** The terminal actions of a terminal's scope. */
  actionsOf?(terminalId: string): { performAction(action: string): boolean } | undefined;
}

export type PaneRouterMessage =
  | { type: 'FocusTerminal'; terminalId: string }
  | { type: 'BlurTerminal'; terminalId: string }
  | { type: 'VisibleTerminalsChanged'; terminalIds?: readonly string[] }
  | { type: 'TerminalSearchRequested'; payload: SearchRequest }
  | { type: 'TerminalSearchRevealRequested'; payload: RevealRequest };

export class TerminalPaneRouter {
  constructor(private readonly deps: TerminalPaneRouterDeps) {}

  deliver(message: PaneRouterMessage): void {
    switch (message.type) {
      case 'FocusTerminal':
        if (this.deps.panelKeepsKeyboard()) return;
        for (const [id, t] of this.deps.terminals()) if (id !== message.terminalId) t.blur();
        for (const [id, t] of this.deps.terminals()) if (id === message.terminalId) t.focus();
        return;
      case 'BlurTerminal':
        for (const [id, t] of this.deps.terminals()) if (id === message.terminalId) t.blur();
        return;
      case 'VisibleTerminalsChanged': {
        const shown = message.terminalIds === undefined ? undefined : new Set(message.terminalIds);
        for (const [id, t] of this.deps.terminals()) t.setVisible(shown === undefined || shown.has(id));
        return;
      }
      case 'TerminalSearchRequested': {
        const named = message.payload.terminalId;
        for (const [id, t] of this.deps.terminals()) {
          if (named === undefined || id === named) void t.search?.(message.payload).catch(() => undefined);
        }
        return;
      }
      case 'TerminalSearchRevealRequested':
        for (const [id, t] of this.deps.terminals()) if (id === message.payload.terminalId) t.reveal?.(message.payload);
        return;
    }
  }

  /** The focused terminal, or none. */
  focusedTerminal(): string | undefined {
    for (const [id, t] of this.deps.terminals()) if (t.isFocused) return id;
    return undefined;
  }

  /** Hands a pop-up panel's action to the named or else the focused terminal; false when none took it. */
  performTerminalAction(action: string, terminalId?: string): boolean {
    const id = terminalId ?? this.focusedTerminal();
    return id !== undefined && (this.deps.actionsOf?.(id)?.performAction(action) ?? false);
  }
}
