// The argument providers of the completion specifications: lines printed by a program, git
// branches and npm scripts, each with a short-lived cache.
import type { CommandRunRequest } from '../../terminals/command-runner.js';
import {
  directorySuffix,
  displayPath,
  escapeForInsertion,
  isParentTraversalOnly,
  shortenedLabel,
  unescapeFragment,
  type PathAdapter,
} from '../../shell-integration/path-adapters.js';
import { contextKey } from '../../shell-integration/shell-context.js';
import type { ShellContext } from '../../shell-integration/shell-context.js';
import type { ArgumentProvider, ProviderItem, ProviderRequest } from './spec-engine.js';

export interface RunnerLike {
  run(request: CommandRunRequest): Promise<{ stdout: string; stderr: string; exitCode: number }>;
}

export interface FilesLike {
  resolvePath(base: string, path: string, context: ShellContext): string | null;
  readTextFile(
    path: string,
    terminalId: string,
    context: ShellContext,
    options?: { maxBytes?: number },
  ): Promise<{ content: string; truncated: boolean }>;
  list(
    directory: string,
    terminalId: string,
    context: ShellContext,
    options?: { query?: string; limit?: number },
  ): Promise<{ name: string; path: string; isDirectory: boolean }[]>;
}

export const MAX_CACHE_KEYS = 32;
/** package.json is read again every 1.2 s while the user types: a larger one is not read at all. */
export const PACKAGE_JSON_MAX_BYTES = 1024 * 1024;

/** Values for a short time under at most 32 keys, the oldest key evicted first. */
export class ShortCache<T> {
  private readonly entries = new Map<string, { at: number; value: T }>();
  constructor(
    private readonly ttlMs: number,
    private readonly now: () => number = Date.now,
  ) {}

  get(key: string): T | undefined {
    const e = this.entries.get(key);
    if (!e) return undefined;
    if (this.now() - e.at >= this.ttlMs) {
      this.entries.delete(key);
      return undefined;
    }
    return e.value;
  }

  set(key: string, value: T): void {
    this.entries.delete(key);
    this.entries.set(key, { at: this.now(), value });
    while (this.entries.size > MAX_CACHE_KEYS) this.entries.delete(this.entries.keys().next().value!);
  }
}

/** The command-list query: the fragment for "cd", empty after a blank, else the last token; lower-cased. */
export function providerQuery(r: ProviderRequest, lower = true): string {
  const ctx = r.queryContext;
  let q: string;
  if (ctx.mode === 'cd') q = ctx.fragment ?? '';
  else if (/\s$/.test(ctx.beforeCursor)) q = '';
  else q = r.args[r.args.length - 1] ?? '';
  q = q.trim();
  return lower ? q.toLowerCase() : q;
}

interface ListParams {
  program: string;
  args: string[];
  limit: number;
  labelField: number;
  descriptionField?: number;
  stripLabelPrefix?: string;
  itemLabel: string;
}

function listParams(params: Record<string, unknown> | undefined, over: Partial<ListParams> = {}): ListParams | null {
  const p = { ...(params ?? {}), ...over } as Record<string, unknown>;
  if (typeof p['program'] !== 'string' || (p['args'] !== undefined && !Array.isArray(p['args']))) return null;
  const n = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
  return {
    program: p['program'],
    args: ((p['args'] as unknown[]) ?? []).map(String),
    limit: n(p['limit'], 100),
    labelField: n(p['labelField'], 0),
    ...(typeof p['descriptionField'] === 'number' ? { descriptionField: p['descriptionField'] } : {}),
    ...(typeof p['stripLabelPrefix'] === 'string' ? { stripLabelPrefix: p['stripLabelPrefix'] } : {}),
    itemLabel: typeof p['itemLabel'] === 'string' ? p['itemLabel'] : 'item',
  };
}

export class CommandListProvider implements ArgumentProvider {
  private readonly cache: ShortCache<ProviderItem[]>;
  private readonly loading = new Set<string>();

  constructor(
    private readonly runner: RunnerLike,
    private readonly adapterFor: (context: ShellContext) => PathAdapter,
    private readonly fixed: Partial<ListParams> = {},
    now: () => number = Date.now,
  ) {
    this.cache = new ShortCache(1500, now);
  }

  async suggest(r: ProviderRequest): Promise<ProviderItem[]> {
    const p = listParams(r.binding.params, this.fixed);
    if (!p) return [];
    const ctx = r.queryContext;
    const key = JSON.stringify([
      ctx.cwd,
      contextKey(ctx.shellContext),
      p.program,
      p.args,
      p.labelField,
      p.descriptionField ?? null,
      p.stripLabelPrefix ?? null,
      p.itemLabel,
    ]);
    let items = this.cache.get(key);
    if (!items) {
      if (this.loading.has(key)) return [];
      this.loading.add(key);
      try {
        items = await this.load(r, p);
        this.cache.set(key, items);
      } finally {
        this.loading.delete(key);
      }
    }
    const query = providerQuery(r);
    if (!query) return items.slice(0, p.limit);
    const starts = items.filter((i) => i.label.toLowerCase().startsWith(query));
    const contains = items.filter(
      (i) => !i.label.toLowerCase().startsWith(query) && i.label.toLowerCase().includes(query),
    );
    return [...starts, ...contains].slice(0, p.limit);
  }

  private async load(r: ProviderRequest, p: ListParams): Promise<ProviderItem[]> {
    const ctx = r.queryContext;
    const adapter = this.adapterFor(ctx.shellContext);
    const result = await this.runner.run({
      terminalId: ctx.terminalId,
      cwd: ctx.cwd,
      program: p.program,
      args: p.args,
      timeoutMs: r.timeoutMs,
      renderCwd: (cwd) => adapter.render(adapter.normalize(cwd), { purpose: 'backend_fs' }),
    });
    if (result.exitCode !== 0) {
      const detail = result.stderr.trim() || result.stdout.trim() || 'no output';
      throw new Error(
        `Command provider "${[p.program, ...p.args].join(' ')}" failed in "${ctx.cwd}" with exit code ${result.exitCode}: ${detail}`,
      );
    }
    const items: ProviderItem[] = [];
    for (const line of result.stdout.split(/\r?\n/)) {
      if (!line.trim()) continue;
      const fields = line.split('\t');
      let label = (fields[p.labelField] ?? '').trim();
      if (p.stripLabelPrefix && label.startsWith(p.stripLabelPrefix)) label = label.slice(p.stripLabelPrefix.length);
      if (!label) continue;
      const description = p.descriptionField !== undefined ? (fields[p.descriptionField] ?? '').trim() : p.itemLabel;
      items.push({ label, description });
    }
    return items;
  }
}

export const GIT_BRANCH_ARGS = [
  'for-each-ref',
  '--sort=-HEAD',
  '--sort=refname',
  '--format=%(refname:short)',
  'refs/heads',
  'refs/remotes',
];

export function gitBranchesProvider(
  runner: RunnerLike,
  adapterFor: (c: ShellContext) => PathAdapter,
  now?: () => number,
): ArgumentProvider {
  return new CommandListProvider(
    runner,
    adapterFor,
    { program: 'git', args: GIT_BRANCH_ARGS, itemLabel: 'git branch' },
    now,
  );
}

export class NpmScriptsProvider implements ArgumentProvider {
  private readonly cache: ShortCache<ProviderItem[]>;

  constructor(
    private readonly files: FilesLike,
    now: () => number = Date.now,
  ) {
    this.cache = new ShortCache(1200, now);
  }

  async suggest(r: ProviderRequest): Promise<ProviderItem[]> {
    const ctx = r.queryContext;
    try {
      const path = this.files.resolvePath(ctx.cwd, 'package.json', ctx.shellContext);
      if (path === null) return [];
      const key = JSON.stringify([contextKey(ctx.shellContext), path]);
      const cached = this.cache.get(key);
      if (cached) return cached;
      const file = await this.files.readTextFile(path, ctx.terminalId, ctx.shellContext, {
        maxBytes: PACKAGE_JSON_MAX_BYTES,
      });
      if (file.truncated) return [];
      const json = JSON.parse(file.content.replace(/^\uFEFF/, '')) as { scripts?: unknown };
      const scripts = json.scripts && typeof json.scripts === 'object' ? Object.keys(json.scripts) : [];
      const items = scripts.map((label) => ({ label }));
      this.cache.set(key, items);
      return items;
    } catch {
      return [];
    }
  }
}

export const FILE_LISTING_LIMIT = 200;
// names holding control characters cannot be typed back as they are
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;

export class FilesystemProvider implements ArgumentProvider {
  private readonly cache: ShortCache<ProviderItem[]>;

  constructor(
    private readonly files: FilesLike,
    private readonly adapterFor: (c: ShellContext) => PathAdapter,
    now: () => number = Date.now,
  ) {
    this.cache = new ShortCache(800, now);
  }

  async suggest(r: ProviderRequest): Promise<ProviderItem[]> {
    const ctx = r.queryContext;
    if (!ctx.cwd.trim()) return [];
    const shellType = ctx.shellContext.shellType;
    const params = r.binding.params ?? {};
    const kinds = Array.isArray(params['kinds']) ? params['kinds'].map(String) : ['file', 'directory'];
    const slash = params['appendSlashToDirectories'] === true;
    const continues = params['continueSuggestions'] === true;
    let fragment = unescapeFragment(shellType, providerQuery(r, false));
    if (shellType === 'PowerShell') fragment = fragment.replace(/\\/g, '/');
    const cut = fragment.lastIndexOf('/');
    const folderPart = cut < 0 ? '' : fragment.slice(0, cut + 1);
    const prefix = cut < 0 ? fragment : fragment.slice(cut + 1);
    const folder = folderPart ? this.files.resolvePath(ctx.cwd, folderPart, ctx.shellContext) : ctx.cwd;
    if (folder === null) return [];
    const key = JSON.stringify([contextKey(ctx.shellContext), folder, kinds, slash, continues, prefix.toLowerCase()]);
    const cached = this.cache.get(key);
    if (cached) return cached;
    let adapter: PathAdapter;
    try {
      adapter = this.adapterFor(ctx.shellContext);
    } catch {
      return [];
    }
    const cwd = adapter.normalize(ctx.cwd);
    const entries = await this.files.list(folder, ctx.terminalId, ctx.shellContext, {
      query: prefix,
      limit: FILE_LISTING_LIMIT,
    });
    const items: ProviderItem[] = [];
    const sorted = [...entries].sort(
      (a, b) =>
        Number(a.name.startsWith('.')) - Number(b.name.startsWith('.')) ||
        a.name.toLowerCase().localeCompare(b.name.toLowerCase()),
    );
    for (const e of sorted) {
      if (!kinds.includes(e.isDirectory ? 'directory' : 'file') || CONTROL.test(e.name)) continue;
      const display = displayPath(adapter, e.path, cwd);
      if (isParentTraversalOnly(display)) continue;
      const withSlash = e.isDirectory && slash;
      const shown = withSlash ? directorySuffix(shellType, display) : display;
      const escaped = escapeForInsertion(shellType, display);
      items.push({
        label: shortenedLabel(shellType, shown),
        insertText: withSlash ? directorySuffix(shellType, escaped) : escaped,
        selectedPath: e.path,
        completionBehavior: e.isDirectory && continues ? 'continue' : 'final',
      });
    }
    this.cache.set(key, items);
    return items;
  }
}
