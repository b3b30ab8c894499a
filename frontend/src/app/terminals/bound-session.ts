// The terminal the side panels work on: the focused one, or one a panel holds on to. Its handle
// runs programs in the terminal's context, types input into it, reads its files and its processes,
// and fails once the terminal's shell is no longer the one it was made for.
import {
  BehaviorSubject,
  Observable,
  Subscription,
  defer,
  filter,
  map,
  shareReplay,
  startWith,
  throwError,
} from 'rxjs';
import type { ProcessTreeSnapshot, RunResult, TextFile } from '../ports/hosts.port.js';
import type { CommandRunRequest, RunAnswers } from './command-runner.js';
import type { PathAdapterLike, SessionFileSystem } from './session-files.js';
import type { Runtime } from './session-runtime.js';
import {
  isWslContext,
  sameBinding,
  type Binding,
  type InsertOutcome,
  type PanelRunRequest,
  type RejectReason,
  type RunOutcome,
  type SessionEntry,
  type SessionHandle,
  type SessionIdentity,
  type ShellContext,
} from './side-panel-session.js';

export const SESSION_ENDED = 'Bound session has ended.';
export const SESSION_INACTIVE = 'The bound session is no longer active.';
export const CONTEXT_UNKNOWN = "The bound session's context is not available (unknown shell).";

/** What the services read of one terminal's session host. */
export interface TerminalLike {
  readonly model: { readonly sessionToken: string | null };
  readonly state: { readonly directory: string };
  readonly isCommandRunning: boolean;
  readonly isInFullScreenMode: boolean;
  readonly runtime$: Observable<Runtime>;
  writeRaw(text: string): void;
}

/** A terminal's shell context as its context stack has it. */
export interface TerminalContext {
  /** The topmost known context. */
  shellContext: ShellContext | null;
  contextRevision: number;
  /** Whether the top entry's context is known. */
  isContextKnown: boolean;
  pathAdapter: PathAdapterLike | null;
}

export interface BoundSessionDeps {
  registry: {
    get(terminalId: string): TerminalLike | undefined;
    entries(): readonly { terminalId: string; host: TerminalLike }[];
    readonly facts$: Observable<{ terminalId: string; fact: { type: string; [k: string]: unknown } }>;
    readonly runtimes$: Observable<{ terminalId: string; runtime: Runtime }>;
    readonly changes$: Observable<void>;
  };
  /** The app event "FocusTerminal". */
  focusTerminal$: Observable<string>;
  contextOf(terminalId: string): TerminalContext | null;
  runner: { run(request: CommandRunRequest): Promise<RunResult> };
  /** The default prompt dialog. */
  prompt(text: string, closed: AbortSignal): Promise<string | null>;
  files: SessionFileSystem;
  processes: {
    getProcessTreeByTerminalId(terminalId: string): Promise<ProcessTreeSnapshot>;
    terminateProcess(terminalId: string, processId: number): Promise<void>;
  };
}

type Liveness = 'active' | 'closing' | 'closed';

export function liveness(runtime: Runtime | null): Liveness {
  if (!runtime) return 'active';
  if (runtime.status === 'closing') return 'closing';
  if (runtime.status === 'exited' || runtime.status === 'closed' || runtime.status === 'failed') return 'closed';
  return 'active';
}

function currentRuntime(host: TerminalLike): Runtime | null {
  let seen: Runtime | null = null;
  host.runtime$.subscribe((r) => (seen = r)).unsubscribe();
  return seen;
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;

/** The program and arguments that run `executable` in the context (WSL runs go through wsl.exe). */
export function commandLine(
  context: ShellContext,
  executable: string,
  args: readonly string[],
): { program: string; args: string[] } {
  if (isWslContext(context)) return { program: 'wsl.exe', args: ['-d', context.wslDistroName!, executable, ...args] };
  return { program: executable, args: [...args] };
}

function renderer(adapter: PathAdapterLike | null): (cwd: string) => string | null {
  return (cwd) => {
    if (!adapter) return null;
    try {
      return adapter.render(adapter.normalize(cwd), { purpose: 'backend_fs' });
    } catch {
      return null;
    }
  };
}

export class BoundSessionService {
  private readonly binding = new BehaviorSubject<Binding>({ status: 'unbound' });
  readonly boundSession$: Observable<Binding> = this.binding.asObservable();
  readonly sessions$: Observable<readonly SessionEntry[]>;
  readonly cwdChanges$: Observable<void>;

  private mode: 'following' | 'held' = 'following';
  private lastFocused: string | null = null;
  /** The terminal the binding is on (the focused one while following). */
  private target: string | null = null;
  /** A held terminal closed: stay unbound until the focus moves. */
  private waitForFocus = false;
  private readonly subscriptions = new Subscription();

  constructor(private readonly deps: BoundSessionDeps) {
    const focusFacts = deps.registry.facts$.pipe(
      filter((f) => f.fact.type === 'focusChanged' && f.fact['focused'] === true),
      map((f) => f.terminalId),
    );
    this.subscriptions.add(deps.focusTerminal$.subscribe((id) => this.focused(id)));
    this.subscriptions.add(focusFacts.subscribe((id) => this.focused(id)));
    this.subscriptions.add(deps.registry.runtimes$.subscribe(() => this.update()));
    this.subscriptions.add(deps.registry.changes$.subscribe(() => this.update()));
    this.sessions$ = deps.registry.changes$.pipe(
      startWith(undefined),
      map(() => deps.registry.entries().map((e) => this.entry(e.terminalId, e.host))),
      shareReplay({ bufferSize: 1, refCount: false }),
    );
    this.cwdChanges$ = deps.registry.facts$.pipe(
      filter((f) => f.fact.type === 'cwdReported'),
      map(() => undefined),
    );
  }

  dispose(): void {
    this.subscriptions.unsubscribe();
  }

  get current(): Binding {
    return this.binding.value;
  }

  hold(): void {
    if (this.binding.value.status !== 'active') return;
    this.mode = 'held';
    this.update();
  }

  release(): void {
    this.mode = 'following';
    this.waitForFocus = false;
    this.target = this.lastFocused;
    this.update();
  }

  private focused(terminalId: string): void {
    if (terminalId === this.lastFocused && !this.waitForFocus) return;
    this.lastFocused = terminalId;
    if (this.mode === 'held') return;
    this.waitForFocus = false;
    this.target = terminalId;
    this.update();
  }

  private update(): void {
    const next = this.compute();
    if (!sameBinding(next, this.binding.value)) this.binding.next(next);
  }

  private compute(): Binding {
    if (this.waitForFocus || this.target === null) return { status: 'unbound' };
    const host = this.deps.registry.get(this.target);
    if (!host) {
      if (this.mode === 'held') return this.heldClosed(null);
      return { status: 'unbound' };
    }
    const identity: SessionIdentity = { terminalId: this.target, sessionToken: host.model.sessionToken ?? '' };
    const held = this.binding.value;
    if (this.mode === 'held' && held.status === 'active' && held.identity.sessionToken !== identity.sessionToken) {
      return this.heldClosed(held.identity);
    }
    const state = liveness(currentRuntime(host));
    if (state === 'closed' && this.mode === 'held') return this.heldClosed(identity);
    if (state !== 'active') return { status: state, identity };
    const same =
      held.status === 'active' &&
      held.mode === this.mode &&
      held.identity.terminalId === identity.terminalId &&
      held.identity.sessionToken === identity.sessionToken;
    if (same) return held;
    return { status: 'active', identity, mode: this.mode, handle: this.handle(identity, this.mode) };
  }

  /** The held terminal is gone: report it closed, then go back to following, unbound. */
  private heldClosed(identity: SessionIdentity | null): Binding {
    this.mode = 'following';
    this.waitForFocus = true;
    if (identity) this.binding.next({ status: 'closed', identity });
    return { status: 'unbound' };
  }

  private valid(identity: SessionIdentity): TerminalLike | null {
    const b = this.binding.value;
    if (
      b.status !== 'active' ||
      b.identity.terminalId !== identity.terminalId ||
      b.identity.sessionToken !== identity.sessionToken
    )
      return null;
    const host = this.deps.registry.get(identity.terminalId);
    return host && (host.model.sessionToken ?? '') === identity.sessionToken ? host : null;
  }

  private sameShell(identity: SessionIdentity): TerminalLike | null {
    const host = this.deps.registry.get(identity.terminalId);
    return host && (host.model.sessionToken ?? '') === identity.sessionToken ? host : null;
  }

  private check(
    host: TerminalLike | null,
    terminalId: string,
    revision: number,
  ): RejectReason | { context: TerminalContext; host: TerminalLike } {
    if (!host) return 'unbound';
    const context = this.deps.contextOf(terminalId);
    if (!context || context.contextRevision !== revision) return 'stale-context';
    if (!context.isContextKnown || !context.shellContext) return 'unknown-context';
    if (!host.state.directory) return 'starting';
    return { context, host };
  }

  private async runIn(host: TerminalLike | null, terminalId: string, request: PanelRunRequest): Promise<RunOutcome> {
    const target = this.check(host, terminalId, request.contextRevision);
    if (typeof target === 'string') return { status: 'rejected', reason: target };
    const { program, args } = commandLine(target.context.shellContext!, request.executable, request.args);
    const answers: RunAnswers = {
      ...request.answers,
      prompt: request.answers?.prompt ?? ((t, c) => this.deps.prompt(t, c)),
    };
    try {
      const result = await this.deps.runner.run({
        terminalId,
        renderCwd: renderer(target.context.pathAdapter),
        cwd: target.host.state.directory,
        program,
        args,
        ...(request.timeoutMs !== undefined ? { timeoutMs: request.timeoutMs } : {}),
        ...(request.stdin !== undefined ? { stdin: request.stdin } : {}),
        ...(request.maxOutputBytes !== undefined ? { maxOutputBytes: request.maxOutputBytes } : {}),
        answers,
      });
      return { status: 'ran', result };
    } catch {
      return { status: 'rejected', reason: 'unreachable' };
    }
  }

  private entry(terminalId: string, registered: TerminalLike): SessionEntry {
    const self = this;
    return {
      terminalId,
      get shellContext() {
        return self.deps.contextOf(terminalId)?.shellContext ?? null;
      },
      get contextRevision() {
        return self.deps.contextOf(terminalId)?.contextRevision ?? -1;
      },
      run: (request) => {
        const host = this.deps.registry.get(terminalId);
        return this.runIn(host === registered ? host : null, terminalId, request);
      },
    };
  }

  private handle(identity: SessionIdentity, mode: 'following' | 'held'): SessionHandle {
    const self = this;
    const id = identity.terminalId;
    const withContext = (): { host: TerminalLike; context: ShellContext } => {
      const host = self.valid(identity);
      if (!host) throw new Error(SESSION_INACTIVE);
      const context = self.deps.contextOf(id)?.shellContext;
      if (!context) throw new Error(CONTEXT_UNKNOWN);
      return { host, context };
    };
    return {
      identity,
      mode,
      get cwd() {
        return self.valid(identity)?.state.directory ?? '';
      },
      get shellContext(): ShellContext {
        if (!self.sameShell(identity)) throw new Error(SESSION_ENDED);
        const context = self.deps.contextOf(id)?.shellContext;
        if (!context) throw new Error(CONTEXT_UNKNOWN);
        return context;
      },
      get contextRevision() {
        return self.sameShell(identity) ? (self.deps.contextOf(id)?.contextRevision ?? -1) : -1;
      },
      run: (request) => this.runIn(this.valid(identity), id, request),
      insertInput: async (text, revision): Promise<InsertOutcome> => {
        const target = this.check(this.valid(identity), id, revision);
        if (typeof target === 'string') return { status: 'rejected', reason: target };
        if (CONTROL.test(text)) return { status: 'rejected', reason: 'unsafe-input' };
        if (target.host.isCommandRunning || target.host.isInFullScreenMode)
          return { status: 'rejected', reason: 'busy' };
        target.host.writeRaw(text);
        return { status: 'inserted' };
      },
      fs: {
        readTextFile: async (path, options = {}): Promise<TextFile> => {
          const { context } = withContext();
          return this.deps.files.readTextFile(path, id, context, options);
        },
        normalizePath: (path) => {
          const context = this.deps.contextOf(id)?.shellContext;
          return context ? this.deps.files.normalizePath(path, context) : null;
        },
        displayPath: (path) => {
          const context = this.deps.contextOf(id)?.shellContext;
          return context ? this.deps.files.displayPath(path, context) : path;
        },
        watch$: (path) =>
          defer(() => {
            try {
              const { context } = withContext();
              return this.deps.files.watch$(path, id, context);
            } catch (e) {
              return throwError(() => e);
            }
          }),
      },
      processTree: async () => {
        if (!this.valid(identity)) throw new Error(SESSION_INACTIVE);
        return this.deps.processes.getProcessTreeByTerminalId(id);
      },
      terminateProcess: async (processId) => {
        if (!this.valid(identity)) throw new Error(SESSION_INACTIVE);
        return this.deps.processes.terminateProcess(id, processId);
      },
    };
  }
}
