// The git view's window-wide services: the view state and the repository tiles, kept for the
// window's life; the tiles only read between the git feature's open and close.
import { DestroyRef, Provider, inject } from '@angular/core';
import { AppBus } from '../../ground/app-bus.js';
import { ClipboardPort, FolderPickerPort, OpenerPort } from '../../ports/files.port.js';
import { WindowPort } from '../../ports/window.port.js';
import { BoundSessionService } from '../../terminals/bound-session.js';
import { PlacementResolver, TerminalActivityFeed, TerminalNavigation } from '../../terminals/panel-terminals.js';
import type { SessionHandle } from '../../terminals/side-panel-session.js';
import { NOTIFICATION } from '../../ground/notification-record.js';
import { redactUrls } from '../../workbench/notifications/error-reporter.js';
import { ContextMenuService } from '../../ground/context-menu.js';
import { ConfirmDialog, DialogService } from '../../ground/dialog.js';
import { GitAccess, GitRunAnswers } from '../access/git-access.js';
import type { BranchChoiceResult, PromptResult } from '../actions/dialog-data.js';
import { GitActions } from '../actions/git-actions.js';
import { withConflictMarkers } from '../conflicts/conflict-markers.js';
import { emptyRefs } from '../git-model.js';
import { GitRepository, type RepositoryPlace } from '../git-repository.js';
import { runGit } from '../git-run.js';
import { GitOperations } from '../operations/git-operations.js';
import { GitSideHost } from './git-side-host.js';
import { GitViewState } from './git-view-state.js';
import { GitArrowKeys } from './side-rules.js';
import { RepositoryTiles } from './repository-tiles.js';

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

const WIDE = 'calc(100vw - 2rem)';

function activeHandle(bound: BoundSessionService): SessionHandle | null {
  const b = bound.current;
  return b.status === 'active' ? b.handle : null;
}

/** The bound terminal's working folder as a place, for the runs that need no repository. */
function workingPlace(handle: SessionHandle | null): RepositoryPlace | null {
  if (!handle) return null;
  let shellContext = null;
  try {
    shellContext = handle.shellContext;
  } catch {
    return null;
  }
  const run: RepositoryPlace['run'] = (args, timeoutMs, options = {}) => runGit(handle, args, timeoutMs, options);
  return {
    key: '',
    root: handle.cwd,
    shellContext,
    refs: emptyRefs(),
    head: { sha: null, branch: null },
    remotes: [],
    run,
    runInCwd: run,
    loadConflictStages: async () => new Map(),
  };
}

export function provideGitView(): Provider[] {
  return [
    { provide: GitViewState, useFactory: () => new GitViewState(inject(GitRepository), storage()) },
    { provide: GitArrowKeys, useFactory: () => new GitArrowKeys(inject(GitViewState)) },
    { provide: GitSideHost, useFactory: () => new GitSideHost() },
    {
      provide: RepositoryTiles,
      useFactory: () => {
        const bound = inject(BoundSessionService);
        const feed = inject(TerminalActivityFeed);
        const placements = inject(PlacementResolver);
        const git = inject(GitRepository);
        const tiles = new RepositoryTiles({
          sessions$: bound.sessions$,
          cwdChanges$: feed.cwdChanges$,
          activity$: feed.activity$,
          placementChanges$: placements.changes$,
          placementOf: (id) => placements.getPlacement(id),
          focusChanged$: inject(WindowPort).onFocusChanged$,
          explicitRefreshes$: git.explicitRefreshes$,
          boundTerminalId: () => {
            const b = bound.current;
            return b.status === 'active' ? b.identity.terminalId : null;
          },
          availability: git.availability,
        });
        inject(DestroyRef).onDestroy(() => tiles.dispose());
        return tiles;
      },
    },
    {
      provide: GitOperations,
      useFactory: () => {
        const git = inject(GitRepository);
        const answers = inject(GitRunAnswers);
        const access = inject(GitAccess);
        const bus = inject(AppBus);
        return new GitOperations({
          here: () => git.here(),
          shownKey: () => git.key(),
          refresh: () => git.refresh(),
          forRun: (place, rejected) => answers.forRun(place, rejected),
          openAccess: (origin, place) => void access.open(origin, place, { rejected: true }),
          machineName: (host) => access.machine(host),
          notify: (payload) => void bus.publish({ type: NOTIFICATION, payload }),
          redact: redactUrls,
        });
      },
    },
    {
      provide: GitActions,
      useFactory: () => {
        const git = inject(GitRepository);
        const view = inject(GitViewState);
        const dialogs = inject(DialogService);
        const bound = inject(BoundSessionService);
        const navigation = inject(TerminalNavigation);
        const clipboard = inject(ClipboardPort);
        const opener = inject(OpenerPort);
        const picker = inject(FolderPickerPort);
        const access = inject(GitAccess);
        const bus = inject(AppBus);
        return new GitActions({
          repo: git,
          ops: inject(GitOperations),
          view,
          tiles: inject(RepositoryTiles),
          menu: inject(ContextMenuService),
          dialogs: {
            confirm: async (message, label) =>
              (await dialogs.open<boolean>(ConfirmDialog, {
                title: 'Git',
                width: '32rem',
                maxWidth: WIDE,
                data: { message, confirmLabel: label, cancelLabel: 'Cancel' },
              }).result) === true,
            // the git view's own dialogs come with their first use
            prompt: async (title, data) => {
              const { GitPromptDialog } = await import('../actions/prompt-dialog.js');
              return dialogs.open<PromptResult>(GitPromptDialog, {
                title,
                width: '32rem',
                maxWidth: WIDE,
                closeOnBackdropClick: false,
                data,
              }).result;
            },
            chooseBranches: async (data) => {
              const { GitDeleteBranchesDialog } = await import('../actions/delete-branches-dialog.js');
              return dialogs.open<BranchChoiceResult>(GitDeleteBranchesDialog, {
                title: 'Git',
                width: '36rem',
                maxWidth: WIDE,
                data,
              }).result;
            },
          },
          copy: (text) => clipboard.writeText(text),
          openPath: (path) => opener.openPath(path),
          pickFolder: (start) => picker.pick(start),
          showTerminal: (id) => navigation.showTerminal(id),
          openTabAt: (folder, id) => navigation.openTabAt(folder, id),
          bound: () => {
            const handle = activeHandle(bound);
            if (!handle) return null;
            try {
              return {
                terminalId: handle.identity.terminalId,
                host: handle.shellContext.host ?? null,
                cwd: handle.fs.displayPath(handle.cwd),
              };
            } catch {
              return null;
            }
          },
          workingPlace: () => workingPlace(activeHandle(bound)),
          openAccess: (url, place, signIn) => void access.open(url, place, { signIn }),
          withConflictMarkers: (key, paths) =>
            withConflictMarkers(
              {
                shownKey: () => git.key(),
                readWorkingFile: (path, cap) => {
                  const handle = git.currentSession();
                  const root = git.root();
                  if (!handle || root === null) return Promise.reject(new Error('No repository'));
                  return handle.fs.readTextFile(`${root}/${path}`, { maxBytes: cap });
                },
              },
              key,
              paths,
            ),
          notify: (payload) => void bus.publish({ type: NOTIFICATION, payload }),
          logError: (message, error) => console.error(message, error),
        });
      },
    },
  ];
}
