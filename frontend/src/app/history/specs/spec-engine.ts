// The "spec-command" suggestor: command names, subcommands, options and argument values from the
// window's JSON completion specifications, with argument providers for dynamic values.
import type { ShellType } from '../../ports/pty.port.js';
import type { QueryContext, Suggestion } from '../suggest/history-suggestions.js';

export interface ProviderBinding {
  providerId: string;
  params?: Record<string, unknown>;
  when?: { minArgs?: number; maxArgs?: number; firstArgIn?: string[]; argsRegex?: string };
  source?: string;
  baseScore?: number;
}

export interface ProviderItem {
  label: string;
  description?: string;
  insertText?: string;
  selectedPath?: string;
  completionBehavior?: 'continue' | 'final';
}

export interface ProviderRequest {
  queryContext: QueryContext;
  command: string;
  args: string[];
  binding: ProviderBinding;
  timeoutMs: number;
}

export interface ArgumentProvider {
  suggest(request: ProviderRequest): Promise<ProviderItem[]>;
}

export interface ManifestEntry {
  name: string;
  file: string;
  description?: string;
  shells?: string[];
  excludeShells?: string[];
}

export interface ProviderIssue {
  providerId: string;
  suggestorId: 'spec-command';
  command: string;
  message: string;
}

export interface SpecEngineOptions {
  /** Fetches an asset's JSON; rejects when it is missing or unreadable. */
  fetchJson(path: string): Promise<unknown>;
  providers: Record<string, ArgumentProvider>;
  timeoutMs(): number;
  reportIssue(issue: ProviderIssue): void;
}

export interface SpecToken {
  value: string;
  start: number;
  end: number;
}

/** Tokens at white space outside quotes; a backtick (PowerShell) or backslash escapes the next character. */
export function tokenizeCommandLine(text: string, shellType: ShellType): SpecToken[] {
  const esc = shellType === 'PowerShell' ? '`' : '\\';
  const out: SpecToken[] = [];
  let value = '';
  let start = -1;
  let quote: string | null = null;
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (start < 0 && !/\s/.test(c)) start = i;
    if (c === esc && i + 1 < text.length) {
      value += text[++i];
    } else if (quote) {
      if (c === quote) quote = null;
      else value += c;
    } else if (c === '"' || c === "'") quote = c;
    else if (/\s/.test(c)) {
      if (start >= 0) out.push({ value, start, end: i });
      value = '';
      start = -1;
    } else value += c;
  }
  if (start >= 0) out.push({ value, start, end: text.length });
  return out;
}

interface SpecNode {
  /** The file of a specification this subcommand links, read when a walk enters it. */
  link?: string;
  names: string[];
  primary: string;
  description: string;
  valueCount: number;
  providers: ProviderBinding[];
  repeatable: boolean;
  subcommands: SpecNode[];
  options: SpecNode[];
  subByName: Map<string, SpecNode>;
  optByName: Map<string, SpecNode>;
}

const asList = (v: unknown): unknown[] => (Array.isArray(v) ? v : v === undefined || v === null ? [] : [v]);
const text = (v: unknown) => (typeof v === 'string' ? v : '');

function bindings(v: unknown): ProviderBinding[] {
  return asList(v).filter(
    (b): b is ProviderBinding => !!b && typeof b === 'object' && typeof (b as ProviderBinding).providerId === 'string',
  );
}

function prepare(raw: unknown): SpecNode | null {
  if (typeof raw === 'string') raw = { name: raw };
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  const names = [
    ...new Set(
      asList(r['name'])
        .map(text)
        .map((n) => n.trim())
        .filter((n) => n),
    ),
  ];
  if (names.length === 0) return null;
  const args = asList(r['args']);
  const firstArg = args[0] as Record<string, unknown> | undefined;
  const description =
    text(r['description']) || (firstArg && text(firstArg['name']) ? `arg: ${text(firstArg['name'])}` : '');
  const subcommands = asList(r['subcommands'])
    .map(prepare)
    .filter((n): n is SpecNode => n !== null);
  const options = asList(r['options'])
    .map(prepare)
    .filter((n): n is SpecNode => n !== null);
  return {
    ...(text(r['loadSpec']).trim() ? { link: text(r['loadSpec']).trim() } : {}),
    names,
    primary: names[0]!,
    description,
    valueCount: args.length,
    providers: bindings(r['providers']),
    repeatable: r['isRepeatable'] === true,
    subcommands,
    options,
    subByName: lookup(subcommands),
    optByName: lookup(options),
  };
}

function lookup(nodes: SpecNode[]): Map<string, SpecNode> {
  const m = new Map<string, SpecNode>();
  for (const n of nodes) for (const name of n.names) if (!m.has(name.toLowerCase())) m.set(name.toLowerCase(), n);
  return m;
}

/**
 * A linking subcommand joined with the specification it links: its own names and description, the
 * linked root's values, providers, subcommands and options after its own.
 */
function joined(node: SpecNode, linked: SpecNode): SpecNode {
  const subcommands = [...node.subcommands, ...linked.subcommands];
  const options = [...node.options, ...linked.options];
  return {
    names: node.names,
    primary: node.primary,
    description: node.description,
    valueCount: node.valueCount || linked.valueCount,
    providers: [...node.providers, ...linked.providers],
    repeatable: node.repeatable,
    subcommands,
    options,
    subByName: lookup(subcommands),
    optByName: lookup(options),
  };
}

function allowed(shells: unknown, exclude: unknown, shellType: string): boolean {
  const s = asList(shells).map(text);
  return (s.length === 0 || s.includes(shellType)) && !asList(exclude).map(text).includes(shellType);
}

const SUB_BASE = 45;
const OPT_BASE = 38;
const PROVIDER_BASE = 55;

class Timeout {}

interface PreparedSpec {
  raw: Record<string, unknown>;
  tree: SpecNode;
}

/** The window's one "spec-command" suggestor. */
export class SpecCommandSuggestor {
  readonly id = 'spec-command';
  private manifest: Promise<ManifestEntry[]> | null = null;
  private readonly files = new Map<string, Promise<PreparedSpec | null>>();
  private readonly linked = new WeakMap<SpecNode, Promise<SpecNode>>();
  private readonly names = new Map<string, Promise<ManifestEntry[]>>();

  constructor(private readonly options: SpecEngineOptions) {}

  matches(ctx: QueryContext): boolean {
    return (ctx.mode === 'command' || ctx.mode === 'cd') && ctx.beforeCursor.trim() !== '';
  }

  warmUpForShellIntegration(shellType: ShellType): Promise<void> {
    return this.commandNames(shellType).then(() => undefined);
  }

  private loadManifest(): Promise<ManifestEntry[]> {
    this.manifest ??= this.options.fetchJson('/command-specs/manifest.json').then(
      (m) =>
        asList(m).filter(
          (e): e is ManifestEntry =>
            !!e &&
            typeof e === 'object' &&
            text((e as ManifestEntry).name).trim() !== '' &&
            text((e as ManifestEntry).file).trim() !== '',
        ),
      () => [],
    );
    return this.manifest;
  }

  private commandNames(shellType: string): Promise<ManifestEntry[]> {
    let p = this.names.get(shellType);
    if (!p) {
      p = this.loadManifest().then((m) => m.filter((e) => allowed(e.shells, e.excludeShells, shellType)));
      this.names.set(shellType, p);
    }
    return p;
  }

  /** A specification file under /command-specs/commands/, fetched and prepared once; null when unusable. */
  private file(file: string): Promise<PreparedSpec | null> {
    let p = this.files.get(file);
    if (!p) {
      p = this.options.fetchJson(`/command-specs/commands/${file}`).then(
        (raw) => {
          if (!raw || typeof raw !== 'object' || !text((raw as Record<string, unknown>)['name']).trim()) return null;
          const tree = prepare(raw);
          return tree ? { raw: raw as Record<string, unknown>, tree } : null;
        },
        () => null,
      );
      this.files.set(file, p);
    }
    return p;
  }

  private async spec(name: string): Promise<PreparedSpec | null> {
    const entry = (await this.loadManifest()).find((e) => e.name === name);
    return entry ? this.file(entry.file) : null;
  }

  /** The node a walk goes on in after entering a subcommand: joined with its linked file, if any. */
  private async entered(node: SpecNode): Promise<SpecNode> {
    if (!node.link) return node;
    let p = this.linked.get(node);
    if (!p) {
      p = this.file(node.link).then((linked) => (linked ? joined(node, linked.tree) : node));
      this.linked.set(node, p);
    }
    return p;
  }

  async suggest(ctx: QueryContext): Promise<Suggestion[]> {
    const shellType = ctx.shellContext.shellType;
    if (ctx.mode === 'cd') {
      const fragment = ctx.fragment ?? '';
      const start = ctx.beforeCursor.length - fragment.length;
      const prefix = ctx.beforeCursor.slice(0, start);
      return this.argumentsOf(ctx, 'cd', tokenizeCommandLine(ctx.beforeCursor, shellType), prefix.trimEnd().length);
    }
    const before = ctx.beforeCursor;
    const tokens = tokenizeCommandLine(before, shellType);
    if (tokens.length === 0 || /\s$/.test(before)) tokens.push({ value: '', start: before.length, end: before.length });
    if (tokens.length === 1) return this.suggestNames(ctx, tokens[0]!);
    return this.argumentsOf(ctx, tokens[0]!.value, tokens, tokens[0]!.end);
  }

  private async suggestNames(ctx: QueryContext, active: SpecToken): Promise<Suggestion[]> {
    const typed = active.value.toLowerCase();
    const entries = await this.commandNames(ctx.shellContext.shellType);
    return entries
      .filter((e) => e.name.toLowerCase().includes(typed))
      .map((e) => ({
        label: e.name,
        description: e.description ?? '',
        insertText: e.name,
        score: e.name.toLowerCase().startsWith(typed) ? 135 : 70,
        source: 'spec-cmd',
        replaceStart: active.start,
        replaceEnd: active.end,
      }));
  }

  private async argumentsOf(
    ctx: QueryContext,
    command: string,
    tokens: SpecToken[],
    commandEnd: number,
  ): Promise<Suggestion[]> {
    const shellType = ctx.shellContext.shellType;
    const before = ctx.beforeCursor;
    // the active token: the last one, or a new empty one after trailing white space
    if (tokens.length === 0 || tokens[tokens.length - 1]!.end < before.length) {
      tokens = [...tokens, { value: '', start: before.length, end: before.length }];
    }
    const spec = await this.spec(command);
    if (!spec || !allowed(spec.raw['shells'], spec.raw['excludeShells'], shellType)) return [];
    const root = spec.tree;
    const active = tokens[tokens.length - 1]!;
    const args = tokens.slice(1, -1);
    let node = root;
    let pending = 0;
    let pendingProviders: ProviderBinding[] = [];
    let pendingKind: 'subcommand' | 'option' | null = null;
    const used = new Set<string>();
    for (const t of args) {
      const lower = t.value.toLowerCase();
      if (pending > 0) {
        pending--;
        if (pending === 0) pendingProviders = [];
        continue;
      }
      const sub = node.subByName.get(lower);
      if (sub) {
        node = await this.entered(sub);
        used.add(lower);
        pending = node.valueCount;
        pendingProviders = node.providers;
        pendingKind = 'subcommand';
        continue;
      }
      const opt = node.optByName.get(lower) ?? root.optByName.get(lower);
      if (opt) {
        opt.names.forEach((n) => used.add(n.toLowerCase()));
        pending = opt.valueCount;
        pendingProviders = opt.providers;
        pendingKind = 'option';
      }
    }
    const typedTokens = new Set(tokens.slice(0, -1).map((t) => t.value.toLowerCase()));
    const typed = active.value.toLowerCase();
    const afterCommand = before.slice(commandEnd).trimStart();
    const providerCtx = {
      ctx,
      command,
      args: [...args.map((t) => t.value), active.value],
      afterCommand,
      typed,
      typedTokens,
      active,
    };
    if (pending > 0) {
      if (pendingProviders.length > 0) return this.runProviders(pendingProviders, providerCtx);
      if (pendingKind === 'option') return [];
    }
    const out: Suggestion[] = [];
    // a repeatable option stays offered after it was typed
    const add = (n: SpecNode, base: number, source: string, evenIfTyped = false) => {
      if (!evenIfTyped && n.names.some((x) => typedTokens.has(x.toLowerCase()))) return;
      const shown =
        n.names.find((x) => x.toLowerCase().startsWith(typed)) ?? n.names.find((x) => x.toLowerCase().includes(typed));
      if (shown === undefined) return;
      out.push({
        label: shown,
        description: n.description,
        insertText: shown,
        score: base + (shown.toLowerCase().startsWith(typed) ? 90 : 35),
        source,
        replaceStart: active.start,
        replaceEnd: active.end,
      });
    };
    if (!(pending > 0 && pendingKind === 'subcommand')) {
      for (const s of node.subcommands) if (!used.has(s.primary.toLowerCase())) add(s, SUB_BASE, 'spec-sub');
    }
    const merged = new Map<string, SpecNode>();
    for (const o of root.options) merged.set(o.primary, o);
    if (node !== root) for (const o of node.options) merged.set(o.primary, o);
    for (const o of merged.values()) {
      if (!o.repeatable && o.names.every((n) => used.has(n.toLowerCase()))) continue;
      add(o, OPT_BASE, 'spec-opt', o.repeatable);
    }
    if (!(pending > 0)) out.push(...(await this.runProviders(root.providers, providerCtx)));
    return out;
  }

  private async runProviders(
    list: ProviderBinding[],
    p: {
      ctx: QueryContext;
      command: string;
      args: string[];
      afterCommand: string;
      typed: string;
      typedTokens: Set<string>;
      active: SpecToken;
    },
  ): Promise<Suggestion[]> {
    const applicable = list.filter((b) => this.options.providers[b.providerId] && whenHolds(b, p.args, p.afterCommand));
    const results = await Promise.all(
      applicable.map(async (binding) => {
        const timeoutMs = this.options.timeoutMs();
        let timer: ReturnType<typeof setTimeout> | undefined;
        try {
          const items = await Promise.race([
            this.options.providers[binding.providerId]!.suggest({
              queryContext: p.ctx,
              command: p.command,
              args: p.args,
              binding,
              timeoutMs,
            }),
            new Promise<never>((_, reject) => {
              timer = setTimeout(() => reject(new Timeout()), timeoutMs);
            }),
          ]);
          return items
            .filter(
              (i) =>
                i.label.trim() && !p.typedTokens.has(i.label.toLowerCase()) && i.label.toLowerCase().includes(p.typed),
            )
            .map((i): Suggestion => ({
              label: i.label,
              description: i.description ?? '',
              insertText: i.insertText ?? i.label,
              score: (binding.baseScore ?? PROVIDER_BASE) + (i.label.toLowerCase().startsWith(p.typed) ? 90 : 35),
              source: binding.source ?? binding.providerId,
              replaceStart: p.active.start,
              replaceEnd: p.active.end,
              ...(i.selectedPath !== undefined ? { selectedPath: i.selectedPath } : {}),
              ...(i.completionBehavior ? { completionBehavior: i.completionBehavior } : {}),
            }));
        } catch (e) {
          if (!(e instanceof Timeout)) {
            this.options.reportIssue({
              providerId: binding.providerId,
              suggestorId: 'spec-command',
              command: p.command,
              message: e instanceof Error ? e.message : String(e),
            });
          }
          return [];
        } finally {
          clearTimeout(timer);
        }
      }),
    );
    return results.flat();
  }
}

/** Whether a binding's conditions hold for the arguments (the active one last) and the text after the command. */
export function whenHolds(binding: ProviderBinding, args: readonly string[], afterCommand: string): boolean {
  const w = binding.when;
  if (!w) return true;
  if (typeof w.minArgs === 'number' && args.length < w.minArgs) return false;
  if (typeof w.maxArgs === 'number' && args.length > w.maxArgs) return false;
  if (Array.isArray(w.firstArgIn) && !w.firstArgIn.some((f) => f.toLowerCase() === (args[0] ?? '').toLowerCase()))
    return false;
  if (typeof w.argsRegex === 'string' && !new RegExp(w.argsRegex, 'i').test(afterCommand)) return false;
  return true;
}
