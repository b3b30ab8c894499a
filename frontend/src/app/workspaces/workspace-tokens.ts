// The window's workspace services as the start-up creates them, by token, so that the start-up
// list does not load the views and dialogs behind them; `provideWorkspaces` binds them.
import { InjectionToken } from '@angular/core';
import type { TerminalPaneRouter } from '../terminals/terminal-pane-router.js';

/** The window's terminal router: focus, blur and visibility of the terminals from the bus. */
export const TERMINAL_ROUTER = new InjectionToken<TerminalPaneRouter>('TerminalRouter');
/** The pane actions, registered when this is created. */
export const PANE_ACTIONS = new InjectionToken<true>('PaneActions');
/** The window's workspace host, started on "DBInitialized". */
export const WINDOW_WORKSPACES = new InjectionToken<object>('WindowWorkspaces');
