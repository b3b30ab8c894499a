// The prompt pop-ups in the window: the dropdown coordinator on the window's key presses, the
// history scope store, the reporter of suggestor failures, and per terminal its autocomplete,
// history panel and composer (their actions reach them through the terminal router); their
// providers are in prompt-popups.providers.ts.
import { DestroyRef, InjectionToken, inject } from '@angular/core';
import { Subscription, merge } from 'rxjs';
import { AppBus } from '../../ground/app-bus.js';
import { KeybindService } from '../../actions/keybind.service.js';
import { getAt } from '../../config/config-tree.js';
import type { ShellType } from '../../ports/pty.port.js';
import { SessionHost } from '../../terminals/session-host.js';
import type { TerminalPanels } from '../../terminals/terminal-actions.js';
import { NOTIFICATION } from '../../ground/notification-record.js';
import { CommandRecorder } from '../command-recorder.js';
import type { SessionCommandLog } from '../session-command-log.js';
import { SPEC_COMMANDS } from '../specs/spec-command.providers.js';
import { providerTimeoutMs } from '../specs/spec-command.js';
import {
  HistoryCommandProvider,
  HistoryDirectoryProvider,
  HistoryPatternProvider,
} from '../suggest/history-suggestions.js';
import { FailureReporter, Suggestor, suggestorLimitMs } from './autocomplete-rules.js';
import { KeyValueStore, PromptTerminal, TerminalAutocomplete } from './autocomplete.js';
import { DROPDOWN_KEYS, DropdownCoordinator } from './dropdown-coordinator.js';
import { HistoryScopeStore, TerminalComposer, TerminalHistoryPanel } from './history-panel.js';
import type { Box, PlacementFrame } from './placement.js';

const realTimers = {
  setTimer: (fn: () => void, ms: number) => setTimeout(fn, ms),
  clearTimer: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

function windowStorage(): KeyValueStore {
  try {
    if (typeof localStorage !== 'undefined') return localStorage;
  } catch {
    // storage refused: the choice lives as long as the page
  }
  const kept = new Map<string, string>();
  return { getItem: (k) => kept.get(k) ?? null, setItem: (k, v) => void kept.set(k, v) };
}

export const DROPDOWN_COORDINATOR = new InjectionToken<DropdownCoordinator>('DropdownCoordinator', {
  providedIn: 'root',
  factory: () => {
    const coordinator = new DropdownCoordinator();
    // Ahead of the key bindings: a shown pop-up takes its keys before anything else.
    const keys = inject(KeybindService);
    keys.registerListener(
      'prompt-dropdown',
      DROPDOWN_KEYS,
      () => {},
      (event) => coordinator.keydown(event),
    );
    inject(DestroyRef).onDestroy(() => keys.unregisterListener('prompt-dropdown'));
    return coordinator;
  },
});

export const HISTORY_SCOPES = new InjectionToken<HistoryScopeStore>('HistoryScopes', {
  providedIn: 'root',
  factory: () => new HistoryScopeStore(windowStorage()),
});

/** The window's reporter of suggestor and provider failures. */
export const AUTOCOMPLETE_FAILURES = new InjectionToken<FailureReporter>('AutocompleteFailures', {
  providedIn: 'root',
  factory: () => {
    const bus = inject(AppBus);
    return new FailureReporter((n) => bus.publish({ type: NOTIFICATION, payload: { ...n, timestamp: Date.now() } }));
  },
});

/** Starts the failure reporter on the spec suggestor's provider failures. */
export function startAutocompleteFailures(): void {
  const reporter = inject(AUTOCOMPLETE_FAILURES);
  const sub = inject(SPEC_COMMANDS).issues$.subscribe((issue) => reporter.report(issue));
  inject(DestroyRef).onDestroy(() => sub.unsubscribe());
}

function coverLefts(doc: Document): number[] {
  const lefts: number[] = [];
  for (const el of Array.from(doc.querySelectorAll('app-side-menu aside.panel, [role="menu"]'))) {
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) lefts.push(r.left);
  }
  return lefts;
}

interface CursorWidget {
  cols: number;
  rows: number;
  element?: HTMLElement;
  buffer: { active: { cursorX: number; cursorY: number } };
  onCursorMove?(fn: () => void): { dispose(): void };
}

/** The terminal and its cursor in the window, from the widget's drawn screen. */
function frameOf(session: SessionHost): PlacementFrame | null {
  let widget: CursorWidget;
  try {
    widget = session.terminal as unknown as CursorWidget;
  } catch {
    return null;
  }
  const screen = widget.element?.querySelector('.xterm-screen') ?? widget.element;
  if (!screen) return null;
  const r = screen.getBoundingClientRect();
  if (r.width <= 0 || r.height <= 0) return null;
  const doc = screen.ownerDocument;
  const view = doc.defaultView;
  const window: Box = { left: 0, top: 0, right: view?.innerWidth ?? r.right, bottom: view?.innerHeight ?? r.bottom };
  return {
    window,
    terminal: { left: r.left, top: r.top },
    cellWidth: widget.cols > 0 ? r.width / widget.cols : undefined,
    cellHeight: widget.rows > 0 ? r.height / widget.rows : undefined,
    cursorColumn: widget.buffer.active.cursorX + 1,
    cursorRow: widget.buffer.active.cursorY + 1,
    coverLefts: coverLefts(doc),
  };
}

function logOf(session: SessionHost): SessionCommandLog | null {
  const recorder = session.model.historyRecorder;
  return recorder instanceof CommandRecorder ? recorder.log : null;
}

/** A history suggestor over the terminal's log, which opens after the terminal starts. */
function historySuggestor(id: string, session: SessionHost, make: (log: SessionCommandLog) => Suggestor): Suggestor {
  let made: { log: SessionCommandLog; suggestor: Suggestor } | null = null;
  const current = () => {
    const log = logOf(session);
    if (!log?.isOpen) return null;
    if (made?.log !== log) made = { log, suggestor: make(log) };
    return made.suggestor;
  };
  return {
    id,
    matches: (ctx) => current()?.matches(ctx) ?? false,
    suggest: (ctx) => current()?.suggest(ctx) ?? Promise.resolve([]),
  };
}

/** One terminal's pop-ups. */
export class TerminalPopups {
  readonly autocomplete: TerminalAutocomplete;
  readonly history: TerminalHistoryPanel;
  readonly composer: TerminalComposer;
  readonly cycleTabLabel: () => string;
  private readonly watch = new Subscription();
  private attached: (() => void) | null = null;
  private autocompleteElement: HTMLElement | null = null;
  private historyElement: HTMLElement | null = null;
  private composerElement: HTMLElement | null = null;

  constructor(
    private readonly session: SessionHost,
    private readonly terminalId: string,
    deps: {
      coordinator: DropdownCoordinator;
      scopes: HistoryScopeStore;
      failures: FailureReporter;
      specSuggestor: Suggestor & { warmUpForShellIntegration(shellType: ShellType): Promise<void> };
      config: () => unknown;
      keybindingLabel: (action: string) => string;
    },
  ) {
    this.warmUp = (t) => void deps.specSuggestor.warmUpForShellIntegration(t).catch(() => undefined);
    this.cycleTabLabel = () => deps.keybindingLabel('cycle_tab');
    const terminal: PromptTerminal = {
      terminalId: () => terminalId,
      hasFocus: () => session.isFocused,
      isCommandRunning: () => session.isCommandRunning,
      input: () => session.promptInput,
      cwd: () => session.model.state.directory,
      shellContext: () => session.model.shellContext ?? null,
      frame: () => frameOf(session),
      replaceInput: (text, cursor, run) => session.replaceInput(text, cursor, run),
      feedback: () => logOf(session),
    };
    const afterDraw = (fn: () => void) => requestAnimationFrame(() => fn());
    this.autocomplete = new TerminalAutocomplete({
      terminal,
      coordinator: deps.coordinator,
      storage: windowStorage(),
      limitMs: (id) => suggestorLimitMs(id, providerTimeoutMs(deps.config() as never)),
      failed: (f) => deps.failures.report(f),
      timers: realTimers,
      afterDraw,
      drawnHeight: () => this.heightOf(this.autocompleteElement),
    });
    this.autocomplete.registerSuggestor(
      historySuggestor('history-directory', session, (l) => new HistoryDirectoryProvider(l)),
    );
    this.autocomplete.registerSuggestor(
      historySuggestor('history-command-pattern', session, (l) => new HistoryPatternProvider(l)),
    );
    this.autocomplete.registerSuggestor(
      historySuggestor('history-command', session, (l) => new HistoryCommandProvider(l)),
    );
    this.autocomplete.registerSuggestor(deps.specSuggestor);
    this.history = new TerminalHistoryPanel({
      terminal,
      coordinator: deps.coordinator,
      scopes: deps.scopes,
      recentCommands: async (scope, cwd) => (await logOf(session)?.getRecentCommands(scope, cwd)) ?? [],
      markCommandSelected: (command, cwd) => logOf(session)?.markCommandSelected(command, cwd),
      autoExecute: () => getAt(deps.config(), ['terminal', 'history', 'auto_execute']) === true,
      timers: realTimers,
      afterDraw,
      drawnHeight: () => this.heightOf(this.historyElement),
    });
    this.composer = new TerminalComposer({
      terminal,
      coordinator: deps.coordinator,
      focusTerminal: () => session.focus(),
      isInside: (target) => !!this.composerElement && target instanceof Node && this.composerElement.contains(target),
    });
    this.watch.add(
      session.facts$.subscribe((fact) => {
        if (fact.type === 'composerRequested') {
          const f = fact as { seedText: string; cursorIndex: number };
          this.composer.open(f.seedText, f.cursorIndex);
        }
      }),
    );
    this.watch.add(merge(session.state$).subscribe(() => this.stateChanged()));
  }

  private readonly warmUp: (shellType: ShellType) => void;

  /** What the terminal's actions see of the pop-ups. */
  get panels(): TerminalPanels {
    return {
      autocomplete: {
        preload: (shellType) => this.warmUp(shellType as ShellType),
        open: () => {
          if (!this.session.isFocused) return false;
          void this.autocomplete.triggerAutocomplete();
          return true;
        },
        cycle: () => this.autocomplete.cycleTab(),
      },
      history: {
        open: () => {
          if (!this.session.isFocused) return false;
          void this.history.triggerCommandHistory();
          return true;
        },
        cycle: () => this.history.cycleTab(),
      },
    };
  }

  /** The terminal view's element: its key presses and the widget's cursor moves drive the pop-ups. */
  attach(element: HTMLElement): void {
    this.attached?.();
    const onKey = (event: KeyboardEvent) => this.autocomplete.observeKey(event);
    element.addEventListener('keydown', onKey, { capture: true });
    const doc = element.ownerDocument;
    const onPointer = (event: PointerEvent) => this.composer.pointerDown(event.target);
    doc.addEventListener('pointerdown', onPointer, { capture: true });
    let cursor: { dispose(): void } | undefined;
    try {
      cursor = (this.session.terminal as unknown as CursorWidget).onCursorMove?.(() => this.stateChanged());
    } catch {
      cursor = undefined;
    }
    this.autocomplete.setHostElement(element);
    this.attached = () => {
      element.removeEventListener('keydown', onKey, { capture: true });
      doc.removeEventListener('pointerdown', onPointer, { capture: true });
      cursor?.dispose();
      this.autocomplete.setHostElement(null);
    };
  }

  detach(): void {
    this.attached?.();
    this.attached = null;
    this.autocomplete.hide();
    this.history.hide();
    this.composer.hide();
  }

  /** The drawn panels, for their real heights and the composer's outside presses. */
  setPanelElement(which: 'autocomplete' | 'history' | 'composer', element: HTMLElement | null): void {
    if (which === 'autocomplete') this.autocompleteElement = element;
    else if (which === 'history') this.historyElement = element;
    else this.composerElement = element;
  }

  dispose(): void {
    this.detach();
    this.watch.unsubscribe();
    this.autocomplete.dispose();
    this.history.dispose();
    this.composer.dispose();
  }

  private stateChanged(): void {
    this.autocomplete.stateChanged();
    this.history.stateChanged();
  }

  private heightOf(element: HTMLElement | null): number | null {
    const h = element?.getBoundingClientRect().height;
    return h && h > 0 ? h : null;
  }

  get id(): string {
    return this.terminalId;
  }
}
