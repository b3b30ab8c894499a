// Terminal hosts beyond the terminals themselves: sessions and machines, pairing, program status,
// process trees, the files of a session's machine and programs run in a terminal's context.
import { Observable } from 'rxjs';
import { Native, UnlistenFn } from './native.js';
import { typed } from './invoke.js';
import { OtherZelto, ShellProfile, TerminalExit } from './pty.port.js';
import { TerminalSize } from './output-channel.js';

export interface SessionPlacement {
  workspace?: { id: string; name: string; position: number; color: string | null } | null;
  tab?: { id: string; title: string; position: number } | null;
  splits?: { direction: 'horizontal' | 'vertical'; ratio: number; second: boolean }[];
  title?: string | null;
  directory?: string | null;
}

/** Where the session is shown; the host tags it with `to`. */
export type Attached = { to: 'nowhere' } | { to: 'thisClient' } | { to: 'otherClient'; by: OtherZelto; owner: boolean };

export interface SessionInfo {
  terminalId: string;
  placement: SessionPlacement | null;
  profile: ShellProfile | null;
  size: TerminalSize;
  attached: Attached;
  openedBy: { byYou: boolean; machine?: string | null } | null;
  version: number;
  /** Given by `session` only. */
  shownInThisWindow?: boolean;
  ended?: TerminalExit | null;
}

export interface HostInfo {
  os: string;
}

export interface RemoteState {
  status: 'connecting' | 'connected';
  statusShared: boolean;
  profiles: string[];
  way: 'direct' | 'relay';
}

export interface IntegrationFile {
  relativePath: string;
  content: string;
}

export interface OfferedProfile {
  name: string;
  profile: ShellProfile;
  integrationVersion: string;
}

export class HostsPort {
  constructor(private readonly native: Native) {}

  /** Opens (or reuses) the connection to a paired machine's host. */
  connect(id: string): Promise<HostInfo> {
    return typed<HostInfo>(this.native, 'host_connect', { id });
  }

  installShellIntegration(version: string, files: readonly IntegrationFile[]): Promise<void> {
    return typed(this.native, 'host_install_shell_integration', { version, files: [...files] });
  }

  /** The sessions of a machine's host; null or absent for this machine. */
  sessions(host?: string | null): Promise<SessionInfo[]> {
    return typed<SessionInfo[]>(this.native, 'host_sessions', { host: host ?? null });
  }

  session(host: string | null | undefined, terminalId: string): Promise<SessionInfo> {
    return typed<SessionInfo>(this.native, 'host_session', { host: host ?? null, terminalId });
  }

  killSession(host: string | null | undefined, terminalId: string): Promise<void> {
    return typed(this.native, 'host_kill_session', { host: host ?? null, terminalId });
  }

  /** Which profiles paired machines may start here, and the default one. */
  offerProfiles(profiles: readonly OfferedProfile[], defaultName?: string | null): Promise<void> {
    return typed(this.native, 'host_offer_profiles', { profiles: [...profiles], default: defaultName ?? null });
  }

  /** Starts a shell on a paired machine; resolves to its terminal id. */
  startShell(host: string, profile?: string | null, workingDir?: string | null): Promise<string> {
    return typed<string>(this.native, 'host_start_shell', {
      host,
      profile: profile ?? null,
      workingDir: workingDir ?? null,
    });
  }

  disconnect(id: string): Promise<void> {
    return typed(this.native, 'host_disconnect', { id });
  }

  /** Every paired machine's connection state, by machine id. */
  connections(): Promise<Record<string, RemoteState>> {
    return typed<Record<string, RemoteState>>(this.native, 'host_connections');
  }

  /** Whether paired machines may follow the program statuses of this machine's terminals. */
  shareStatus(on: boolean): Promise<void> {
    return typed(this.native, 'host_share_status', { on });
  }

  /** The machine whose session list changed; undefined for this machine. */
  onSessionsChanged(handler: (host?: string) => void): Promise<UnlistenFn> {
    return this.native.listen<string | null>(
      'host-sessions-changed',
      (host) => (typeof host === 'string' ? handler(host) : handler()),
      'app',
    );
  }

  onConnectionsChanged(handler: () => void): Promise<UnlistenFn> {
    return this.native.listen('host-connections-changed', () => handler(), 'app');
  }
}

export interface PairedMachine {
  name: string;
  endpointId: string;
}

export interface NearbyMachine {
  id: string;
  name: string;
}

export interface PairingView {
  invitation: string | null;
  machines: PairedMachine[];
  closesInMs: number | null;
  nearby: NearbyMachine[];
}

/** A check number to compare with the other machine. */
export interface PairRequest {
  id: string;
  name: string;
  check: string;
}

export class PairingPort {
  constructor(private readonly native: Native) {}

  state(): Promise<PairingView> {
    return typed<PairingView>(this.native, 'pairing_state');
  }

  /** Switches pairing on with a relay address, or none. */
  enable(relay?: string | null): Promise<void> {
    return typed(this.native, 'pairing_enable', { relay: relay ?? null });
  }

  disable(): Promise<void> {
    return typed(this.native, 'pairing_disable');
  }

  /** Opens the pairing window (nearby machines see this one) or closes it. */
  setOpen(open: boolean): Promise<void> {
    return typed(this.native, 'pairing_set_open', { open });
  }

  /** Pairs with a nearby machine or an invitation; `onRequest` gets the check to compare. */
  async pair(id: string, onRequest: (request: PairRequest) => void): Promise<PairedMachine> {
    const channel = this.native.channel<PairRequest>((m) => onRequest(m as PairRequest));
    try {
      return await typed<PairedMachine>(this.native, 'pairing_pair', { id, onRequest: channel });
    } finally {
      // nothing more comes once the handshake is over
      channel.close();
    }
  }

  answer(id: string, confirmed: boolean): Promise<void> {
    return typed(this.native, 'pairing_answer', { id, confirmed });
  }

  rename(id: string, name: string): Promise<void> {
    return typed(this.native, 'pairing_rename', { id, name });
  }

  /** True when the other machine confirmed, false when it could not be reached. */
  remove(id: string): Promise<boolean> {
    return typed<boolean>(this.native, 'pairing_remove', { id });
  }

  onAsked(handler: (asked: NearbyMachine) => void): Promise<UnlistenFn> {
    return this.native.listen<NearbyMachine>('pairing-asked', handler);
  }

  onRequest(handler: (request: PairRequest) => void): Promise<UnlistenFn> {
    return this.native.listen<PairRequest>('pairing-request', handler);
  }

  /** The id of a request that was answered elsewhere, declined or timed out. */
  onRequestEnded(handler: (id: string) => void): Promise<UnlistenFn> {
    return this.native.listen<string>('pairing-request-ended', handler);
  }

  onChanged(handler: () => void): Promise<UnlistenFn> {
    return this.native.listen('pairing-changed', () => handler());
  }
}

export type ProgramState = 'idle' | 'working' | 'done' | 'blocked' | 'error';

export interface ProgramStatusRecord {
  id: string;
  state: ProgramState;
  blockedOn?: 'permission' | 'question' | 'auth' | null;
  progress?: number | null;
  app?: string | null;
  title?: string | null;
  msg?: string | null;
}

export interface ProgramStatusMessage {
  terminalId: string;
  host: string | null;
  records: ProgramStatusRecord[];
  running: boolean;
  quiet: boolean;
}

// This machine's statuses come without a host; the window's stores know them by a null one.
function thisMachineAsNull(status: ProgramStatusMessage): ProgramStatusMessage {
  return status.host === undefined ? { ...status, host: null } : status;
}

export class ProgramStatusPort {
  constructor(private readonly native: Native) {}

  listen(handler: (status: ProgramStatusMessage) => void): Promise<UnlistenFn> {
    return this.native.listen<ProgramStatusMessage>('program-status', (s) => handler(thisMachineAsNull(s)));
  }

  /** The statuses of every connected host (late hosts left out). */
  async current(): Promise<ProgramStatusMessage[]> {
    return (await typed<ProgramStatusMessage[]>(this.native, 'host_program_statuses')).map(thisMachineAsNull);
  }
}

export type ProcessStatus = 'Running' | 'Zombie' | 'Idle' | 'Stopped' | 'Sleeping' | 'Dead' | 'OtherUncategorized';

export interface ProcessDetails {
  processId: number;
  parentProcessId: number | null;
  name: string;
  currentWorkingDirectory: string | null;
  status: ProcessStatus;
  runTimeSeconds: number;
  memoryBytes: number;
}

export interface ProcessTreeSnapshot {
  rootProcessId: number;
  rootProcess: ProcessDetails | null;
  descendants: ProcessDetails[];
}

export class ProcessTreePort {
  constructor(private readonly native: Native) {}

  getProcessTreeByTerminalId(terminalId: string): Promise<ProcessTreeSnapshot> {
    return typed<ProcessTreeSnapshot>(this.native, 'pty_get_process_tree_by_terminal_id', { terminalId });
  }

  /** Ends the process and the processes it started. */
  terminateProcess(terminalId: string, processId: number): Promise<void> {
    return typed(this.native, 'pty_terminate_process', { terminalId, processId });
  }

  terminateForegroundJob(terminalId: string): Promise<void> {
    return typed(this.native, 'pty_terminate_foreground_job', { terminalId });
  }
}

export interface TextFile {
  content: string;
  /** The file was longer than the bytes asked for. */
  truncated: boolean;
}

export interface SessionDirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
}

export class SessionFilesPort {
  constructor(private readonly native: Native) {}

  /** Reads a file on the terminal's machine; a missing or unreadable one fails with code "io". */
  readTextFile(terminalId: string, path: string, maxBytes?: number | null): Promise<TextFile> {
    return typed<TextFile>(this.native, 'session_read_text_file', { terminalId, path, maxBytes: maxBytes ?? null });
  }

  list(terminalId: string, path: string, query = '', kind?: 'directory' | 'file' | null): Promise<SessionDirEntry[]> {
    return typed<SessionDirEntry[]>(this.native, 'session_list_dir', { terminalId, path, query, kind: kind ?? null });
  }

  /** One notification per change of the path on the terminal's machine, while subscribed. */
  watchChanges$(terminalId: string, path: string): Observable<void> {
    return new Observable<void>((subscriber) => {
      let left = false;
      let watch: number | null = null;
      const unwatch = (id: number) => {
        typed(this.native, 'session_unwatch_path', { watch: id }).catch(() => {});
      };
      const onChange = this.native.channel(() => {
        if (!left) subscriber.next();
      });
      typed<number>(this.native, 'session_watch_path', { terminalId, path, onChange }).then(
        (id) => {
          if (left) unwatch(id);
          else watch = id;
        },
        (e: unknown) => {
          onChange.close();
          subscriber.error(e);
        },
      );
      return () => {
        left = true;
        onChange.close();
        if (watch !== null) unwatch(watch);
        watch = null;
      };
    });
  }
}

export type RunAnswerKind = 'prompt' | 'credential' | 'credential_rejected';

export interface RunOptions {
  /** The terminal whose machine and context run the program. */
  terminalId: string;
  program: string;
  args: readonly string[];
  cwd: string;
  /** Questions raised by the run carry this id. */
  promptSession: string;
  /** The kinds of question this window answers for the run. */
  answers: readonly RunAnswerKind[];
  /** Idle time after which the program is ended (exit code 124). */
  timeoutMs?: number | null;
  stdin?: string | null;
  maxOutputBytes?: number | null;
}

export interface RunResult {
  stdout: string;
  stderr: string;
  exitCode: number;
  truncated: boolean;
}

export class CommandRunnerPort {
  constructor(private readonly native: Native) {}

  execute(options: RunOptions): Promise<RunResult> {
    return typed<RunResult>(this.native, 'command_runner_execute', {
      terminalId: options.terminalId,
      program: options.program,
      args: [...options.args],
      cwd: options.cwd,
      promptSession: options.promptSession,
      answers: [...options.answers],
      timeoutMs: options.timeoutMs ?? null,
      stdin: options.stdin ?? null,
      maxOutputBytes: options.maxOutputBytes ?? null,
    });
  }
}
