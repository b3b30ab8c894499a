// The session host of one terminal pane: it owns the pane's renderer, PTY client and session model
// with the handlers that read the shell's output, starts the shell (spawn, attach to a running one,
// or follow one shown elsewhere), knows the terminal's runtime, draws a saved snapshot before a new
// shell starts and captures one for the next start, and publishes what happens as facts.
// No Angular here: everything it needs is handed in.
import {
  BehaviorSubject,
  Observable,
  Subject,
  Subscription,
  combineLatest,
  distinctUntilChanged,
  map,
  merge,
} from 'rxjs';
import type { ConfigTree } from '../config/config-tree.js';
import { getAt } from '../config/config-tree.js';
import { HostError, toHostError } from '../ports/host-error.js';
import type { ProcessTreeSnapshot } from '../ports/hosts.port.js';
import type { OtherZelto, PtyPort, ShellProfile, ShellType, TerminalExit } from '../ports/pty.port.js';
import { spawnProfile } from '../shell-integration/running-profile.js';
import { newSessionToken } from '../shell-integration/session-token.js';
import { SHELL_INTEGRATION_VERSION } from '../shell-integration/shell-support.js';
import { errorText } from '../ports/log.js';
import { reportException, reportWarning } from '../ground/error-report.js';
import { takeEarlyKeys } from '../ground/early-keys.js';
import { PtyClient, Disposable } from './pty-client.js';
import { TrackedWidget, keepForeignKeysOut, trackMouse, trackSelection } from './trackers.js';
import { insertionText } from './file-drop.js';
import { ReadAlongConnector, ReadAlongRenderer, ReadAlongTerminal } from './read-along-connector.js';
import {
  Renderer,
  RendererDeps,
  RendererHandler,
  RendererOptions,
  RendererWidget,
  rendererOptionsFromConfig,
} from './renderer.js';
import { ResizeThrottle, ResizeThrottleDeps, browserResizeDeps } from './resize-throttle.js';
import { Runtime, RuntimeEvent, isEnding, isRetryable, nextRuntime } from './session-runtime.js';
import { CommandRecord, ModelFact, SessionModel, SessionModelState, TerminalBackend } from './session-model.js';
import type { HistoryRecorder } from './history-recorder.js';
import { MarkerRegistry, OscParserWidget, registerShellMessageHandler } from '../shell-integration/osc-handler.js';
import type { PromptMarkerRegistry } from '../shell-integration/marker-registry.js';
import { RestoreSchedule, TerminalSnapshot, captureSnapshot, drawSnapshot, scheduleRestore } from './snapshot.js';
import type { SnapshotBuffer } from './snapshot.js';
import { TerminalConnector } from './terminal-connector.js';
import { EarlyInput } from './early-input.js';
import { copiedText, withoutPasteMarks } from '../shell-integration/paste-text.js';
import { BlockBuffer, CommandMenuEntry, findMarkerLineByCommandId } from './output/command-blocks.js';
import type { RevealRequest, SearchRequest } from './output/scrollback-search.js';
import { TerminalState, TerminalStateStore } from './terminal-state.js';

export const HANDSHAKE_WAIT_MS = 10_000;
export const RESIZE_DELAY_MS = 100;

export type HostFact =
  | { type: 'outputReceived' }
  | { type: 'outputDegraded'; reason: 'chunksLost' | 'ackFailed'; detail: string }
  | { type: 'exited'; exit: TerminalExit }
  | { type: 'handedBack' }
  | { type: 'shellAlreadyRuns' }
  | { type: 'shellGone' }
  | { type: 'integrationMissing'; shellType: ShellType }
  | { type: 'focusChanged'; focused: boolean }
  | { type: 'inputRefused'; keptBytes: number };

export type SessionFact = HostFact | ModelFact;

export type SessionState = TerminalState & SessionModelState;

export type Display = 'attached' | 'detached';

/**
 * The handlers registered on every terminal, in this order; each comes from the module that builds
 * it. A slot nobody fills registers nothing.
 */
export const OUTPUT_HANDLER_SLOTS = [
  'title',
  'notificationAndProgress',
  'fullScreen',
  'focus',
  'selection',
  'search',
  'cursor',
  'scroll',
  'link',
  'agentResumeLink',
] as const;
export const COMMAND_LINE_SLOTS = ['markers', 'commandLineBuffer', 'inputWriter', 'clipboard', 'input'] as const;
export const INTEGRATION_SLOTS = ['promptDecorations'] as const;
// Every terminal has an input-line editor: without integration it knows no prompt, but pasted lines
// still go to the composer and the composer's text still replaces the input.
export const EDITOR_SLOTS = ['commandLineEditor'] as const;
export const ATTACH_SLOTS = ['mouse', 'padding'] as const;
export type HandlerSlot =
  | (typeof OUTPUT_HANDLER_SLOTS)[number]
  | (typeof COMMAND_LINE_SLOTS)[number]
  | (typeof INTEGRATION_SLOTS)[number]
  | (typeof EDITOR_SLOTS)[number]
  | (typeof ATTACH_SLOTS)[number];

/** What the command-line editor's handler offers the session host (the `commandLineEditor` slot). */
export interface CommandLineEditor {
  /** Runs an editor operation, such as "goToStartOfLine"; false when there was no prompt to act on. */
  runEditorAction(action: string): boolean;
  /** The selected text, deleted from the input line where it lies there. */
  cut(): string;
  /** Replaces the input line with the text, the cursor at the index; `autoExecute` runs it. */
  replaceInput?(text: string, cursorIndex: number, autoExecute: boolean): void;
  /** Takes pasted text at the prompt; false when it is to be pasted as it is. */
  pasteText?(text: string): boolean;
  /** The tracked input line: its text, the cursor in it and the highest cursor seen; null at no prompt. */
  promptInput?(): PromptInput | null;
}

export interface PromptInput {
  text: string;
  cursorIndex: number;
  maxCursorIndex: number;
}

function isCommandLineEditor(handler: unknown): handler is CommandLineEditor {
  const h = handler as Partial<CommandLineEditor>;
  return typeof h.runEditorAction === 'function' && typeof h.cut === 'function';
}

/** Makes a slot's handler for a session, or nothing. */
export type HandlerFactory = (
  slot: HandlerSlot,
  host: SessionHost,
) => (RendererHandler<SessionWidget> & Partial<Disposable>) | null;

/** The widget as the session host drives it (xterm's Terminal). */
export interface SessionWidget extends RendererWidget {
  readonly buffer: {
    readonly active: SnapshotBuffer & {
      readonly viewportY?: number;
      readonly baseY?: number;
      readonly cursorY?: number;
      readonly type?: 'normal' | 'alternate';
    };
  };
  reset(): void;
  clear(): void;
  scrollToBottom(): void;
  paste?(data: string): void;
  getSelection?(): string;
  hasSelection?(): boolean;
  clearSelection?(): void;
  registerMarker?(offset?: number): { line: number; dispose(): void } | undefined;
  registerDecoration?(options: {
    marker: { line: number; dispose(): void };
    width?: number;
    layer?: 'top' | 'bottom';
  }): { onRender(fn: (element: HTMLElement) => void): unknown; dispose(): void } | undefined;
  onCursorMove?(fn: () => void): Disposable;
  onScroll?(fn: (position: number) => void): Disposable;
  onSelectionChange?(fn: () => void): Disposable;
}

export interface SessionTimers {
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export interface SessionHostDeps {
  pty: PtyPort;
  processes: {
    getProcessTreeByTerminalId(terminalId: string): Promise<ProcessTreeSnapshot>;
    terminateProcess(terminalId: string, processId: number): Promise<void>;
    terminateForegroundJob(terminalId: string): Promise<void>;
  };
  config$: Observable<ConfigTree>;
  /** The configuration now, when one was loaded. */
  currentConfig(): ConfigTree | null;
  renderer: RendererDeps<SessionWidget>;
  handlers?: HandlerFactory;
  document?: Pick<Document, 'createElement'>;
  timers?: SessionTimers;
  restoreSchedule?: RestoreSchedule;
  resize?: ResizeThrottleDeps;
  newToken?: () => string;
  /** The terminal's command history; without it the terminal records nothing. */
  history?: () => HistoryRecorder;
}

const realTimers: SessionTimers = {
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

const browserSchedule: RestoreSchedule = {
  requestFrame: (fn) => requestAnimationFrame(() => fn()),
  cancelFrame: (h) => cancelAnimationFrame(h as number),
  ...{ setTimer: realTimers.setTimer, clearTimer: realTimers.clearTimer },
};

function ligatures(config: ConfigTree | null): boolean {
  return config !== null && getAt(config, ['font', 'enable_ligatures']) === true;
}

function cellSize(widget: RendererWidget): { width: number; height: number } | undefined {
  const core = (
    widget as unknown as {
      _core?: { _renderService?: { dimensions?: { css?: { cell?: { width: number; height: number } } } } };
    }
  )._core;
  return core?._renderService?.dimensions?.css?.cell;
}

export class SessionHost {
  private terminalIdValue: string | undefined;
  private profile: ShellProfile | null = null;
  private renderer: Renderer<SessionWidget> | null = null;
  private readonly pty: PtyClient;
  readonly model = new SessionModel();
  readonly machine = new TerminalStateStore();
  private readonly runtimes = new BehaviorSubject<Runtime>({ status: 'allocated' });
  private readonly hostFacts = new Subject<HostFact>();
  private readonly readAlongPossible = new BehaviorSubject(true);
  private readonly selectedByPointer = new Subject<void>();
  /** A selection made with the pointer (copy on select follows it). */
  readonly selectedByPointer$: Observable<void> = this.selectedByPointer.asObservable();
  private connector: TerminalConnector | null = null;
  private connectorRegistered = false;
  private throttle: ResizeThrottle | null = null;
  private element: HTMLElement | null = null;
  private displayValue: Display = 'detached';
  private wantsFocus = false;
  private shownRunning: { token: string | null } | null = null;
  private pending: TerminalSnapshot | null = null;
  private cancelRestore: (() => void) | null = null;
  private handshake: unknown = null;
  private resizeTimer: unknown = null;
  private readonly disposables: Disposable[] = [];
  private readonly subscriptions = new Subscription();
  private readAlongEnd: Disposable | null = null;
  private editor: CommandLineEditor | null = null;
  private readonly timers: SessionTimers;
  // What is typed before the shell takes input waits here, in order.
  private readonly typed = new EarlyInput(
    (data) => this.connector?.write(data),
    (keptBytes) => this.publish({ type: 'inputRefused', keptBytes }),
  );

  readonly runtime$: Observable<Runtime> = this.runtimes.asObservable();
  readonly facts$: Observable<SessionFact> = merge(this.hostFacts, this.model.facts$);
  readonly state$: Observable<SessionState> = combineLatest([this.machine.state$, this.model.state$]).pipe(
    map(([m, s]) => ({ ...m, ...s })),
  );
  readonly readsAlong$: Observable<boolean> = combineLatest([this.runtimes, this.readAlongPossible]).pipe(
    map(([r, possible]) => r.status === 'takenOver' && possible),
    distinctUntilChanged(),
  );
  readonly readers$: Observable<OtherZelto[]>;

  constructor(
    private readonly deps: SessionHostDeps,
    readonly backend: TerminalBackend,
  ) {
    this.timers = deps.timers ?? realTimers;
    this.pty = new PtyClient(deps.pty, { host: backend.host ?? null, integrationVersion: SHELL_INTEGRATION_VERSION });
    this.readers$ = new Observable<OtherZelto[]>((sub) => {
      const d = this.pty.onReaders((r) => sub.next(r));
      return () => d.dispose();
    });
    this.subscriptions.add(
      this.pty.faults$.subscribe((f) => {
        reportException(f.error, { source: 'Pty', context: { operation: f.operation, ...f.context } });
        if (f.operation === 'onData')
          this.publish({ type: 'outputDegraded', reason: 'chunksLost', detail: errorText(f.error) });
        if (f.operation === 'ack')
          this.publish({ type: 'outputDegraded', reason: 'ackFailed', detail: errorText(f.error) });
      }),
    );
  }

  // --- properties

  get runtime(): Runtime {
    return this.runtimes.value;
  }

  get isEnding(): boolean {
    return isEnding(this.runtime);
  }

  get display(): Display {
    return this.displayValue;
  }

  get terminalId(): string | undefined {
    return this.terminalIdValue;
  }

  get state(): SessionState {
    return { ...this.machine.state, ...this.model.state };
  }

  get isFocused(): boolean {
    return this.machine.state.isFocused;
  }

  /** Whether a full-screen program runs, as the full-screen detector reported it. */
  get isInFullScreenMode(): boolean {
    return this.machine.state.isInFullScreenMode;
  }

  /** Whether the output written now is the host's kept output replayed on attach. */
  get isReplaying(): boolean {
    return this.connector?.isReplaying() ?? false;
  }

  get hasSelection(): boolean {
    return this.machine.state.hasSelection;
  }

  get isCommandRunning(): boolean {
    return this.model.state.isCommandRunning;
  }

  get input(): string {
    return this.model.state.input;
  }

  get runsOnThisMachine(): boolean {
    return !this.backend.host;
  }

  get isWebglContextLost$(): Observable<boolean> {
    return this.widgetRenderer().isWebglContextLost$;
  }

  /** The widget of the pane (for the views and the tests). */
  get terminal(): SessionWidget {
    return this.widgetRenderer().terminal;
  }

  // --- starting

  initialize(terminalId: string, profile: ShellProfile): void {
    if (!profile.shell_type) throw new Error('Shell profile must define a shell type.');
    this.terminalIdValue = terminalId;
    this.profile = profile;
    if (this.deps.history && profile.enable_shell_integration === true) this.model.useRecorder(this.deps.history());
    this.model.initialize({
      terminalId,
      shellType: profile.shell_type,
      profile,
      os: this.backend.os,
      host: this.backend.host ?? null,
    });
    const config = this.deps.currentConfig();
    this.renderer = new Renderer<SessionWidget>(
      config ? rendererOptionsFromConfig(config) : {},
      this.backend.os,
      this.deps.renderer,
    );
    // Each piece the widget gives is written as it is: a focus report travels alone, so the host can
    // tell it from typing and drop it when the program no longer asks for it.
    this.renderer.register({ registerTerminal: (t) => t.onData((data) => this.typed.push(data)) });
    this.subscriptions.add(
      this.renderer.webglGivenUp$.subscribe(({ reason, error }) =>
        reportWarning(
          reason === 'unavailable'
            ? 'WebGL is unavailable; the DOM renderer draws this terminal'
            : 'WebGL context was lost repeatedly; the DOM renderer draws this terminal from now on',
          { source: 'Renderer', context: { reason, error: errorText(error), terminalId } },
        ),
      ),
    );
  }

  /** The shell runs already: the next start attaches with its token and draws no snapshot. */
  showRunning(token: string | null): void {
    this.shownRunning = { token };
  }

  /** Keeps a snapshot to draw before the new shell's output. */
  restore(snapshot: TerminalSnapshot): void {
    if (snapshot.version === 3 && snapshot.scrollback) this.pending = snapshot;
  }

  get hasPendingRestore(): boolean {
    return this.pending !== null;
  }

  start(): void {
    if (!this.profile || !this.terminalIdValue) throw new Error('SessionHost must be initialized before start');
    if (this.runtime.status !== 'allocated') return;
    this.enter({ kind: 'start' });
    const running = this.shownRunning;
    if (running) this.pending = null;
    const token = (running && running.token) || (this.deps.newToken ?? newSessionToken)();
    this.model.setSessionToken(token);
    const profile = spawnProfile(this.profile, token);
    const renderer = this.widgetRenderer();

    this.subscriptions.add(
      this.deps.config$.subscribe((config) => {
        renderer.setOptions(rendererOptionsFromConfig(config));
        this.resizeSoon();
      }),
    );
    this.subscriptions.add(
      this.model.facts$.subscribe((f) => {
        if (f.type === 'paddingChanged') this.resizeSoon();
        // a program may have changed the cursor colour; each prompt shows the configured one again
        if (f.type === 'promptReported') this.renderer?.restoreCursorColor();
      }),
    );

    const terminalId = this.terminalIdValue;
    this.connector = new TerminalConnector(terminalId, this.pty, profile, {
      mode: running ? 'attach' : 'spawn',
      takesInput: false,
      listener: {
        onSpawned: (mode) => {
          if (!this.enter({ kind: 'started' })) return;
          this.typed.open();
          if (mode === 'spawn') this.watchHandshake();
        },
        onReplayed: () =>
          this.pty.replayed(this.displayValue === 'attached' ? (this.throttle?.sizeAfterHold() ?? null) : null),
        onTakenOver: (by) => {
          this.stopHandshake();
          this.takenOver(by);
        },
        onHandedBack: () => {
          if (this.runtime.status === 'takenOver') this.publish({ type: 'handedBack' });
        },
        onFailed: (e, mode) => this.startFailed(e, mode),
        onExited: (exit) => {
          this.stopHandshake();
          if (this.enter({ kind: 'exit', exit })) this.publish({ type: 'exited', exit });
        },
        onOutput: () => this.publish({ type: 'outputReceived' }),
      },
    });
    const integration = this.profile.enable_shell_integration === true;
    if (integration) this.registerShellIntegration(renderer);
    if (!this.pending) this.connect();

    for (const slot of OUTPUT_HANDLER_SLOTS) this.registerSlot(slot);
    this.registerTrackers();
    for (const slot of COMMAND_LINE_SLOTS) this.registerSlot(slot);
    if (integration) for (const slot of INTEGRATION_SLOTS) this.registerSlot(slot);
    for (const slot of EDITOR_SLOTS) this.registerSlot(slot);
  }

  /** Whether the shell was started with its integration (prompt marks, command records). */
  get hasShellIntegration(): boolean {
    return this.profile?.enable_shell_integration === true;
  }

  /** Follows the shell another instance shows, without its output. */
  startShownElsewhere(by: OtherZelto): void {
    if (!this.profile || !this.terminalIdValue) throw new Error('SessionHost must be initialized before start');
    if (!this.enter({ kind: 'startShownElsewhere', by })) return;
    this.readAlongPossible.next(true);
    this.pty.watchShownElsewhere(this.terminalIdValue, by).catch((e: unknown) =>
      reportException(e, {
        source: 'SessionHost',
        context: { operation: 'watchShownElsewhere', terminalId: this.terminalIdValue },
      }),
    );
  }

  retry(): void {
    if (!isRetryable(this.runtime) || !this.connector) return;
    this.enter({ kind: 'retry' });
    this.typed.hold();
    void this.connector.restart(this.runsOnThisMachine ? 'spawn' : 'attach');
  }

  failStart(error: unknown): void {
    if (this.runtime.status !== 'starting') return;
    this.fail(error);
  }

  // --- snapshots

  snapshot(limit: number): TerminalSnapshot {
    const buffer = this.renderer?.terminal.buffer.active;
    return captureSnapshot({
      limit,
      pending: this.pending,
      buffer: buffer ?? { length: 0, getLine: () => undefined },
      commands: this.model.commands,
    });
  }

  // --- the pane

  attach(pane: HTMLElement): void {
    if (!this.profile || !this.terminalIdValue) throw new Error('SessionHost must be initialized before attach');
    if (this.isEnding) return;
    const renderer = this.widgetRenderer();
    if (!this.element) {
      const doc = this.deps.document ?? document;
      const el = doc.createElement('div');
      el.className = 'session-host';
      el.style.width = '100%';
      el.style.height = '100%';
      this.element = el;
      pane.appendChild(el);
      renderer.open(el, ligatures(this.deps.currentConfig()));
      this.watchFocus(renderer.terminal);
      this.disposables.push(
        trackMouse(renderer.terminal as unknown as TrackedWidget, (p) => this.machine.setMousePosition(p)),
      );
      const throttle = new ResizeThrottle(
        this.pty,
        el,
        {
          setGeometry: (g) =>
            this.machine.setDimensions({
              rows: g.rows,
              cols: g.cols,
              cellHeight: g.cellHeight,
              cellWidth: g.cellWidth,
              viewportWidth: g.containerWidth,
              viewportHeight: g.containerHeight,
            }),
        },
        () => this.connector?.isReplaying() ?? false,
        this.deps.resize ?? browserResizeDeps,
      );
      this.throttle = throttle;
      renderer.register({
        registerFitAddon: (fit) => throttle.registerFitAddon(fit),
        registerTerminal: (t) =>
          throttle.registerTerminal({
            get cols() {
              return t.cols;
            },
            get rows() {
              return t.rows;
            },
            resize: (c, r) => t.resize(c, r),
            cellSize: () => cellSize(t),
          }),
      });
      for (const slot of ATTACH_SLOTS) this.registerSlot(slot);
    }
    if (this.element.parentElement !== pane) pane.appendChild(this.element);
    this.displayValue = 'attached';
    renderer.setVisible(true);
    if (this.connectorRegistered) this.throttle?.resize();
    else this.throttle?.fitTerminalWithoutPty();
    if (this.wantsFocus) {
      this.wantsFocus = false;
      this.focus();
    }
    if (this.pending && this.connector && !this.cancelRestore) {
      this.cancelRestore = scheduleRestore(() => this.drawPending(), this.deps.restoreSchedule ?? browserSchedule);
    }
  }

  detach(): void {
    this.element?.remove();
    this.renderer?.setVisible(false);
    this.displayValue = 'detached';
  }

  focus(): void {
    if (this.displayValue === 'detached') {
      this.wantsFocus = true;
      return;
    }
    this.renderer?.terminal.focus?.();
    this.focusChanged(true);
  }

  blur(): void {
    this.wantsFocus = false;
    this.renderer?.terminal.blur?.();
    this.focusChanged(false);
  }

  setVisible(visible: boolean): void {
    this.renderer?.setVisible(visible);
  }

  scrollToBottom(): void {
    this.renderer?.terminal.scrollToBottom();
  }

  clearBuffer(): void {
    this.renderer?.terminal.clear();
  }

  writeRaw(text: string): void {
    this.typed.push(text);
  }

  /** Types paths into the shell, each rendered for insertion by the session model and joined by blanks; nothing when none renders. */
  insertPaths(paths: readonly string[]): void {
    if (!this.profile) return;
    const text = insertionText(paths, (p) => this.model.renderPathForInsertion(p));
    if (text) this.writeRaw(text);
  }

  paste(text: string): void {
    if (this.isEnding) return;
    if (this.editor?.pasteText?.(text)) return;
    this.renderer?.terminal.paste?.(withoutPasteMarks(text));
  }

  /** The input line at the prompt as the command-line editor tracks it; null at no prompt. */
  get promptInput(): PromptInput | null {
    return this.editor?.promptInput?.() ?? null;
  }

  /** Replaces the input line at the prompt (completions, history, the composer). */
  replaceInput(text: string, cursorIndex: number, autoExecute: boolean): void {
    if (this.isEnding) return;
    this.editor?.replaceInput?.(text, cursorIndex, autoExecute);
  }

  /**
   * The selected text as copied (marker lines removed, trailing blanks trimmed unless
   * `clipboard.trim_trailing_spaces` is off), or an empty text; `selection.clear_on_copy` then
   * clears the selection.
   */
  copy(options: { keepSelection?: boolean } = {}): string {
    const widget = this.renderer?.terminal;
    const selection = widget?.getSelection?.() ?? '';
    if (!selection) return '';
    const config = this.deps.currentConfig();
    const setting = (path: string[]) => (config ? getAt(config, path) : undefined);
    const text = copiedText(selection, setting(['clipboard', 'trim_trailing_spaces']) !== false);
    if (!options.keepSelection && setting(['selection', 'clear_on_copy']) === true) widget?.clearSelection?.();
    return text;
  }

  /**
   * Cuts through the command-line editor; a terminal without one can only copy, since nothing
   * knows where its input line lies.
   */
  cut(): string {
    if (this.isEnding) return '';
    return this.editor ? this.editor.cut() : this.copy();
  }

  /** Sends a line-editor action to the shell's own line editor (the input writer's native channel). */
  executeLineEditorAction(action: string, payload?: unknown): void {
    this.pty.executeLineEditorAction(action, payload);
  }

  /** Hands the operation to the command-line editor; false when the terminal has none. */
  runEditorAction(action: string): boolean {
    if (!this.editor || this.isEnding) return false;
    return this.editor.runEditorAction(action);
  }

  stopReadAlong(): void {
    this.pty.stopReadAlong();
  }

  /** Follows the shell shown elsewhere in a second, read-only widget inside `element`. */
  readAlong(element: HTMLElement): Disposable {
    this.readAlongEnd?.dispose();
    const config = this.deps.currentConfig();
    const renderer = new Renderer<SessionWidget>(
      { ...this.widgetRenderer().currentOptions, webgl: false },
      this.backend.os,
      this.deps.renderer,
    );
    const adapter: ReadAlongRenderer<RendererOptions> = {
      terminal: renderer.terminal as unknown as ReadAlongTerminal,
      open: (el, lig) => renderer.open(el, lig),
      setOptions: (o) => renderer.setOptions(o),
      dispose: () => renderer.dispose(),
    };
    // A model of its own for the read-along widget's prompts: same shell, no history of its own.
    const model = new SessionModel();
    if (this.profile?.enable_shell_integration) {
      model.initialize({
        terminalId: this.terminalIdValue!,
        shellType: this.profile.shell_type,
        profile: this.profile,
        os: this.backend.os,
        host: this.backend.host ?? null,
      });
      if (this.model.sessionToken) model.setSessionToken(this.model.sessionToken);
    }
    const readAlongMessages = this.profile?.enable_shell_integration
      ? registerShellMessageHandler(renderer.terminal as unknown as OscParserWidget, model, { isReplaying: () => true })
      : null;
    const connector = new ReadAlongConnector<RendererOptions>(this.pty, adapter, {
      onFailed: (e) => {
        reportException(e, {
          source: 'SessionHost',
          context: { operation: 'readAlong', terminalId: this.terminalIdValue },
        });
        this.readAlongPossible.next(false);
      },
      onStopped: () => this.readAlongPossible.next(false),
    });
    const follow = this.deps.config$.subscribe((c) =>
      connector.setOptions({ ...rendererOptionsFromConfig(c), webgl: false }),
    );
    void connector.open(element, ligatures(config));
    const end: Disposable = {
      dispose: () => {
        follow.unsubscribe();
        readAlongMessages?.dispose();
        connector.dispose();
        model.dispose();
        if (this.readAlongEnd === end) this.readAlongEnd = null;
        if (this.readAlongTerminal === renderer.terminal) this.readAlongTerminal = null;
      },
    };
    this.readAlongEnd = end;
    this.readAlongTerminal = renderer.terminal;
    return end;
  }

  /** The read-along widget while one is open. */
  readAlongTerminal: SessionWidget | null = null;

  /** The command menu of the newest command whose prompt scrolled out of view; empty without one. */
  buildCommandOutOfViewMenu(): CommandMenuEntry[] {
    const record = this.model.firstCommandOutOfViewport();
    const menus = this.commandMenus;
    if (!record || !menus || !this.renderer) return [];
    const known = this.promptMarkers?.markers.find((m) => m.id === record.id);
    const line = known
      ? known.marker.line
      : findMarkerLineByCommandId(this.renderer.terminal.buffer.active as unknown as BlockBuffer, record.id);
    return menus.commandMenuFor(record, line);
  }

  private searcher: { search(request: SearchRequest): Promise<void>; reveal(request: RevealRequest): void } | null =
    null;

  /** Searches the scrollback; the result comes as the fact `searchResult`. */
  search(request: SearchRequest): Promise<void> {
    return this.searcher && !this.isEnding ? this.searcher.search(request) : Promise.resolve();
  }

  reveal(request: RevealRequest): void {
    if (!this.isEnding) this.searcher?.reveal(request);
  }

  private commandMenus: { commandMenuFor(record: CommandRecord, markerLine: number): CommandMenuEntry[] } | null = null;

  // --- processes

  getProcessTree(): Promise<ProcessTreeSnapshot> {
    return this.withId((id) => this.deps.processes.getProcessTreeByTerminalId(id));
  }

  terminateProcess(processId: number): Promise<void> {
    return this.withId((id) => this.deps.processes.terminateProcess(id, processId));
  }

  terminateForegroundJob(): Promise<void> {
    return this.withId((id) => this.deps.processes.terminateForegroundJob(id));
  }

  // --- closing

  close(endsShell: boolean): void {
    if (!this.enter({ kind: 'close' })) return;
    this.stopHandshake();
    this.cancelRestore?.();
    if (this.resizeTimer !== null) this.timers.clearTimer(this.resizeTimer);
    this.resizeTimer = null;
    this.detach();
    this.readAlongEnd?.dispose();
    this.model.dispose();
    this.hostFacts.complete();
    this.renderer?.dispose();
    if (endsShell) this.pty.dispose();
    else this.pty.release();
    this.connector?.dispose();
    this.throttle?.dispose();
    this.editor = null;
    for (const d of this.disposables.splice(0)) d.dispose();
    this.subscriptions.unsubscribe();
    this.machine.complete();
    this.enter({ kind: 'closed' });
    this.runtimes.complete();
    this.readAlongPossible.complete();
  }

  // --- inside

  private widgetRenderer(): Renderer<SessionWidget> {
    if (!this.renderer) throw new Error('SessionHost must be initialized before attach');
    return this.renderer;
  }

  private enter(event: RuntimeEvent): boolean {
    if (this.runtimes.closed) return false;
    const next = nextRuntime(this.runtime, event);
    if (!next) return false;
    this.runtimes.next(next);
    return true;
  }

  private publish(fact: HostFact): void {
    if (!this.hostFacts.closed) this.hostFacts.next(fact);
  }

  private takenOver(by: OtherZelto): void {
    const before = this.runtime;
    if (!this.enter({ kind: 'takenOver', by })) return;
    const same =
      before.status === 'takenOver' &&
      (before.takenBy.name ?? null) === (by.name ?? null) &&
      (before.takenBy.machine ?? null) === (by.machine ?? null);
    if (!same) this.readAlongPossible.next(true);
  }

  private startFailed(e: unknown, mode: 'spawn' | 'attach'): void {
    const error = toHostError(e);
    if (error.code === 'shellAlreadyRuns') this.publish({ type: 'shellAlreadyRuns' });
    else if (mode === 'attach' && error.code === 'sessionNotFound') this.publish({ type: 'shellGone' });
    else if (mode === 'attach' && (error.code === 'notConnected' || error.code === 'connectionLost')) {
      if (this.enter({ kind: 'connectionGone' })) this.publish({ type: 'exited', exit: { kind: 'connectionLost' } });
    } else this.fail(e);
  }

  private fail(e: unknown): void {
    const error = e instanceof HostError ? e : toHostError(e);
    if (!this.enter({ kind: 'startFailed', reason: error.message })) return;
    reportException(e, { source: 'SessionHost', context: { operation: 'start', terminalId: this.terminalIdValue } });
  }

  private connect(): void {
    if (!this.connector || this.connectorRegistered) return;
    this.connectorRegistered = true;
    const connector = this.connector;
    this.widgetRenderer().register({ registerTerminal: (t) => void connector.registerTerminal(t) });
  }

  private watchHandshake(): void {
    this.stopHandshake();
    const profile = this.profile;
    if (!profile?.enable_shell_integration) return;
    this.handshake = this.timers.setTimer(() => {
      this.handshake = null;
      if (!this.model.capabilities && !this.isEnding)
        this.publish({ type: 'integrationMissing', shellType: profile.shell_type });
    }, HANDSHAKE_WAIT_MS);
  }

  private stopHandshake(): void {
    if (this.handshake !== null) this.timers.clearTimer(this.handshake);
    this.handshake = null;
  }

  private resizeSoon(): void {
    if (this.resizeTimer !== null) this.timers.clearTimer(this.resizeTimer);
    this.resizeTimer = this.timers.setTimer(() => {
      this.resizeTimer = null;
      if (this.displayValue === 'attached' && !this.isEnding) this.throttle?.resize();
    }, RESIZE_DELAY_MS);
  }

  private drawPending(): void {
    const snapshot = this.pending;
    const renderer = this.renderer;
    if (!snapshot || !renderer || this.isEnding) return;
    const t = renderer.terminal;
    drawSnapshot(snapshot, {
      get rows() {
        return t.rows;
      },
      windows: this.backend.os === 'windows',
      isEnding: () => this.isEnding,
      fitWithoutPty: () => this.throttle?.fitTerminalWithoutPty(),
      beginRestore: () => this.model.beginRestore(),
      write: (data, parsed) => t.write(data, parsed),
      drawBoundary: () => this.drawBoundary(t),
      finish: (commands: CommandRecord[]) => {
        this.model.replaceCommands(commands);
        this.model.endRestore();
        this.promptMarkers?.anchorRestoredMarkers();
        this.pending = null;
        this.connect();
      },
      connect: () => {
        this.pending = null;
        this.connect();
      },
    });
  }

  // A faint full-width line on the boundary's row, in the text colour.
  private drawBoundary(t: SessionWidget): void {
    const marker = t.registerMarker?.(0);
    if (!marker) return;
    const decoration = t.registerDecoration?.({ marker, width: t.cols });
    if (!decoration) return;
    decoration.onRender((el) => {
      el.style.width = '100%';
      el.style.pointerEvents = 'none';
      if (el.firstChild) return;
      const line = (this.deps.document ?? document).createElement('div');
      line.style.cssText = 'position:absolute;left:0;right:0;top:50%;height:1px;background:currentColor;opacity:0.25;';
      const fg = (t.options['theme'] as Record<string, string> | undefined)?.['foreground'];
      if (fg) line.style.background = fg;
      el.appendChild(line);
    });
    this.disposables.push(decoration, marker);
  }

  // The integration's messages in the output, and command start at every Enter in the input.
  private registerShellIntegration(renderer: Renderer<SessionWidget>): void {
    renderer.register({
      registerTerminal: (t) => {
        const messages = registerShellMessageHandler(t as unknown as OscParserWidget, this.model, {
          markers: { expectMarker: () => this.markers?.expectMarker() },
          isReplaying: () => this.connector?.isReplaying() ?? false,
        });
        const input = t.onData((data) => {
          if (this.isEnding || this.connector?.isReplaying() || !/[\r\n]/.test(data)) return;
          this.model.startCommand();
        });
        return {
          dispose: () => {
            messages.dispose();
            input.dispose();
          },
        };
      },
    });
  }

  /** At quit: the command still running goes to the history as aborted; resolves once written. */
  recordRunningCommandAsAborted(): Promise<void> {
    return this.model.recordRunningCommandAsAborted();
  }

  /** Starts a command the window runs itself (an auto-executed history entry) with its text. */
  startCommand(text: string): void {
    this.model.startCommand(text);
  }

  private markers: (MarkerRegistry & { readonly registry?: PromptMarkerRegistry | null }) | null = null;

  /** The prompt markers of the widget's buffer, once the `markers` slot made them. */
  get promptMarkers(): PromptMarkerRegistry | null {
    return this.markers?.registry ?? null;
  }

  private registerSlot(slot: HandlerSlot): void {
    const handler = this.deps.handlers?.(slot, this);
    if (!handler) return;
    this.widgetRenderer().register(handler);
    if (slot === 'markers' && typeof (handler as Partial<MarkerRegistry>).expectMarker === 'function') {
      this.markers = handler as unknown as MarkerRegistry;
    }
    if (slot === 'commandLineEditor' && isCommandLineEditor(handler)) this.editor = handler;
    if (slot === 'search' && typeof (handler as { search?: unknown }).search === 'function') {
      this.searcher = handler as unknown as NonNullable<SessionHost['searcher']>;
    }
    if (
      slot === 'promptDecorations' &&
      typeof (handler as { commandMenuFor?: unknown }).commandMenuFor === 'function'
    ) {
      this.commandMenus = handler as unknown as NonNullable<SessionHost['commandMenus']>;
    }
    if (handler.dispose) this.disposables.push(handler as Disposable);
  }

  // The cursor, scroll and selection trackers: what the widget shows, into the state store.
  private registerTrackers(): void {
    this.widgetRenderer().register({
      registerTerminal: (t) => {
        const subs: Disposable[] = [];
        const cursor = () => {
          try {
            const b = t.buffer.active;
            const col = (b as { cursorX?: number }).cursorX ?? 0;
            const row = b.cursorY ?? 0;
            const top = b.viewportY ?? 0;
            const cell = b.getLine((b.baseY ?? 0) + row)?.getCell(col);
            this.machine.setCursorPosition({
              viewport: { col: col + 1, row: row + 1 },
              col: col + 1,
              row: top + row + 1,
              char: cell?.getChars() ?? '',
            });
          } catch {
            this.machine.setCursorPosition({ viewport: { col: 1, row: 1 }, col: 1, row: 1, char: '' });
          }
        };
        const scroll = () => {
          try {
            const b = t.buffer.active;
            this.machine.setScrolledLinesFromBottom(Math.max(0, b.length - ((b.viewportY ?? 0) + t.rows)));
          } catch {
            this.machine.setScrolledLinesFromBottom(0);
          }
        };
        if (t.onCursorMove) subs.push(t.onCursorMove(cursor));
        if (t.onScroll) subs.push(t.onScroll(scroll));
        subs.push(
          trackSelection(
            t as unknown as TrackedWidget,
            typeof document === 'undefined' ? null : document,
            (has) => this.machine.setHasSelection(has),
            () => this.selectedByPointer.next(),
          ),
        );
        return { dispose: () => subs.forEach((s) => s.dispose()) };
      },
    });
  }

  // Focus of the widget's text input: gaining focus clears the unread mark.
  private watchFocus(t: SessionWidget): void {
    const input = t.textarea;
    if (!input) return;
    const onFocus = () => this.focusChanged(true);
    const onBlur = () => this.focusChanged(false);
    const onKey = () => {
      if (!this.machine.state.isFocused && input.ownerDocument.activeElement === input) this.focusChanged(true);
    };
    input.addEventListener('focus', onFocus);
    input.addEventListener('blur', onBlur);
    input.addEventListener('keydown', onKey);
    this.disposables.push(keepForeignKeysOut(input, this.element ?? input), {
      dispose: () => {
        input.removeEventListener('focus', onFocus);
        input.removeEventListener('blur', onBlur);
        input.removeEventListener('keydown', onKey);
      },
    });
  }

  private focusChanged(focused: boolean): void {
    if (this.isEnding) return;
    if (focused) {
      // The first terminal to take the keyboard types what was typed while the page started.
      const early = takeEarlyKeys();
      if (early) this.typed.push(early);
    }
    if (this.machine.state.isFocused === focused) return;
    this.machine.setFocused(focused);
    if (focused) this.model.clearUnread();
    this.publish({ type: 'focusChanged', focused });
  }

  private withId<T>(run: (terminalId: string) => Promise<T>): Promise<T> {
    const id = this.terminalIdValue;
    if (!id) return Promise.reject(new Error('Session has no terminal id yet.'));
    return run(id);
  }
}
