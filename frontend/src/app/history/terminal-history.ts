// The window's command history as each terminal gets it.
import { inject } from '@angular/core';
import type { TerminalHistory } from '../terminals/session-scopes.js';
import { CommandHistoryService } from './command-history.service.js';
import { followTerminalInTestHook } from './history-test-hook.js';

export function terminalHistory(): TerminalHistory {
  const history = inject(CommandHistoryService);
  return {
    createRecorder: () => history.createRecorder(),
    followTerminal: (terminalId, session) => {
      if (typeof window !== 'undefined') followTerminalInTestHook(window as never, terminalId, session);
    },
  };
}
