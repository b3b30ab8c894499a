// Paths as the three shells see them, exchanged in one canonical form: a Windows drive as "/c/…",
// a share as "//unc/server/share/…", a WSL distribution's files as "//wsl/name/…", anything else
// as the POSIX path itself. An adapter normalises what a shell reports into that form and renders
// it back for the host's file system, for display, or as a quoted shell argument.
import type { ShellType } from '../ports/pty.port.js';
import type { ShellContext } from './shell-context.js';

export type RenderPurpose = 'backend_fs' | 'display' | 'insert_arg';
export type QuoteMode = 'never' | 'if-needed' | 'always';

export interface RenderOptions {
  purpose: RenderPurpose;
  quoteMode?: QuoteMode;
}

/**
 * A joined text in canonical shape: "/" separators, no empty, "." or ".." parts. On a POSIX file
 * system a backslash is an ordinary character of a name and stays; elsewhere it separates.
 */
export function canonicalize(text: string, posix = false): string {
  const slashed = posix ? text : text.replace(/\\/g, '/');
  const virtual = slashed.startsWith('//');
  const parts: string[] = [];
  for (const part of slashed.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return (virtual ? '//' : '/') + parts.join('/');
}

function trimTrailingSlashes(path: string): string {
  let p = path;
  while (p.length > 1 && p.endsWith('/')) p = p.slice(0, -1);
  return p;
}

const DRIVE = /^([A-Za-z]):(?:[/\\](.*))?$/s;
const UNC = /^(?:\/\/|\\\\)([^/\\]+)[/\\]([^/\\]+)(?:[/\\]+(.*))?$/s;
const MNT_DRIVE = /^\/mnt\/([A-Za-z])\/(.*)$/s;
const SLASH_DRIVE = /^\/([A-Za-z]):(?:\/(.*))?$/s;
const CANONICAL_DRIVE = /^\/([a-zA-Z])(?:\/(.*))?$/s;

// Control characters (C0, DEL, C1): a line editor acts on them before any quoting could help.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const POSIX_NEEDS_QUOTES = /[\\'"$`!*?|&;<>()[\]{}\s]|^[#~]/;
const POWERSHELL_NEEDS_QUOTES = /[\s`"'$&|<>(){};]/;

export abstract class PathAdapter {
  constructor(readonly context: ShellContext) {}

  abstract readonly shellType: ShellType;

  /** The canonical form of a path the shell reported; throws on anything it cannot place. */
  normalize(input: string): string {
    if (!input.trim()) throw new Error('Empty path');
    if (this.posix) {
      // Names are kept byte for byte: no drive or share forms, no trimming of a name's own blanks.
      const path = input.replace(/^\s+/, '');
      if (!path.startsWith('/')) throw new Error(`Unrecognized absolute path: ${input}`);
      return canonicalize(path.replace(/^\/+/, '/'), true);
    }
    const path = input.trim();
    let m = DRIVE.exec(path);
    if (m) return canonicalize(`/${m[1]!.toLowerCase()}/${(m[2] ?? '').replace(/\\/g, '/')}`);
    m = UNC.exec(path);
    if (m) {
      const server = m[1]!;
      const rest = m[3] ?? '';
      const lower = server.toLowerCase();
      if (lower === 'wsl' || lower === 'wsl.localhost') return canonicalize(`//wsl/${m[2]}/${rest}`);
      // a path already in canonical share form stays as it is
      if (server === 'unc') return canonicalize(`//unc/${m[2]}/${rest}`);
      return canonicalize(`//unc/${server}/${m[2]}/${rest}`);
    }
    m = MNT_DRIVE.exec(path);
    if (m) return canonicalize(`/${m[1]!.toLowerCase()}/${m[2]}`);
    m = SLASH_DRIVE.exec(path);
    if (m) return canonicalize(`/${m[1]!.toLowerCase()}/${m[2] ?? ''}`);
    if (path.startsWith('/')) {
      const distro = this.wslDistro();
      if (distro) return canonicalize(`//wsl/${distro}/${path.replace(/^\/+/, '')}`);
      return canonicalize(path);
    }
    throw new Error(`Unrecognized absolute path: ${input}`);
  }

  /** The path for the host, for the eye or as a shell argument; null when it has no such form. */
  render(path: string, options: RenderOptions): string | null {
    const canonical = canonicalize(path, this.posix);
    if (options.purpose === 'backend_fs') return this.backendForm(canonical);
    const shown = this.displayForm(canonical);
    if (shown === null || options.purpose === 'display') return shown;
    if (CONTROL.test(shown)) return null;
    const mode = options.quoteMode ?? 'if-needed';
    if (mode === 'never' || (mode === 'if-needed' && !this.needsQuotes(shown))) return shown;
    return this.quote(shown);
  }

  parentOf(path: string): string | null {
    const p = trimTrailingSlashes(path);
    if (p === '' || p === '/') return null;
    const cut = p.lastIndexOf('/');
    if (cut < 0) return null;
    return cut === 0 ? '/' : p.slice(0, cut);
  }

  basenameOf(path: string): string {
    const p = trimTrailingSlashes(path);
    if (p === '/' || p === '//') return '/';
    return p.slice(p.lastIndexOf('/') + 1);
  }

  depthOf(path: string): number {
    return path.split('/').filter((part) => part !== '').length;
  }

  /** The path separator of the shell's own style. */
  get separator(): string {
    return '/';
  }

  abstract needsQuotes(text: string): boolean;
  abstract quote(text: string): string;

  /** The shell's files lie on a POSIX file system of their own (Linux, macOS), not on Windows. */
  protected get posix(): boolean {
    return this.context.backendOs !== 'windows';
  }

  protected wslDistro(): string | undefined {
    const c = this.context;
    return c.backendOs === 'windows' && (c.shellType === 'Bash' || c.shellType === 'ZSH')
      ? c.wslDistroName || undefined
      : undefined;
  }

  protected backendForm(canonical: string): string | null {
    if (this.context.backendOs === 'windows') return windowsForm(canonical);
    if (canonical.startsWith('//'))
      throw new Error(`Virtual namespace cannot be used as posix backend path: ${canonical}`);
    return canonical;
  }

  protected displayForm(canonical: string): string | null {
    const distro = this.wslDistro();
    const prefix = `//wsl/${distro}`;
    if (distro && (canonical === prefix || canonical.startsWith(`${prefix}/`))) {
      return `/${canonical.slice(prefix.length + 1)}`.replace(/\/{3,}/g, '//');
    }
    return canonical;
  }
}

/** A canonical path as Windows names it: "C:\…", "\\server\share\…", "\\wsl.localhost\name\…". */
export function windowsForm(canonical: string): string | null {
  const back = (s: string) => s.replace(/\//g, '\\');
  const share = (server: string, rest: string) => {
    const [name, ...tail] = rest.split('/');
    if (!name) return null;
    return `\\\\${server}\\${name}\\${back(tail.join('/'))}`;
  };
  if (canonical.startsWith('//unc/')) {
    const rest = canonical.slice('//unc/'.length);
    const cut = rest.indexOf('/');
    if (cut <= 0) return null;
    return share(rest.slice(0, cut), rest.slice(cut + 1));
  }
  if (canonical.startsWith('//wsl/')) return share('wsl.localhost', canonical.slice('//wsl/'.length));
  const m = CANONICAL_DRIVE.exec(canonical);
  if (m) return `${m[1]!.toUpperCase()}:\\${back(m[2] ?? '')}`;
  return null;
}

function posixQuote(text: string): string {
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

export class BashPathAdapter extends PathAdapter {
  readonly shellType: ShellType = 'Bash';

  needsQuotes(text: string): boolean {
    return POSIX_NEEDS_QUOTES.test(text);
  }

  quote(text: string): string {
    return posixQuote(text);
  }
}

export class ZshPathAdapter extends PathAdapter {
  readonly shellType: ShellType = 'ZSH';

  // zsh also expands a word starting with "=" (to the path of a command)
  needsQuotes(text: string): boolean {
    return POSIX_NEEDS_QUOTES.test(text) || text.startsWith('=');
  }

  quote(text: string): string {
    return posixQuote(text);
  }
}

export class PowerShellPathAdapter extends PathAdapter {
  readonly shellType: ShellType = 'PowerShell';

  override get separator(): string {
    return this.context.backendOs === 'windows' ? '\\' : '/';
  }

  needsQuotes(text: string): boolean {
    return POWERSHELL_NEEDS_QUOTES.test(text);
  }

  quote(text: string): string {
    return `'${text.replace(/'/g, "''")}'`;
  }

  // PowerShell on Windows shows the Windows form; on a POSIX machine its paths are POSIX paths.
  protected override displayForm(canonical: string): string | null {
    return this.context.backendOs === 'windows' ? windowsForm(canonical) : canonical;
  }
}

export function createPathAdapter(context: ShellContext): PathAdapter {
  switch (context.shellType) {
    case 'Bash':
      return new BashPathAdapter(context);
    case 'ZSH':
      return new ZshPathAdapter(context);
    case 'PowerShell':
      return new PowerShellPathAdapter(context);
    default:
      throw new Error(`Unsupported shell type: ${String((context as { shellType: unknown }).shellType)}`);
  }
}

/** A path typed into the shell as one argument; null when the adapter cannot place or render it. */
export function renderPathForInsertion(adapter: PathAdapter | undefined, path: string): string | null {
  if (!adapter) return null;
  try {
    return adapter.render(adapter.normalize(path), { purpose: 'insert_arg' });
  } catch {
    return null;
  }
}

// --- helpers for suggestions

/** The terminal's directory for suggestions: normalised, or "/" when it is empty or cannot be. */
export function suggestionDirectory(adapter: PathAdapter | undefined, directory: string): string {
  if (!adapter || !directory.trim()) return '/';
  try {
    return adapter.normalize(directory);
  } catch {
    return '/';
  }
}

function partsOf(path: string): string[] {
  return path.split('/').filter((p) => p !== '');
}

function rootOf(path: string): string {
  const parts = partsOf(path);
  // a share's root names the share as well: two shares of one server are two roots
  if (path.startsWith('//')) return parts.slice(0, parts[0] === 'unc' ? 3 : 2).join('/');
  return parts[0] ?? '';
}

const isDrivePath = (path: string) => !path.startsWith('//') && (partsOf(path)[0]?.length ?? 0) === 1;

/** The path relative to the base; absolute when it lies on another drive or share. */
export function relativePath(path: string, base: string): string {
  const p = trimTrailingSlashes(path);
  const b = trimTrailingSlashes(base);
  const virtual = (x: string) => x.startsWith('//') || isDrivePath(x);
  if (rootOf(p) !== rootOf(b) && (virtual(p) || virtual(b))) return p;
  const pp = partsOf(p);
  const bp = partsOf(b);
  let common = 0;
  while (common < pp.length && common < bp.length && pp[common] === bp[common]) common++;
  const out = [...bp.slice(common).map(() => '..'), ...pp.slice(common)];
  return out.length ? out.join('/') : '.';
}

export function isParentTraversalOnly(relative: string): boolean {
  return relative === '.' || relative.split('/').every((p) => p === '..');
}

/** The shorter of the relative form (unless it only climbs) and the display rendering; a tie goes to the relative one. */
export function displayPath(adapter: PathAdapter, path: string, base: string): string {
  const relative = relativePath(path, base);
  const shown = adapter.render(path, { purpose: 'display' }) ?? path;
  if (isParentTraversalOnly(relative)) return shown;
  return relative.length <= shown.length ? relative : shown;
}

/** A directory's display form in the shell's style with its separator at the end. */
export function directorySuffix(shellType: ShellType, display: string): string {
  const styled = shellType === 'PowerShell' ? display.replace(/\//g, '\\') : display;
  if (styled.endsWith('/') || styled.endsWith('\\')) return styled;
  return styled + (shellType === 'PowerShell' ? '\\' : '/');
}

/** A leading run of two or more "../" shown as "..." and the separator. */
export function shortenedLabel(shellType: ShellType, label: string): string {
  const m = /^(?:\.\.[/\\]){2,}/.exec(label);
  if (!m) return label;
  return `...${shellType === 'PowerShell' ? '\\' : '/'}${label.slice(m[0].length)}`;
}

const POSIX_ESCAPED = /[\\\s"'$`!*?|&;<>()[\]{}]/g;
const POWERSHELL_ESCAPED = /[`\s"'$]/g;

export function escapeForInsertion(shellType: ShellType, text: string): string {
  return shellType === 'PowerShell'
    ? text.replace(POWERSHELL_ESCAPED, (c) => '`' + c)
    : text.replace(POSIX_ESCAPED, (c) => '\\' + c);
}

const escapeChar = (shellType: ShellType) => (shellType === 'PowerShell' ? '`' : '\\');

export function unescapeFragment(shellType: ShellType, text: string): string {
  const esc = escapeChar(shellType);
  let out = '';
  for (let i = 0; i < text.length; i++) {
    if (text[i] === esc && i + 1 < text.length) {
      out += text[i + 1];
      i++;
    } else out += text[i];
  }
  return out;
}

/** Words at unescaped white space, escape characters dropped; a final lone escape character stays. */
export function splitWords(shellType: ShellType, text: string): string[] {
  const esc = escapeChar(shellType);
  const words: string[] = [];
  let word = '';
  let open = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (c === esc) {
      if (i + 1 < text.length) {
        word += text[i + 1];
        i++;
      } else word += c;
      open = true;
    } else if (/\s/.test(c)) {
      if (open) words.push(word);
      word = '';
      open = false;
    } else {
      word += c;
      open = true;
    }
  }
  if (open) words.push(word);
  return words;
}
