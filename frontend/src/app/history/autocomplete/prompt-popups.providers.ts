// The prompt pop-ups of each terminal scope: the pop-ups themselves, and their views over the
// terminal.
import { DestroyRef, Provider, inject } from '@angular/core';
import { KeybindService } from '../../actions/keybind.service.js';
import { ConfigService } from '../../config/config.service.js';
import { SessionHost } from '../../terminals/session-host.js';
import {
  HAS_HISTORY_PANEL,
  TERMINAL_ID,
  TERMINAL_OVERLAYS,
  TERMINAL_PANELS,
  TERMINAL_SCOPE_PROVIDERS,
  type TerminalOverlays,
} from '../../terminals/session-scopes.js';
import { SPEC_COMMANDS } from '../specs/spec-command.providers.js';
import { AUTOCOMPLETE_FAILURES, DROPDOWN_COORDINATOR, HISTORY_SCOPES, TerminalPopups } from './popups.providers.js';
import { TerminalAutocompleteView, TerminalComposerView, TerminalHistoryView } from './terminal-popups.view.js';

/** The pop-ups of each terminal scope and the window's services they share. */
export function providePromptPopups(): Provider[] {
  return [
    { provide: HAS_HISTORY_PANEL, useValue: true },
    {
      provide: TERMINAL_SCOPE_PROVIDERS,
      multi: true,
      useValue: [
        {
          provide: TerminalPopups,
          useFactory: () => {
            const session = inject(SessionHost);
            const terminalId = inject(TERMINAL_ID);
            const config = inject(ConfigService);
            const keys = inject(KeybindService);
            const popups = new TerminalPopups(session, terminalId, {
              coordinator: inject(DROPDOWN_COORDINATOR),
              scopes: inject(HISTORY_SCOPES),
              failures: inject(AUTOCOMPLETE_FAILURES),
              specSuggestor: inject(SPEC_COMMANDS).suggestor,
              config: () => {
                try {
                  return config.config;
                } catch {
                  return null;
                }
              },
              keybindingLabel: (a) => keys.keybindingLabel(a),
            });
            inject(DestroyRef).onDestroy(() => popups.dispose());
            return popups;
          },
        },
        { provide: TERMINAL_PANELS, useFactory: () => inject(TerminalPopups).panels },
        { provide: TERMINAL_OVERLAYS, useFactory: popupOverlays },
      ] satisfies Provider[],
    },
  ];
}

/** The pop-ups as the terminal's view shows them: their three views over the terminal. */
function popupOverlays(): TerminalOverlays {
  const popups = inject(TerminalPopups);
  return {
    components: [TerminalAutocompleteView, TerminalHistoryView, TerminalComposerView],
    attach: (element) => popups.attach(element),
    detach: () => popups.detach(),
  };
}
