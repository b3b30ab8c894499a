// The window's "spec-command" suggestor put together: the engine over the embedded completion
// specifications, its four argument providers, the stream of provider failures, and the loading of
// the command names when a terminal's integration starts.
import { Observable, Subject, Subscription, filter, take } from 'rxjs';
import { getAt, type ConfigTree } from '../../config/config-tree.js';
import type { PathAdapter } from '../../shell-integration/path-adapters.js';
import type { ShellContext } from '../../shell-integration/shell-context.js';
import type { SessionRegistry } from '../../terminals/session-registry.js';
import type { QueryContext } from '../suggest/history-suggestions.js';
import {
  CommandListProvider,
  FilesystemProvider,
  NpmScriptsProvider,
  gitBranchesProvider,
  type FilesLike,
  type RunnerLike,
} from './providers.js';
import { SpecCommandSuggestor, type ProviderIssue } from './spec-engine.js';

export const DEFAULT_PROVIDER_TIMEOUT_MS = 160;

/** `autocomplete.provider.timeout_ms`, or its default when the configuration has none. */
export function providerTimeoutMs(config: ConfigTree | null): number {
  const v = getAt(config, ['autocomplete', 'provider', 'timeout_ms']);
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : DEFAULT_PROVIDER_TIMEOUT_MS;
}

export interface SpecCommandDeps {
  fetchJson(path: string): Promise<unknown>;
  runner: RunnerLike;
  files: FilesLike;
  adapterFor(context: ShellContext): PathAdapter;
  config(): ConfigTree | null;
  reportIssue(issue: ProviderIssue): void;
}

export function createSpecCommandSuggestor(deps: SpecCommandDeps): SpecCommandSuggestor {
  return new SpecCommandSuggestor({
    fetchJson: (path) => deps.fetchJson(path),
    providers: {
      'command-list': new CommandListProvider(deps.runner, deps.adapterFor),
      'git-branches': gitBranchesProvider(deps.runner, deps.adapterFor),
      'npm-scripts': new NpmScriptsProvider(deps.files),
      filesystem: new FilesystemProvider(deps.files, deps.adapterFor),
    },
    timeoutMs: () => providerTimeoutMs(deps.config()),
    reportIssue: (issue) => deps.reportIssue(issue),
  });
}

/** Fetches an asset of the page's own origin as JSON; a missing one rejects. */
export async function fetchAssetJson(path: string, init?: RequestInit): Promise<unknown> {
  const response = await fetch(path, init);
  if (!response.ok) throw new Error(`${path}: ${response.status}`);
  return response.json();
}

export class SpecCommandService {
  private readonly issues = new Subject<ProviderIssue>();
  /** Provider failures, for the autocomplete's issue reporting; time-outs never come here. */
  readonly issues$: Observable<ProviderIssue> = this.issues.asObservable();
  readonly suggestor: SpecCommandSuggestor;
  private readonly watched = new Subscription();
  private readonly followed = new Set<string>();

  constructor(readonly deps: Omit<SpecCommandDeps, 'reportIssue'>) {
    this.suggestor = createSpecCommandSuggestor({ ...deps, reportIssue: (i) => this.issues.next(i) });
  }

  /** Loads the command names of each terminal's shell type once its integration has announced itself. */
  follow(registry: SessionRegistry): void {
    const look = () => {
      for (const { terminalId, host } of registry.entries()) {
        if (this.followed.has(terminalId)) continue;
        this.followed.add(terminalId);
        this.watched.add(
          host.model.state$
            .pipe(
              filter((s) => s.capabilities !== null && s.shellContext !== null),
              take(1),
            )
            .subscribe((s) => void this.suggestor.warmUpForShellIntegration(s.shellContext!.shellType)),
        );
      }
      for (const id of this.followed) if (!registry.has(id)) this.followed.delete(id);
    };
    this.watched.add(registry.changes$.subscribe(look));
    look();
  }

  dispose(): void {
    this.watched.unsubscribe();
    this.issues.complete();
  }
}

/** The query context of a line typed at a prompt, the cursor at its end. */
export function lineContext(
  input: string,
  terminalId: string,
  cwd: string,
  shellContext: ShellContext,
): QueryContext | null {
  if (!input.trim()) return null;
  const base = {
    beforeCursor: input,
    inputText: input,
    cursorIndex: input.length,
    cwd,
    shellContext,
    terminalId,
    replaceEnd: input.length,
  };
  const cd = /^\s*cd\s+/.exec(input);
  if (cd) return { ...base, mode: 'cd', fragment: input.slice(cd[0].length), replaceStart: cd[0].length };
  return { ...base, mode: 'command', query: input.trim(), replaceStart: 0 };
}
