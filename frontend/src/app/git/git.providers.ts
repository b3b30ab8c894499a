// The window's one git service, fed by the bound session service and the window's focus.
import { DestroyRef, Provider, inject } from '@angular/core';
import { WindowPort } from '../ports/window.port.js';
import { BoundSessionService } from '../terminals/bound-session.js';
import { TerminalActivityFeed } from '../terminals/panel-terminals.js';
import { GitRepository } from './git-repository.js';

export function provideGitRepository(): Provider[] {
  return [
    {
      provide: GitRepository,
      useFactory: () => {
        const bound = inject(BoundSessionService);
        const feed = inject(TerminalActivityFeed);
        const git = new GitRepository({
          boundSession$: bound.boundSession$,
          sessions$: bound.sessions$,
          cwdChanges$: bound.cwdChanges$,
          activity$: feed.activity$,
          focusChanged$: inject(WindowPort).onFocusChanged$,
        });
        inject(DestroyRef).onDestroy(() => git.dispose());
        return git;
      },
    },
  ];
}
