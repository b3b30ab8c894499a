// A terminal's shell context: which shell runs, on which operating system its files live, inside
// which WSL distribution and on which paired machine. The context partitions the history and picks
// the path adapter; the stack follows the user into nested shells (ssh, sudo, docker, …).
import type { ShellProfile, ShellType } from '../ports/pty.port.js';
import { PathAdapter, createPathAdapter } from './path-adapters.js';

export type BackendOs = 'windows' | 'linux' | 'macos';

export interface ShellContext {
  shellType: ShellType;
  backendOs: BackendOs;
  /** Only for Bash or ZSH on "windows" inside a WSL distribution. */
  wslDistroName?: string;
  /** The paired machine's id; absent for this machine. */
  host?: string;
}

/** What the shell's integration announced it can do. */
export interface ShellCapabilities {
  shellVersion?: string;
  nativeActions: string[];
  bracketedPaste: boolean;
  degradedReason?: string;
}

/** What the capabilities message names about the shell. */
export interface HandshakeContext {
  shell: string;
  os: string;
  distro: string;
}

export interface ContextStackEntry {
  /** Absent for an unknown context (inside a nested shell). */
  context?: ShellContext;
  capabilities?: ShellCapabilities;
  pathAdapter?: PathAdapter;
  revision: number;
}

export const CONTEXT_CHANGING_COMMANDS: ReadonlySet<string> = new Set([
  'ssh',
  'wsl',
  'wsl.exe',
  'su',
  'sudo',
  'doas',
  'sh',
  'bash',
  'zsh',
  'fish',
  'nu',
  'pwsh',
  'powershell',
  'cmd',
  'docker',
  'podman',
  'kubectl',
  'nix-shell',
  'nix',
  'chroot',
  'tmux',
  'screen',
]);

const isPosixShell = (t: string) => t === 'Bash' || t === 'ZSH';

export function isWslContext(c: ShellContext): boolean {
  return c.backendOs === 'windows' && isPosixShell(c.shellType) && !!c.wslDistroName;
}

export function isRemoteContext(c: ShellContext): boolean {
  return !!c.host;
}

/** The context's key: backend OS, shell type, WSL distribution ('' outside WSL), host ('' here). */
export function contextKey(c: ShellContext): [string, string, string, string] {
  return [c.backendOs, c.shellType, isWslContext(c) ? c.wslDistroName! : '', c.host ?? ''];
}

export function sameContext(a: ShellContext | undefined, b: ShellContext | undefined): boolean {
  if (!a || !b) return a === b;
  return contextKey(a).join('\0') === contextKey(b).join('\0');
}

export function toBackendOs(os: string | undefined | null): BackendOs {
  return os === 'windows' || os === 'macos' ? os : 'linux';
}

function isWslLauncher(program: string): boolean {
  const p = program.replace(/\\/g, '/').toLowerCase();
  return p.endsWith('/wsl.exe') || p === 'wsl.exe' || p.endsWith('/wsl');
}

function distroFromProfile(profile: ShellProfile): string | undefined {
  const env = profile.env ?? {};
  for (const key of ['WSL_DISTRO_NAME', 'ZELTO_WSL_DISTRO']) {
    const v = env[key]?.trim();
    if (v) return v;
  }
  const args = profile.args ?? [];
  for (let i = 0; i < args.length; i++) {
    const a = args[i]!.trim();
    if ((a === '-d' || a === '--distribution') && i + 1 < args.length) {
      const v = args[i + 1]!.trim();
      if (v) return v;
    }
  }
  for (const a of args) {
    const t = a.trim();
    if (t.startsWith('--distribution=')) {
      const v = t.slice('--distribution='.length).trim();
      if (v) return v;
    }
  }
  return undefined;
}

/** The context a terminal starts in, from its profile and the machine it runs on. */
export function startContext(
  shellType: ShellType,
  profile: ShellProfile,
  os: string,
  host?: string | null,
): ShellContext {
  const context: ShellContext = { shellType, backendOs: toBackendOs(os) };
  if (host) context.host = host;
  if (context.backendOs === 'windows' && isPosixShell(shellType) && profile.path && isWslLauncher(profile.path)) {
    const distro = distroFromProfile(profile);
    if (distro) context.wslDistroName = distro;
  }
  return context;
}

const SHELLS: Record<string, ShellType> = { bash: 'Bash', zsh: 'ZSH', pwsh: 'PowerShell', powershell: 'PowerShell' };

/** The context a capabilities message names; undefined for a shell this system does not know. */
export function contextFromHandshake(h: HandshakeContext, current: ShellContext | undefined): ShellContext | undefined {
  const shellType = SHELLS[h.shell];
  if (!shellType) return undefined;
  const distro = h.distro.trim();
  const host = current?.host;
  if (distro && current?.backendOs === 'windows' && isPosixShell(shellType)) {
    return { shellType, backendOs: 'windows', wslDistroName: distro, ...(host ? { host } : {}) };
  }
  const backendOs: BackendOs =
    h.os === 'linux' || h.os === 'macos' || h.os === 'windows' ? h.os : (current?.backendOs ?? 'linux');
  return { shellType, backendOs, ...(host ? { host } : {}) };
}

/** The command's first word as the context test sees it: after the last separator, lower-cased. */
export function firstCommandWord(command: string): string {
  const word = command.trim().split(/\s+/)[0] ?? '';
  const cut = Math.max(word.lastIndexOf('/'), word.lastIndexOf('\\'));
  return word.slice(cut + 1).toLowerCase();
}

export function isContextChangingCommand(command: string): boolean {
  return CONTEXT_CHANGING_COMMANDS.has(firstCommandWord(command));
}

function adapterFor(context: ShellContext | undefined): PathAdapter | undefined {
  if (!context) return undefined;
  try {
    return createPathAdapter(context);
  } catch {
    return undefined;
  }
}

/** One terminal's stack of contexts; revisions come from one counter starting at 1. */
export class ContextStack {
  private entries: ContextStackEntry[];
  private counter = 0;

  constructor(start: ShellContext) {
    this.entries = [{ context: start, pathAdapter: adapterFor(start), revision: 0 }];
  }

  get depth(): number {
    return this.entries.length;
  }

  get top(): ContextStackEntry | undefined {
    return this.entries[this.entries.length - 1];
  }

  /** The bottom entry's context: the one the terminal started in, as the integration corrected it. */
  get base(): ShellContext | undefined {
    return this.entries[0]?.context;
  }

  get isInBaseContext(): boolean {
    return this.entries.length === 1 && this.entries[0]!.context !== undefined;
  }

  /** The topmost known context. */
  get shellContext(): ShellContext | undefined {
    for (let i = this.entries.length - 1; i >= 0; i--) if (this.entries[i]!.context) return this.entries[i]!.context;
    return undefined;
  }

  /** The adapter of the topmost known context. */
  get pathAdapter(): PathAdapter | undefined {
    for (let i = this.entries.length - 1; i >= 0; i--)
      if (this.entries[i]!.pathAdapter) return this.entries[i]!.pathAdapter;
    return undefined;
  }

  get capabilities(): ShellCapabilities | undefined {
    return this.top?.capabilities;
  }

  get revision(): number {
    return this.top?.revision ?? 0;
  }

  get isContextKnown(): boolean {
    return this.top?.context !== undefined;
  }

  /** A capabilities message: pushed when a known shell reports from inside a running command, else replaces the top. */
  applyHandshake(capabilities: ShellCapabilities, handshake: HandshakeContext, commandRunning: boolean): void {
    const context = contextFromHandshake(handshake, this.shellContext);
    const entry: ContextStackEntry = {
      context,
      capabilities,
      pathAdapter: adapterFor(context),
      revision: ++this.counter,
    };
    if (commandRunning && this.isContextKnown) this.entries.push(entry);
    else this.entries[this.entries.length - 1] = entry;
  }

  /** A context-changing command started in the base context. */
  enterUnknownContext(): void {
    this.entries.push({ revision: ++this.counter });
  }

  /** A prompt arrived: a nested entry is left. Returns whether one was. */
  popContextOnCommandEnd(): boolean {
    if (this.entries.length <= 1) return false;
    this.entries.pop();
    this.counter++;
    return true;
  }
}
