// The diff reads over the window's git service, provided with the diff panel (loaded with the git view).
import { Provider, inject } from '@angular/core';
import { GitRepository } from '../git-repository.js';
import { GitDiffs } from './git-diffs.js';

export function provideGitDiffs(): Provider[] {
  return [{ provide: GitDiffs, useFactory: () => new GitDiffs(inject(GitRepository)) }];
}
