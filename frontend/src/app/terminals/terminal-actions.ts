// The actions of one terminal's scope that go to its pop-up panels: autocomplete and the command
// history. A panel that does not exist handles nothing.
import { Subscription } from 'rxjs';
import type { ShellProfile } from '../ports/pty.port.js';
import type { SessionHost } from './session-host.js';

export interface AutocompletePanel {
  preload?(shellType: string): void;
  open(): boolean;
  /** Moves to the next suggestion; false when nothing was shown. */
  cycle(): boolean;
}

export interface HistoryPanel {
  open(): boolean;
  cycle(): boolean;
}

export interface TerminalPanels {
  autocomplete?: AutocompletePanel | null;
  history?: HistoryPanel | null;
}

export class TerminalActions {
  private readonly subscription = new Subscription();

  constructor(
    private readonly session: SessionHost,
    private readonly panels: TerminalPanels = {},
  ) {}

  start(profile: ShellProfile): void {
    if (profile.enable_shell_integration) this.panels.autocomplete?.preload?.(profile.shell_type);
    this.subscription.add(
      this.session.facts$.subscribe((f) => {
        if (f.type === 'commandHistoryRequested') this.panels.history?.open();
      }),
    );
  }

  /** Whether the action was handled here. */
  performAction(action: string): boolean {
    switch (action) {
      case 'trigger_autocomplete':
        return this.panels.autocomplete?.open() ?? false;
      case 'trigger_command_history':
        return this.panels.history?.open() ?? false;
      case 'cycle_tab':
        return (this.panels.autocomplete?.cycle() ?? false) || (this.panels.history?.cycle() ?? false);
      default:
        return false;
    }
  }

  dispose(): void {
    this.subscription.unsubscribe();
  }
}
