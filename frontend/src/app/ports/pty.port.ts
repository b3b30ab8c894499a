// The terminal commands and the per-terminal events.
import { Native, UnlistenFn, terminalEvent } from './native.js';
import { typed } from './invoke.js';
import { OutputHandle, OutputListener, TerminalSize, openStream } from './output-channel.js';

export type ShellType = 'Bash' | 'ZSH' | 'PowerShell';

/** A shell profile as the terminal host reads it. */
export interface ShellProfile {
  shell_type: ShellType;
  path: string | null;
  args?: string[] | null;
  env?: Record<string, string> | null;
  working_dir?: string | null;
  enable_shell_integration?: boolean | null;
  inject_zelto_cli?: boolean | null;
  load_user_rc?: boolean | null;
  /** The front end's own: the profile's name and the paired machine it belongs to. */
  name?: string;
  machine?: string;
}

/** Two profiles are the same when their names and machines are (absent equals absent). */
export function sameShellProfile(a: ShellProfile, b: ShellProfile): boolean {
  return (a.name ?? null) === (b.name ?? null) && (a.machine ?? null) === (b.machine ?? null);
}

export interface SpawnOptions {
  terminal_id: string;
  size: TerminalSize;
  profile: ShellProfile;
  integration_version: string;
}

/** Another window or another instance: `name` and `machine`, both optional. */
export interface OtherZelto {
  name?: string | null;
  machine?: string | null;
}

export function sameOtherZelto(a: OtherZelto, b: OtherZelto): boolean {
  return (a.name ?? null) === (b.name ?? null) && (a.machine ?? null) === (b.machine ?? null);
}

export type TerminalExit =
  | { kind: 'exited'; code: number }
  | { kind: 'killedByAnotherClient' }
  | { kind: 'ptyFailed' }
  | { kind: 'connectionLost' }
  | { kind: 'hungUp' };

export interface ExitNotice {
  reason: TerminalExit;
}

export type Shown =
  { kind: 'you' } | { kind: 'other'; by: OtherZelto; owner?: boolean } | { kind: 'nobody'; yours: boolean };

export interface SessionView {
  version: number;
  shown: Shown;
  readers: OtherZelto[];
  stopped: boolean;
  ended: TerminalExit | null;
}

export interface SpawnResult {
  shellProcessId: number | null;
}

export interface AttachResult {
  version: number;
  [key: string]: unknown;
}

export interface Where {
  terminalId: string;
  host?: string | null;
}

export class PtyPort {
  constructor(private readonly native: Native) {}

  spawn(options: SpawnOptions, sink: OutputListener): OutputHandle<SpawnResult> {
    return openStream(this.native, sink, (onData) => typed<SpawnResult>(this.native, 'pty_spawn', { options, onData }));
  }

  attach(where: Where, sink: OutputListener): OutputHandle<AttachResult> {
    return openStream(this.native, sink, (onData) =>
      typed<AttachResult>(this.native, 'pty_attach', {
        terminalId: where.terminalId,
        host: where.host ?? null,
        onData,
      }),
    );
  }

  watch(where: Where, sink: OutputListener): OutputHandle<unknown> {
    return openStream(this.native, sink, (onData) =>
      typed<unknown>(this.native, 'pty_watch', { terminalId: where.terminalId, host: where.host ?? null, onData }),
    );
  }

  unwatch(where: Where): Promise<void> {
    return typed(this.native, 'pty_unwatch', { terminalId: where.terminalId, host: where.host ?? null });
  }

  stopReadAlong(terminalId: string): Promise<void> {
    return typed(this.native, 'pty_stop_read_along', { terminalId });
  }

  follow(where: Where): Promise<SessionView> {
    return typed(this.native, 'pty_follow', { terminalId: where.terminalId, host: where.host ?? null });
  }

  place(terminalId: string, placement: unknown, host: string | null = null): Promise<void> {
    return typed(this.native, 'pty_place', { host, terminalId, placement });
  }

  ack(terminalId: string, channel: number, seq: number): Promise<void> {
    return typed(this.native, 'pty_ack', { terminalId, channel, seq });
  }

  replayed(terminalId: string, size: TerminalSize | null): Promise<void> {
    return typed(this.native, 'pty_replayed', { terminalId, size: size ?? null });
  }

  paneClosed(terminalId: string, host: string | null = null): Promise<void> {
    return typed(this.native, 'pty_pane_closed', { host, terminalId });
  }

  resize(terminalId: string, size: TerminalSize): Promise<void> {
    return typed(this.native, 'pty_resize', { terminalId, size });
  }

  write(terminalId: string, data: string): Promise<void> {
    return typed(this.native, 'pty_write', { terminalId, data });
  }

  executeLineEditorAction(terminalId: string, action: string, payload?: unknown): Promise<void> {
    return typed(this.native, 'pty_execute_line_editor_action', {
      terminalId,
      action,
      payloadJson: payload === undefined ? null : JSON.stringify(payload),
    });
  }

  onExit(terminalId: string, handler: (notice: ExitNotice) => void): Promise<UnlistenFn> {
    return this.native.listen<ExitNotice>(terminalEvent('pty-exit', terminalId), handler);
  }

  onSessionState(terminalId: string, handler: (view: SessionView) => void): Promise<UnlistenFn> {
    return this.native.listen<SessionView>(terminalEvent('pty-session-state', terminalId), handler);
  }

  onWatchEnded(terminalId: string, handler: () => void): Promise<UnlistenFn> {
    return this.native.listen(terminalEvent('pty-watch-ended', terminalId), () => handler());
  }
}
