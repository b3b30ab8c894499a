// The files of a terminal's machine as side panels use them: paths rendered for the host's file
// system with the terminal's path adapter, listings, text reads and watches.
import { throwError, type Observable } from 'rxjs';
import type { SessionDirEntry, TextFile } from '../ports/hosts.port.js';
import type { ShellContext } from './side-panel-session.js';

/** The part of a shell's path adapter these services use; both calls may throw. */
export interface PathAdapterLike {
  normalize(input: string): string;
  render(path: string, options: { purpose: 'backend_fs' | 'display' | 'insert_arg' }): string | null;
}

export interface SessionFilesDeps {
  files: {
    readTextFile(terminalId: string, path: string, maxBytes?: number | null): Promise<TextFile>;
    list(
      terminalId: string,
      path: string,
      query?: string,
      kind?: 'directory' | 'file' | null,
    ): Promise<SessionDirEntry[]>;
    watchChanges$(terminalId: string, path: string): Observable<void>;
  };
  adapterFor(context: ShellContext): PathAdapterLike;
}

export interface ListOptions {
  query?: string;
  directoriesOnly?: boolean;
  filesOnly?: boolean;
  limit?: number;
}

export interface ListedEntry {
  name: string;
  /** Canonical path of the entry. */
  path: string;
  isDirectory: boolean;
}

function attempt<T>(fn: () => T | null): T | null {
  try {
    return fn();
  } catch {
    return null;
  }
}

export class SessionFileSystem {
  constructor(private readonly deps: SessionFilesDeps) {}

  /** The path as given, rendered for the host's file system; null when it cannot be. */
  hostPath(path: string, context: ShellContext): string | null {
    return attempt(() => this.deps.adapterFor(context).render(path, { purpose: 'backend_fs' }));
  }

  normalizePath(path: string, context: ShellContext): string | null {
    return attempt(() => this.deps.adapterFor(context).normalize(path));
  }

  displayPath(path: string, context: ShellContext): string {
    return (
      attempt(() => {
        const adapter = this.deps.adapterFor(context);
        return adapter.render(adapter.normalize(path), { purpose: 'display' });
      }) ?? path
    );
  }

  resolvePath(base: string, path: string, context: ShellContext): string | null {
    if (path.startsWith('/') || /^[A-Za-z]:/.test(path) || path.startsWith('\\\\'))
      return this.normalizePath(path, context);
    const host = this.hostPath(base, context);
    if (host === null) return null;
    const separator = host.includes('\\') ? '\\' : '/';
    return this.normalizePath(host.endsWith(separator) ? host + path : host + separator + path, context);
  }

  async list(
    directory: string,
    terminalId: string,
    context: ShellContext,
    options: ListOptions = {},
  ): Promise<ListedEntry[]> {
    const host = this.hostPath(directory, context);
    if (host === null) return [];
    const query = (options.query ?? '').trim().toLowerCase();
    const kind = options.directoriesOnly ? 'directory' : options.filesOnly ? 'file' : null;
    const listed = await this.deps.files.list(terminalId, host, query, kind);
    const separator = host.includes('\\') ? '\\' : '/';
    const entries: ListedEntry[] = [];
    for (const e of listed) {
      if (!e.isDirectory && !e.isFile) continue;
      const path = this.normalizePath(host.endsWith(separator) ? host + e.name : host + separator + e.name, context);
      if (path !== null) entries.push({ name: e.name, path, isDirectory: e.isDirectory });
    }
    const ordered = query
      ? [
          ...entries.filter((e) => e.name.toLowerCase().startsWith(query)),
          ...entries.filter((e) => !e.name.toLowerCase().startsWith(query)),
        ]
      : entries;
    return options.limit === undefined ? ordered : ordered.slice(0, Math.max(0, options.limit));
  }

  readTextFile(
    path: string,
    terminalId: string,
    context: ShellContext,
    options: { maxBytes?: number } = {},
  ): Promise<TextFile> {
    const host = this.hostPath(path, context);
    if (host === null) return Promise.reject(new Error(`Unable to render filesystem path '${path}'.`));
    return this.deps.files.readTextFile(terminalId, host, options.maxBytes ?? null);
  }

  watch$(path: string, terminalId: string, context: ShellContext): Observable<void> {
    const host = this.hostPath(path, context);
    if (host === null) return throwError(() => new Error(`Unable to render filesystem path '${path}'.`));
    return this.deps.files.watchChanges$(terminalId, host);
  }

  /** The display form of a canonical path. */
  toDisplayPath(path: string, context: ShellContext): string {
    return this.displayPath(path, context);
  }

  /** A display path ending in the shell's separator. */
  appendPathSeparator(display: string, context: ShellContext): string {
    const separator = context.shellType === 'PowerShell' && context.backendOs === 'windows' ? '\\' : '/';
    return display.endsWith('/') || display.endsWith('\\') ? display : display + separator;
  }
}
