// The autocomplete of one terminal: follows the input at the prompt, asks the suggestors, keeps the
// latest list and filter mode, places and shows the panel, takes its keys and writes a pick back
// into the shell's input line.
import { BehaviorSubject, Observable } from 'rxjs';
import type { ShellContext } from '../../shell-integration/shell-context.js';
import {
  apply as highlight,
  collapse,
  recordPick,
  type HistoryFeedback,
  type QueryContext,
  type Suggestion,
} from '../suggest/history-suggestions.js';
import {
  FILTER_MODE_KEY,
  FilterMode,
  STATE_DEBOUNCE_MS,
  Suggestor,
  SuggestorTimers,
  applySuggestion,
  filterByMode,
  inputSignature,
  isArrowKey,
  isTypingKey,
  matchingSuggestors,
  moveSelection,
  nextFilterMode,
  parseFilterMode,
  queryContext,
  rank,
  runSuggestors,
} from './autocomplete-rules.js';
import type { DropdownClaimant, DropdownCoordinator } from './dropdown-coordinator.js';
import {
  Box,
  PanelPlace,
  PlacementFrame,
  Placement,
  characterWidth,
  metaText,
  placePanel,
  suggestionItemWidth,
  withHeight,
} from './placement.js';

export interface AutocompleteViewState {
  visible: boolean;
  x: number;
  y: number;
  width: number;
  placement: Placement;
  selectedIndex: number | null;
  suggestions: Suggestion[];
}

export const HIDDEN_AUTOCOMPLETE: AutocompleteViewState = {
  visible: false,
  x: 0,
  y: 0,
  width: 280,
  placement: 'below',
  selectedIndex: null,
  suggestions: [],
};

/** The terminal as the pop-ups see it. */
export interface PromptTerminal {
  terminalId(): string;
  hasFocus(): boolean;
  isCommandRunning(): boolean;
  /** The input at the prompt; null when no prompt is tracked. */
  input(): { text: string; cursorIndex: number; maxCursorIndex: number } | null;
  cwd(): string;
  shellContext(): ShellContext | null;
  /** Where the terminal and its cursor are now; null while it is not drawn. */
  frame(): PlacementFrame | null;
  replaceInput(text: string, cursorIndex: number, autoExecute: boolean): void;
  /** Where picks are counted; null while the history is not open. */
  feedback(): HistoryFeedback | null;
}

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface AutocompleteDeps {
  terminal: PromptTerminal;
  coordinator: DropdownCoordinator;
  storage: KeyValueStore;
  limitMs(suggestorId: string): number;
  /** A suggestor failed (not a time-out); the reporter throttles. */
  failed(failure: { suggestorId: string; message: string; input: string; terminalId: string }): void;
  timers: SuggestorTimers;
  /** Runs after the panel was drawn (to place it with its real height). */
  afterDraw(fn: () => void): void;
  /** The drawn panel's height, when it is drawn. */
  drawnHeight(): number | null;
}

export class TerminalAutocomplete implements DropdownClaimant {
  private readonly state = new BehaviorSubject<AutocompleteViewState>(HIDDEN_AUTOCOMPLETE);
  private readonly mode: BehaviorSubject<FilterMode>;
  readonly viewState$: Observable<AutocompleteViewState> = this.state.asObservable();
  readonly filterMode$: Observable<FilterMode>;
  private readonly suggestors: Suggestor[] = [];
  private readonly inFlight = new Set<string>();
  private request = 0;
  private latest: Suggestion[] = [];
  private latestContext: QueryContext | null = null;
  private signature: string | null = null;
  private manualSignature: string | null = null;
  private suppressedUntilTyping = false;
  private suppressNextRefresh = false;
  private debounce: unknown = null;
  private hostElement: HTMLElement | null = null;

  constructor(private readonly deps: AutocompleteDeps) {
    this.mode = new BehaviorSubject(parseFilterMode(deps.storage.getItem(FILTER_MODE_KEY)));
    this.filterMode$ = this.mode.asObservable();
  }

  get view(): AutocompleteViewState {
    return this.state.value;
  }

  get filterMode(): FilterMode {
    return this.mode.value;
  }

  registerSuggestor(suggestor: Suggestor): void {
    this.suggestors.push(suggestor);
  }

  setHostElement(element: HTMLElement | null): void {
    this.hostElement = element;
  }

  get element(): HTMLElement | null {
    return this.hostElement;
  }

  /** The terminal's state changed: reacts 80 ms after the last change. */
  stateChanged(): void {
    if (this.debounce !== null) this.deps.timers.clearTimer(this.debounce);
    this.debounce = this.deps.timers.setTimer(() => {
      this.debounce = null;
      void this.react();
    }, STATE_DEBOUNCE_MS);
  }

  /** Reacts to the terminal's state now (what the debounce runs). */
  async react(): Promise<void> {
    const signature = this.currentSignature();
    if (this.manualSignature !== null && this.manualSignature !== signature) this.manualSignature = null;
    if (signature === this.signature) {
      if (this.view.visible && (!this.deps.terminal.hasFocus() || this.deps.terminal.isCommandRunning())) this.hide();
      return;
    }
    this.setSelectedIndex(null);
    this.signature = signature;
    if (this.suppressedUntilTyping) {
      this.hide();
      return;
    }
    if (signature !== null && signature === this.manualSignature) return;
    // typing into an open history panel narrows that panel; the list stays away meanwhile
    const other = this.deps.coordinator.claimant;
    if (other && other !== this) return;
    await this.refresh(false);
  }

  /** A manual request (the action): shows suggestions also at a blank prompt. */
  async triggerAutocomplete(): Promise<boolean> {
    if (!this.deps.terminal.hasFocus()) return false;
    this.suppressedUntilTyping = false;
    this.suppressNextRefresh = false;
    this.manualSignature = this.currentSignature();
    this.signature = this.manualSignature;
    await this.refresh(true);
    return this.view.visible;
  }

  /** Switches the filter mode while shown; false when hidden. */
  cycleTab(): boolean {
    if (!this.view.visible) return false;
    const next = nextFilterMode(this.mode.value);
    this.deps.storage.setItem(FILTER_MODE_KEY, next);
    this.mode.next(next);
    const ctx = this.latestContext;
    const shown = ctx ? highlight(filterByMode(this.latest, next), ctx) : [];
    this.state.next({ ...this.view, suggestions: shown, selectedIndex: null });
    return true;
  }

  /** A key press in the terminal while the panel is hidden: arrows keep it hidden until typing. */
  observeKey(event: KeyboardEvent): void {
    if (this.view.visible || event.type !== 'keydown' || !this.deps.terminal.hasFocus()) return;
    if (isArrowKey(event.key)) this.suppressedUntilTyping = true;
    else if (isTypingKey(event)) this.suppressedUntilTyping = false;
  }

  dispatchKeydown(event: KeyboardEvent): boolean {
    if (!this.deps.terminal.hasFocus()) return false;
    if (!this.view.visible) {
      this.observeKey(event);
      return false;
    }
    const { suggestions, selectedIndex } = this.view;
    switch (event.key) {
      case 'ArrowDown':
      case 'ArrowUp':
        if (event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return false;
        this.setSelectedIndex(
          moveSelection(selectedIndex, suggestions.length, event.key === 'ArrowDown' ? 'down' : 'up'),
        );
        return true;
      case 'Enter': {
        const picked = selectedIndex === null ? undefined : suggestions[selectedIndex];
        if (!picked) {
          this.hide();
          return false;
        }
        this.pick(picked);
        return true;
      }
      case 'Escape':
        this.hide();
        return true;
      default:
        return false;
    }
  }

  setSelectedIndex(index: number | null): void {
    if (index === this.view.selectedIndex) return;
    this.state.next({ ...this.view, selectedIndex: index });
  }

  hide(): void {
    this.request++;
    this.deps.coordinator.release(this);
    if (this.view.visible) this.state.next({ ...this.view, visible: false, selectedIndex: null });
  }

  /** Writes a suggestion into the input line and hides the panel. */
  pick(s: Suggestion): void {
    const ctx = this.latestContext;
    const input = this.deps.terminal.input();
    const text = input?.text ?? ctx?.inputText ?? '';
    const next = applySuggestion(text, s);
    const feedback = this.deps.terminal.feedback();
    if (feedback && ctx) {
      try {
        recordPick(s, ctx, feedback);
      } catch {
        // counting a pick never stops it
      }
    }
    if (s.completionBehavior !== 'continue') this.suppressNextRefresh = true;
    this.hide();
    this.deps.terminal.replaceInput(next.text, next.cursorIndex, false);
  }

  dispose(): void {
    if (this.debounce !== null) this.deps.timers.clearTimer(this.debounce);
    this.hide();
    this.state.complete();
    this.mode.complete();
  }

  private currentSignature(): string | null {
    const input = this.deps.terminal.input();
    return input ? inputSignature(input.text, input.cursorIndex, input.maxCursorIndex) : null;
  }

  private async refresh(manual: boolean): Promise<void> {
    const { terminal } = this.deps;
    if (!terminal.hasFocus() || terminal.isCommandRunning()) return this.hide();
    if (this.suppressNextRefresh) {
      this.suppressNextRefresh = false;
      return this.hide();
    }
    const input = terminal.input();
    const shellContext = terminal.shellContext();
    if (!input || !shellContext) return this.hide();
    const ctx = queryContext(
      {
        inputText: input.text,
        cursorIndex: input.cursorIndex,
        cwd: terminal.cwd(),
        shellContext,
        terminalId: terminal.terminalId(),
      },
      manual,
    );
    if (!ctx) return this.hide();
    const failed = (suggestorId: string, message: string) =>
      this.deps.failed({ suggestorId, message, input: ctx.beforeCursor, terminalId: ctx.terminalId });
    const active = matchingSuggestors(this.suggestors, ctx, failed);
    if (active.length === 0) return this.hide();
    const request = ++this.request;
    const results = await runSuggestors(active, ctx, {
      inFlight: this.inFlight,
      limitMs: (id) => this.deps.limitMs(id),
      failed,
      timers: this.deps.timers,
    });
    if (request !== this.request) return;
    const ranked = collapse(rank(results, ctx.inputText), ctx.mode === 'command' ? (ctx.query ?? '') : '');
    this.latest = ranked;
    this.latestContext = ctx;
    const shown = highlight(filterByMode(ranked, this.mode.value), ctx);
    if (shown.length === 0) return this.hide();
    const frame = terminal.frame();
    if (!frame) return this.hide();
    const place = placeSuggestions(frame, shown);
    this.deps.coordinator.claim(this);
    this.state.next({ visible: true, ...place, selectedIndex: null, suggestions: shown });
    this.deps.afterDraw(() => {
      const height = this.deps.drawnHeight();
      if (request !== this.request || height === null || !this.view.visible) return;
      const again = withHeight(place, height, frame.window);
      if (again.y !== this.view.y) this.state.next({ ...this.view, y: again.y });
    });
  }
}

export function placeSuggestions(frame: PlacementFrame, shown: readonly Suggestion[]): PanelPlace {
  const charWidth = characterWidth(frame.cellWidth);
  return placePanel(
    frame,
    shown.map((s) => suggestionItemWidth(s.label.length, metaText(s.source, s.score).length, charWidth)),
  );
}

export type { Box };
