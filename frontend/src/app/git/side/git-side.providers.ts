// The git view's window-wide services: the view state and the repository tiles, kept for the
// window's life; the tiles only read between the git feature's open and close.
import { DestroyRef, Provider, inject } from '@angular/core';
import { WindowPort } from '../../ports/window.port.js';
import { BoundSessionService } from '../../terminals/bound-session.js';
import { PlacementResolver, TerminalActivityFeed } from '../../terminals/panel-terminals.js';
import { GitRepository } from '../git-repository.js';
import { GitViewState } from './git-view-state.js';
import { RepositoryTiles } from './repository-tiles.js';

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function provideGitView(): Provider[] {
  return [
    { provide: GitViewState, useFactory: () => new GitViewState(inject(GitRepository), storage()) },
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
  ];
}
