// The window's diff reads, over its git service.
import { Provider, inject } from '@angular/core';
import { GitRepository } from '../git-repository.js';
import { GitDiffs } from './git-diffs.js';

export function provideGitDiffs(): Provider[] {
  return [{ provide: GitDiffs, useFactory: () => new GitDiffs(inject(GitRepository)) }];
}
