// One terminal's shell-integration session model: who the shell is (id, type, profile, machine and
// token), what its integration announced, where it is (directory, title, input line), whether a
// command runs, the unread-notification mark and the list of commands with their prompts. The
// output handlers report what they see through it as facts.
import { BehaviorSubject, Observable, Subject } from 'rxjs';
import type { ShellProfile, ShellType } from '../ports/pty.port.js';

/** Which machine the terminal's shell runs on, as the host sees it. */
export interface TerminalBackend {
  os: string;
  /** The paired machine's id; absent for this machine. */
  host?: string | null;
}

export interface ShellCapabilities {
  shellVersion?: string;
  nativeActions: string[];
  bracketedPaste: boolean;
  degradedReason?: string;
}

export interface ShellContext {
  shell: string;
  os: string;
  distro: string;
}

/** One prompt and the command typed at it: the prompt's fields and the closing message's data. */
export interface CommandRecord {
  id: string;
  directory: string;
  machine: string;
  user: string;
  data: Record<string, string>;
  isFirstCommandOutOfViewport?: boolean;
}

/** The facts the output handlers report; each names its kind in `type`. */
export type ModelFact =
  | { type: 'titleChanged'; title: string }
  | { type: 'cwdReported'; cwd: string }
  | { type: 'commandCompleted'; command: unknown }
  | { type: 'busyChanged'; isBusy: boolean }
  | { type: 'promptReported' }
  | { type: 'untrustedSequencesIgnored'; count: number }
  | { type: 'paddingChanged' }
  | { type: 'filterBlockRequested'; range: unknown }
  | { type: 'commandHistoryRequested' }
  | { type: string; [field: string]: unknown };

export interface SessionModelState {
  terminalId: string;
  shellContext: ShellContext | null;
  directory: string;
  title: string;
  input: string;
  isCommandRunning: boolean;
  capabilities: ShellCapabilities | null;
  hasUnreadNotification: boolean;
}

export interface SessionModelInit {
  terminalId: string;
  shellType: ShellType;
  profile: ShellProfile;
  os: string;
  host?: string | null;
}

/** True for the integration's own start-up line, which is never decorated nor kept. */
export function isIntegrationBootstrap(record: Pick<CommandRecord, 'data'>): boolean {
  return (record.data['command'] ?? '').includes('shell-integration');
}

export class SessionModel {
  private init: SessionModelInit | null = null;
  private token: string | null = null;
  private commandList: CommandRecord[] = [];
  private restoring = false;
  private readonly facts = new Subject<ModelFact>();
  private readonly states = new BehaviorSubject<SessionModelState>({
    terminalId: '', shellContext: null, directory: '', title: '', input: '', isCommandRunning: false,
    capabilities: null, hasUnreadNotification: false,
  });

  readonly facts$: Observable<ModelFact> = this.facts.asObservable();
  readonly state$: Observable<SessionModelState> = this.states.asObservable();

  initialize(init: SessionModelInit): void {
    this.init = { ...init };
    this.patch({ terminalId: init.terminalId });
  }

  get state(): SessionModelState {
    return this.states.value;
  }

  get terminalId(): string | undefined {
    return this.init?.terminalId;
  }

  get shellType(): ShellType | undefined {
    return this.init?.shellType;
  }

  get profile(): ShellProfile | undefined {
    return this.init?.profile;
  }

  get os(): string | undefined {
    return this.init?.os;
  }

  get host(): string | null {
    return this.init?.host ?? null;
  }

  get sessionToken(): string | null {
    return this.token;
  }

  setSessionToken(token: string): void {
    this.token = token;
  }

  get capabilities(): ShellCapabilities | null {
    return this.state.capabilities;
  }

  /** What the integration announced, with the shell's context. */
  applyHandshake(capabilities: ShellCapabilities, context: ShellContext): void {
    this.patch({ capabilities, shellContext: context });
  }

  get isRestoring(): boolean {
    return this.restoring;
  }

  beginRestore(): void {
    this.restoring = true;
  }

  endRestore(): void {
    this.restoring = false;
  }

  get commands(): readonly CommandRecord[] {
    return this.commandList;
  }

  replaceCommands(records: CommandRecord[]): void {
    this.commandList = records.map((r) => ({ ...r, data: { ...r.data } }));
  }

  addCommand(record: CommandRecord): void {
    this.commandList.push(record);
  }

  /** The newest command whose prompt scrolled above the visible rows, when one is marked. */
  firstCommandOutOfViewport(): CommandRecord | undefined {
    return this.commandList.find((c) => c.isFirstCommandOutOfViewport);
  }

  setDirectory(directory: string): void {
    this.patch({ directory });
  }

  setTitle(title: string): void {
    if (title === this.state.title) return;
    this.patch({ title });
    this.report({ type: 'titleChanged', title });
  }

  setInput(input: string): void {
    this.patch({ input });
  }

  setCommandRunning(running: boolean): void {
    if (running === this.state.isCommandRunning) return;
    this.patch({ isCommandRunning: running });
    this.report({ type: 'busyChanged', isBusy: running });
  }

  markUnread(): void {
    this.patch({ hasUnreadNotification: true });
  }

  clearUnread(): void {
    if (this.state.hasUnreadNotification) this.patch({ hasUnreadNotification: false });
  }

  report(fact: ModelFact): void {
    if (!this.facts.closed) this.facts.next(fact);
  }

  dispose(): void {
    this.facts.complete();
    this.states.complete();
  }

  private patch(change: Partial<SessionModelState>): void {
    if (this.states.closed) return;
    this.states.next({ ...this.states.value, ...change });
  }
}
