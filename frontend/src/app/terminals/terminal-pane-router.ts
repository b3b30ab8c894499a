// The pane part of the window's terminal router: keyboard focus and visibility of the terminal
// views follow the pane trees' messages.

/** What the router drives of a terminal's session host. */
export interface RoutedTerminal {
  focus(): void;
  blur(): void;
  setVisible(visible: boolean): void;
}

export interface TerminalPaneRouterDeps {
  /** Every terminal of the window with a session host, by id. */
  terminals(): Iterable<[string, RoutedTerminal]>;
  /** A side panel keeps the keyboard, so no terminal takes it. */
  panelKeepsKeyboard(): boolean;
}

export type PaneRouterMessage =
  | { type: 'FocusTerminal'; terminalId: string }
  | { type: 'BlurTerminal'; terminalId: string }
  | { type: 'VisibleTerminalsChanged'; terminalIds?: readonly string[] };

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
    }
  }
}
