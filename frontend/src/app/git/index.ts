// The face of git/: what the other roles use of it.
export { addGitAccessTestHook } from './access/access-test-hook.js';
export { provideGitAccess } from './access/access.providers.js';
export { addDiffTestHook } from './diff/diff-test-hook.js';
export { GitRepository } from './git-repository.js';
export { addPanelsTestHook } from './git-test-hook.js';
export { provideGitRepository } from './git.providers.js';
export { GIT_FEATURE } from './side/git-feature.js';
export { provideGitView } from './side/git-side.providers.js';
export { GitViewState } from './side/git-view-state.js';
export { addGitViewTestHook } from './side/git-view-test-hook.js';
export { RepositoryTiles } from './side/repository-tiles.js';
