// The window's commit draft, following the shown repository.
import { Provider, effect, inject } from '@angular/core';
import { GitRepository } from '../git-repository.js';
import { CommitDraft } from './commit-draft.js';

export function provideCommitDraft(): Provider[] {
  return [
    {
      provide: CommitDraft,
      useFactory: () => {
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
    },
  ];
}
