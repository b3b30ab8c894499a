// The application's facts and settings services: paths, the operating system, configuration
// sources, keyboard layout, keep-awake, shells found, updates, actions from the command line.
import { Observable } from 'rxjs';
import { Native, UnlistenFn } from './native.js';
import { plain } from './invoke.js';
import { eventStream } from './events.js';
import { os, path } from './bridge/services.js';

export class PathsPort {
  constructor(private readonly native: Native) {}

  async join(...parts: string[]): Promise<string> {
    return path.join(parts, this.native);
  }
  async dirname(p: string): Promise<string> {
    return path.dirname(p, this.native);
  }
  async homeDir(): Promise<string> {
    return path.homeDir(this.native);
  }
  /** ".zelto" in the home folder, ".zelto-dev" in development mode. */
  zeltoHomeDir(devMode: boolean): Promise<string> {
    return plain<string>(this.native, 'get_zelto_home_dir', { devMode });
  }
  zeltoConfigFilePath(devMode: boolean): Promise<string> {
    return plain<string>(this.native, 'get_zelto_config_file_path', { devMode });
  }
  /** The legacy database file (the one in use is opened by the database port). */
  zeltoDbFilePath(devMode: boolean): Promise<string> {
    return plain<string>(this.native, 'get_zelto_db_file_path', { devMode });
  }
  zeltoLogFilePath(): Promise<string> {
    return plain<string>(this.native, 'get_zelto_log_file_path');
  }
}

export type Platform = 'linux' | 'windows' | 'macos';

const PLATFORMS: Record<string, Platform> = {
  linux: 'linux',
  windows: 'windows',
  macos: 'macos',
  darwin: 'macos',
  win32: 'windows',
};

/** The platform a user-agent text names; Linux unless it says otherwise. */
export function platformOfUserAgent(userAgent: string): Platform {
  const ua = userAgent.toLowerCase();
  if (ua.includes('mac')) return 'macos';
  if (ua.includes('win')) return 'windows';
  return 'linux';
}

export class OsPort {
  constructor(
    private readonly native: Native,
    private readonly userAgent: () => string = () => globalThis.navigator?.userAgent ?? '',
  ) {}

  async platform(): Promise<Platform> {
    try {
      const type = await os.type(this.native);
      const known = typeof type === 'string' ? PLATFORMS[type] : undefined;
      if (known) return known;
    } catch {
      // the browser's own word below
    }
    return platformOfUserAgent(this.userAgent());
  }

  /** The machine's name, or null when the shell cannot tell. */
  async hostname(): Promise<string | null> {
    try {
      const name = await os.hostname(this.native);
      return typeof name === 'string' ? name : null;
    } catch {
      return null;
    }
  }
}

export class CliOverridesPort {
  constructor(private readonly native: Native) {}

  /** The `--set` lines of this process ("key=value", one per line), or null. */
  getSerializedOverrides(): Promise<string | null> {
    return plain<string | null>(this.native, 'get_cli_config_set_overrides');
  }
}

export class DefaultConfigPort {
  constructor(private readonly native: Native) {}

  /** The built-in default configuration text. */
  read(): Promise<string> {
    return plain<string>(this.native, 'get_default_config');
  }
}

export class KeyboardLayoutPort {
  constructor(private readonly native: Native) {}

  /** The active keyboard layout's name, or null. */
  load(): Promise<string | null> {
    return plain<string | null>(this.native, 'get_keyboard_layout');
  }
}

export class KeepAwakePort {
  constructor(private readonly native: Native) {}

  set(on: boolean): Promise<void> {
    return plain(this.native, 'keep_awake_set', { on });
  }
}

export interface ShellInfo {
  name: string;
  path: string;
  shell_type: string;
}

export class ShellListPort {
  constructor(private readonly native: Native) {}

  /** The shells installed on this machine. */
  load(): Promise<ShellInfo[]> {
    return plain<ShellInfo[]>(this.native, 'list_shells');
  }
}

export type UpdaterPhase = 'idle' | 'checking' | 'upToDate' | 'available' | 'downloading' | 'ready' | 'failed';

export interface UpdaterState {
  phase: UpdaterPhase;
  currentVersion: string;
  version: string | null;
  installable: boolean;
  /** False in a build without an update feed: it never checks. */
  checkable: boolean;
}

export class UpdaterPort {
  /** The state now, then every change. */
  readonly state$: Observable<UpdaterState>;
  /** A newly found version, announced to this window. */
  readonly announcement$: Observable<UpdaterState>;

  constructor(private readonly native: Native) {
    this.state$ = eventStream<UpdaterState>(native, 'updater-state', 'app', () =>
      plain<UpdaterState>(native, 'updater_state'),
    );
    this.announcement$ = eventStream<UpdaterState>(native, 'updater-announcement', 'window');
  }

  setPrereleases(on: boolean): Promise<void> {
    return plain(this.native, 'updater_set_prereleases', { prereleases: on });
  }

  /** The outcome arrives on `state$`. */
  check(force: boolean, download: boolean): Promise<void> {
    return plain(this.native, 'updater_check', { force, download });
  }

  /** Quits, installs the downloaded update and restarts. */
  install(): Promise<void> {
    return plain(this.native, 'updater_install');
  }
}

export class CliActionsPort {
  constructor(private readonly native: Native) {}

  /** Actions asked for by the command line: the name and its arguments joined with ":". */
  register(handler: (action: string) => void): Promise<UnlistenFn> {
    return this.native.listen<string>('cli-action', handler);
  }

  /** Notices for the user from a second start of the executable. */
  registerNotice(handler: (notice: string) => void): Promise<UnlistenFn> {
    return this.native.listen<string>('cli-notice', handler);
  }
}

export class RunnableActionsPort {
  constructor(private readonly native: Native) {}

  /** The actions this window runs when asked (`dispatched`) and those it knows but cannot run now. */
  set(dispatched: readonly string[], inactive: readonly string[]): Promise<void> {
    return plain(this.native, 'set_runnable_actions', { dispatched: [...dispatched], inactive: [...inactive] });
  }
}
