// The command history pop-up of one terminal and the composer for commands of several lines: both
// open at the prompt, hold the window's dropdown claim while shown and write their result through
// the terminal's input line.
import { BehaviorSubject, Observable } from 'rxjs';
import type { RecentCommand } from '../session-command-log.js';
import { inputSignature } from './autocomplete-rules.js';
import type { KeyValueStore, PromptTerminal } from './autocomplete.js';
import type { DropdownClaimant, DropdownCoordinator } from './dropdown-coordinator.js';
import {
  HISTORY_SCOPE_KEY,
  HistoryEntry,
  HistoryScope,
  composedText,
  entriesOf,
  filterEntries,
  moveHistorySelection,
  nextScope,
  parseScope,
} from './history-panel-rules.js';
import { Placement, characterWidth, historyItemWidth, placeComposer, placePanel, withHeight } from './placement.js';

export const HISTORY_DEBOUNCE_MS = 80;

/** The window's one history scope, kept in local storage. */
export class HistoryScopeStore {
  private readonly value: BehaviorSubject<HistoryScope>;
  readonly scope$: Observable<HistoryScope>;

  constructor(private readonly storage: KeyValueStore) {
    this.value = new BehaviorSubject(parseScope(storage.getItem(HISTORY_SCOPE_KEY)));
    this.scope$ = this.value.asObservable();
  }

  get scope(): HistoryScope {
    return this.value.value;
  }

  set(scope: HistoryScope): void {
    this.storage.setItem(HISTORY_SCOPE_KEY, scope);
    if (scope !== this.value.value) this.value.next(scope);
  }

  cycle(): HistoryScope {
    const next = nextScope(this.value.value);
    this.set(next);
    return next;
  }
}

export interface HistoryViewState {
  visible: boolean;
  x: number;
  y: number;
  width: number;
  placement: Placement;
  selectedIndex: number | null;
  entries: HistoryEntry[];
  scope: HistoryScope;
}

export interface HistoryPanelDeps {
  terminal: PromptTerminal;
  coordinator: DropdownCoordinator;
  scopes: HistoryScopeStore;
  recentCommands(scope: HistoryScope, cwd: string): Promise<RecentCommand[]>;
  /** Counts a pick of the command in the directory. */
  markCommandSelected(command: string, cwd: string): void;
  autoExecute(): boolean;
  timers: { setTimer(fn: () => void, ms: number): unknown; clearTimer(handle: unknown): void };
  afterDraw(fn: () => void): void;
  drawnHeight(): number | null;
}

export class TerminalHistoryPanel implements DropdownClaimant {
  private readonly state: BehaviorSubject<HistoryViewState>;
  readonly viewState$: Observable<HistoryViewState>;
  private request = 0;
  private fetched: HistoryEntry[] = [];
  private signature: string | null = null;
  private debounce: unknown = null;
  private readonly scopeWatch;

  constructor(private readonly deps: HistoryPanelDeps) {
    this.state = new BehaviorSubject<HistoryViewState>({
      visible: false,
      x: 0,
      y: 0,
      width: 280,
      placement: 'below',
      selectedIndex: null,
      entries: [],
      scope: deps.scopes.scope,
    });
    this.viewState$ = this.state.asObservable();
    this.scopeWatch = deps.scopes.scope$.subscribe((scope) => {
      if (scope === this.view.scope) return;
      if (!this.view.visible) this.state.next({ ...this.view, scope });
      else void this.show(scope);
    });
  }

  get view(): HistoryViewState {
    return this.state.value;
  }

  async triggerCommandHistory(): Promise<boolean> {
    if (!this.deps.terminal.hasFocus()) return false;
    await this.show(this.deps.scopes.scope);
    return this.view.visible;
  }

  /** The next scope while shown; false when hidden. */
  cycleTab(): boolean {
    if (!this.view.visible) return false;
    this.deps.scopes.cycle();
    return true;
  }

  stateChanged(): void {
    if (!this.view.visible) return;
    if (this.debounce !== null) this.deps.timers.clearTimer(this.debounce);
    this.debounce = this.deps.timers.setTimer(() => {
      this.debounce = null;
      this.react();
    }, HISTORY_DEBOUNCE_MS);
  }

  react(): void {
    if (!this.view.visible) return;
    const { terminal } = this.deps;
    if (!terminal.hasFocus() || terminal.isCommandRunning()) {
      this.hide();
      return;
    }
    const signature = this.currentSignature();
    if (signature === this.signature) return;
    this.signature = signature;
    const entries = filterEntries(this.fetched, terminal.input()?.text ?? '');
    this.state.next({ ...this.view, entries, selectedIndex: entries.length > 0 ? 0 : null });
  }

  dispatchKeydown(event: KeyboardEvent): boolean {
    if (!this.view.visible || !this.deps.terminal.hasFocus()) return false;
    if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return false;
    switch (event.key) {
      case 'ArrowUp':
      case 'ArrowDown':
        this.setSelectedIndex(moveHistorySelection(this.view.selectedIndex, this.view.entries.length, event.key));
        return true;
      case 'Enter': {
        const i = this.view.selectedIndex;
        if (i === null || !this.view.entries[i]) return false;
        this.selectEntry(i);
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
    if (index !== this.view.selectedIndex) this.state.next({ ...this.view, selectedIndex: index });
  }

  /** Picks an entry: counted in the directory, put on the input line (run when so configured). */
  selectEntry(index: number): void {
    const entry = this.view.entries[index];
    if (!entry) return;
    const { terminal } = this.deps;
    const cwd = terminal.cwd();
    if (cwd) {
      try {
        this.deps.markCommandSelected(entry.command, cwd);
      } catch {
        // counting a pick never stops it
      }
    }
    this.hide();
    terminal.replaceInput(entry.command, entry.command.length, this.deps.autoExecute());
  }

  hide(): void {
    this.request++;
    this.deps.coordinator.release(this);
    if (this.view.visible) this.state.next({ ...this.view, visible: false, selectedIndex: null });
  }

  dispose(): void {
    if (this.debounce !== null) this.deps.timers.clearTimer(this.debounce);
    this.scopeWatch.unsubscribe();
    this.hide();
    this.state.complete();
  }

  private currentSignature(): string | null {
    const input = this.deps.terminal.input();
    return input ? inputSignature(input.text, input.cursorIndex, input.maxCursorIndex) : null;
  }

  private async show(scope: HistoryScope): Promise<void> {
    const request = ++this.request;
    const { terminal } = this.deps;
    let rows: RecentCommand[] = [];
    try {
      rows = await this.deps.recentCommands(scope, terminal.cwd());
    } catch {
      rows = [];
    }
    if (request !== this.request) return;
    this.fetched = entriesOf(rows);
    this.signature = this.currentSignature();
    const entries = filterEntries(this.fetched, terminal.input()?.text ?? '');
    const frame = terminal.frame();
    if (!frame) return;
    const charWidth = characterWidth(frame.cellWidth);
    const place = placePanel(
      frame,
      entries.map((e) => historyItemWidth(e.command.length, charWidth)),
    );
    this.deps.coordinator.claim(this);
    this.state.next({ visible: true, ...place, entries, scope, selectedIndex: entries.length > 0 ? 0 : null });
    this.deps.afterDraw(() => {
      const height = this.deps.drawnHeight();
      if (request !== this.request || height === null || !this.view.visible) return;
      const again = withHeight(place, height, frame.window);
      if (again.y !== this.view.y) this.state.next({ ...this.view, y: again.y });
    });
  }
}

export interface ComposerViewState {
  visible: boolean;
  x: number;
  y: number;
  width: number;
  placement: Placement;
  seedText: string;
  seedCursorIndex: number;
}

export interface ComposerDeps {
  terminal: PromptTerminal;
  coordinator: DropdownCoordinator;
  focusTerminal(): void;
  /** Whether the press happened inside the composer's panel. */
  isInside(target: EventTarget | null): boolean;
}

export class TerminalComposer implements DropdownClaimant {
  private readonly state = new BehaviorSubject<ComposerViewState>({
    visible: false,
    x: 0,
    y: 0,
    width: 320,
    placement: 'below',
    seedText: '',
    seedCursorIndex: 0,
  });
  readonly viewState$: Observable<ComposerViewState> = this.state.asObservable();

  constructor(private readonly deps: ComposerDeps) {}

  get view(): ComposerViewState {
    return this.state.value;
  }

  /** The fact "composerRequested"; nothing while a command runs. */
  open(seedText: string, cursorIndex: number): boolean {
    if (this.deps.terminal.isCommandRunning()) return false;
    const frame = this.deps.terminal.frame();
    if (!frame) return false;
    const text = seedText.replace(/\r\n/g, '\n');
    const place = placeComposer(frame);
    this.deps.coordinator.claim(this);
    this.state.next({
      visible: true,
      ...place,
      seedText: text,
      seedCursorIndex: Math.min(Math.max(0, cursorIndex), text.length),
    });
    return true;
  }

  /** Puts the text (without trailing white space) on the input line; run unless insert-only. */
  submit(text: string, insertOnly: boolean): void {
    const command = composedText(text);
    this.hide();
    this.deps.terminal.replaceInput(command, command.length, !insertOnly);
  }

  /** Keys of the window while shown; those of the editor are the editor's own (see editorKeydown). */
  dispatchKeydown(event: KeyboardEvent): boolean {
    if (!this.view.visible) return false;
    if (this.deps.isInside(event.target)) return false;
    if (event.key === 'Escape') {
      this.hide();
      return true;
    }
    return false;
  }

  /** A key in the editor: Escape closes, Enter submits (with Ctrl or Meta only inserts), Shift+Enter is a line break. */
  editorKeydown(event: KeyboardEvent, text: string): boolean {
    if (event.key === 'Escape') {
      this.hide();
      this.deps.focusTerminal();
      return true;
    }
    if (event.key === 'Enter' && !event.shiftKey) {
      this.submit(text, event.ctrlKey || event.metaKey);
      this.deps.focusTerminal();
      return true;
    }
    return false;
  }

  /** A pointer press of the window: outside the panel it closes it. */
  pointerDown(target: EventTarget | null): void {
    if (this.view.visible && !this.deps.isInside(target)) this.hide();
  }

  hide(): void {
    this.deps.coordinator.release(this);
    if (this.view.visible) this.state.next({ ...this.view, visible: false });
  }

  dispose(): void {
    this.hide();
    this.state.complete();
  }
}
