// When the key bindings stay quiet: while a dialog or a menu is open, and while the terminal with
// the keyboard runs a full-screen program.
import { Injector, Provider, inject } from '@angular/core';
import { KeySuppressionState } from '../actions/actions.providers.js';
import { SESSION_ACTION_TARGETS } from '../terminals/session-action-targets.js';
import { ContextMenuService } from '../ground/context-menu.js';
import { DialogService } from '../ground/dialog.js';

export function provideKeySuppression(): Provider {
  return {
    provide: KeySuppressionState,
    useFactory: () => {
      // Asked at each key press; the dialogs, menus and sessions are looked up then, so that the
      // key bindings create none of them.
      const injector = inject(Injector);
      const state = new KeySuppressionState();
      state.overlayOpen = () => injector.get(DialogService).hasOpen() || injector.get(ContextMenuService).isOpen();
      state.focusedTerminalFullScreen = () => injector.get(SESSION_ACTION_TARGETS).focusedRunsFullScreen();
      return state;
    },
  };
}
