// The window's commit draft, following the shown repository. Made on first use by the git view, it
// then lives as long as the window.
import { InjectionToken, effect, inject } from '@angular/core';
import { GitRepository } from '../git-repository.js';
import { CommitDraft } from './commit-draft.js';

export const COMMIT_DRAFT = new InjectionToken<CommitDraft>('CommitDraft', {
  providedIn: 'root',
  factory: () => {
    const git = inject(GitRepository);
    const draft = new CommitDraft({
      key: git.key,
      head: git.head,
      operation: git.operation,
      incoming: git.incoming,
      loadCommitMessage: (sha) => git.loadCommitMessage(sha),
    });
    effect(() => draft.sync());
    return draft;
  },
});
