// The end-to-end tests' view of the side-panel binding and the git service: added to the page's
// test hook object when the page has one.
import type { BoundSessionService } from '../terminals/bound-session.js';
import type { RunOutcome } from '../terminals/side-panel-session.js';
import type { SessionFileSystem } from '../terminals/session-files.js';
import type { GitRepository } from './git-repository.js';

export interface PanelsTestHook {
  binding(): { status: string; terminalId: string | null; mode: string | null };
  /** Runs a program in the bound terminal's context, at its current revision. */
  runBound(executable: string, args: string[], timeoutMs?: number): Promise<RunOutcome | { status: 'no-session' }>;
  /** Lists a folder of the bound terminal's machine. */
  listBound(directory: string, query: string): Promise<string[]>;
  git: {
    start(): void;
    refresh(): Promise<void>;
    /** Stops and starts the service: a load with discovery; ends when that load ends. */
    reload(): Promise<void>;
    snapshot(): Record<string, unknown>;
  };
}

export function addPanelsTestHook(
  target: { zeltoTest?: object },
  bound: BoundSessionService,
  files: SessionFileSystem,
  git: GitRepository,
): void {
  const hook = target.zeltoTest as (object & { panels?: PanelsTestHook }) | undefined;
  if (!hook) return;
  const handle = () => {
    const b = bound.current;
    return b.status === 'active' ? b.handle : null;
  };
  hook.panels = {
    binding: () => {
      const b = bound.current;
      return {
        status: b.status,
        terminalId: b.status === 'unbound' ? null : b.identity.terminalId,
        mode: b.status === 'active' ? b.mode : null,
      };
    },
    runBound: async (executable, args, timeoutMs = 60_000) => {
      const h = handle();
      if (!h) return { status: 'no-session' };
      return h.run({ executable, args, contextRevision: h.contextRevision, timeoutMs });
    },
    listBound: async (directory, query) => {
      const h = handle();
      if (!h) return [];
      const listed = await files.list(directory, h.identity.terminalId, h.shellContext, { query });
      return listed.map((e) => e.name);
    },
    git: {
      start: () => git.start(),
      refresh: () => git.refresh(),
      reload: async () => {
        git.stop();
        git.start();
        while (git.loading()) await new Promise((r) => setTimeout(r, 1));
      },
      snapshot: () => ({
        root: git.root(),
        key: git.key(),
        head: git.head(),
        headName: git.headName(),
        status: git.status(),
        statusCut: git.statusCut(),
        refs: git.refs(),
        remotes: git.remotes(),
        stashes: git.stashes(),
        worktrees: git.worktrees(),
        commits: git.commits().length,
        hasMoreCommits: git.hasMoreCommits(),
        operation: git.operation(),
        incoming: git.incoming(),
        error: git.error(),
        errorDetail: git.errorDetail(),
        logError: git.logError(),
        loading: git.loading(),
        changeCount: git.changeCount(),
      }),
    },
  };
}
