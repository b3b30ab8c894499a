// The search bridge between the terminals and the search panel: the results of every terminal,
// the match colours of the settings, a block to filter (which opens the search), and the requests
// the panel makes, published to the window's terminal router.
import { DestroyRef, Injectable, inject } from '@angular/core';
import { Observable, Subject, filter, map } from 'rxjs';
import { ActionDispatcher } from '../../actions/action-dispatch.js';
import { AppBus, BusMessage } from '../../ground/app-bus.js';
import { getAt } from '../../config/config-tree.js';
import { ConfigService } from '../../config/config.service.js';
import { SESSION_REGISTRY } from '../session-scopes.js';
import { RevealRequest, SearchRequest, SearchResult, searchDecorationOptions } from './scrollback-search.js';

declare module '../../ground/app-bus.js' {
  interface BusMessages {
    TerminalSearchRequested: BusMessage<'TerminalSearchRequested', SearchRequest> & { payload: SearchRequest };
    TerminalSearchRevealRequested: BusMessage<'TerminalSearchRevealRequested', RevealRequest> & {
      payload: RevealRequest;
    };
  }
}

/** The block the search panel is opened for. */
export interface FilteredBlock {
  terminalId: string;
  beginBufferLine: number;
  endBufferLine: number;
}

@Injectable({ providedIn: 'root' })
export class TerminalSearchBridge {
  private readonly registry = inject(SESSION_REGISTRY);
  private readonly bus = inject(AppBus);
  private readonly dispatcher = inject(ActionDispatcher);
  private readonly config = inject(ConfigService);
  private readonly blocks = new Subject<FilteredBlock>();

  readonly results$: Observable<SearchResult> = this.registry.facts$.pipe(
    filter((f) => f.fact.type === 'searchResult'),
    map((f) => {
      const { type: _type, ...result } = f.fact as unknown as SearchResult & { type: string };
      return result as SearchResult;
    }),
  );

  readonly colours$: Observable<Record<string, string> | undefined> = this.config.config$.pipe(
    map((c) => searchDecorationOptions((path) => getAt(c, path))),
  );

  /** The latest block asked to be filtered. */
  readonly filterBlock$: Observable<FilteredBlock> = this.blocks.asObservable();

  constructor() {
    const sub = this.registry.facts$.pipe(filter((f) => f.fact.type === 'filterBlockRequested')).subscribe((f) => {
      const range = (f.fact as { range?: { beginBufferLine?: unknown; endBufferLine?: unknown } }).range;
      if (typeof range?.beginBufferLine !== 'number' || typeof range.endBufferLine !== 'number') return;
      this.dispatcher.dispatchAction({ actionName: 'open_terminal_search', terminalId: f.terminalId });
      this.blocks.next({
        terminalId: f.terminalId,
        beginBufferLine: range.beginBufferLine,
        endBufferLine: range.endBufferLine,
      });
    });
    inject(DestroyRef).onDestroy(() => sub.unsubscribe());
  }

  requestSearch(request: SearchRequest): void {
    this.bus.publish({ type: 'TerminalSearchRequested', payload: request });
  }

  /** Clears the match decorations of every terminal. */
  requestSearchDecorationClear(): void {
    this.bus.publish({
      type: 'TerminalSearchRequested',
      payload: { query: '', caseSensitive: false, regularExpression: false },
    });
  }

  requestReveal(request: RevealRequest): void {
    this.bus.publish({ type: 'TerminalSearchRevealRequested', payload: request });
  }

  /** The terminal with the keyboard, if one has it. */
  focusedTerminal(): string | undefined {
    return this.registry.entries().find((e) => e.host.isFocused)?.terminalId;
  }
}
