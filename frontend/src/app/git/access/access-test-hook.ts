// The end-to-end tests' view of the git view's logins: added to the page's test hook object when the
// page has one.
import { inject } from '@angular/core';
import { GitRepository } from '../git-repository.js';
import { GitAccess, GitRunAnswers } from './git-access.js';

export interface GitAccessTestHook {
  /** Runs git in the shown repository's folder with a new run's answers. */
  run(
    args: string[],
    rejectedOrigin: string | null,
  ): Promise<{ exitCode: number | null; refused: boolean; asked: boolean; rejectedFor: string | null }>;
  /** Opens the guide for a remote of the shown repository; false when none opened. */
  open(remote: string): Promise<boolean>;
}

/** Adds the git access members to the page's test hook object when the page has one. */
export function addGitAccessTestHook(target: { zeltoTest?: object }): void {
  const hook = target.zeltoTest as (object & { gitAccess?: GitAccessTestHook }) | undefined;
  if (!hook) return;
  const git = inject(GitRepository);
  const answers = inject(GitRunAnswers);
  const access = inject(GitAccess);
  hook.gitAccess = {
    run: async (args, rejectedOrigin) => {
      const place = git.here();
      if (!place) throw new Error('no repository is shown');
      const set = answers.forRun(place, rejectedOrigin);
      const result = await place.runInCwd(args, 300_000, { answers: set.answers });
      return {
        exitCode: result?.exitCode ?? null,
        refused: set.refused(),
        asked: set.asked(),
        rejectedFor: set.rejectedFor(),
      };
    },
    open: async (remote) => {
      const place = git.here();
      if (!place) throw new Error('no repository is shown');
      return access.open(remote, place);
    },
  };
}
