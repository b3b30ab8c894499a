// The window's terminal search, on the terminals' search bridge. The terminal searched is the one
// with the keyboard, else the focused pane of the active tab (the keyboard is in the panel then).
import { Injectable, inject } from '@angular/core';
import { TerminalSearchBridge } from '../../terminals/output/search-bridge.js';
import { WINDOW_LAYOUT } from '../../workspaces/window-layout.token.js';
import { TerminalSearchService } from './terminal-search.js';

@Injectable({ providedIn: 'root' })
export class WindowTerminalSearch extends TerminalSearchService {
  constructor() {
    const bridge = inject(TerminalSearchBridge);
    const layout = inject(WINDOW_LAYOUT);
    super({
      port: {
        results$: bridge.results$,
        filterBlock$: bridge.filterBlock$,
        focusedTerminal: () => bridge.focusedTerminal() ?? layout.grids.getFocusedTerminalId(),
        requestSearch: (r) => bridge.requestSearch(r),
        requestSearchDecorationClear: () => bridge.requestSearchDecorationClear(),
        requestReveal: (r) => bridge.requestReveal(r),
      },
    });
  }
}
