// The git feature's row: the side-menu entry "Git" that follows the bound terminal. Opening it
// starts the git service and the repository tiles; closing stops both.
import type { Injector } from '@angular/core';
import type { FeatureDefinition, SideMenuLifecycle } from '../../actions/feature-definitions.js';
import { GitSignInSettings } from '../access/sign-in-settings.js';
import { GitRepository } from '../git-repository.js';
import { RepositoryTiles } from './repository-tiles.js';

export const GIT_PANEL_LABEL = 'Git';

export function gitLifecycle(git: Pick<GitRepository, 'start' | 'stop'>, tiles: Pick<RepositoryTiles, 'start' | 'stop'>): SideMenuLifecycle {
  return {
    onOpen: () => {
      git.start();
      void tiles.start();
    },
    onClose: () => {
      git.stop();
      tiles.stop();
    },
  };
}

export const GIT_FEATURE: FeatureDefinition = {
  id: 'git',
  mode: 'on',
  sideMenu: [{
    id: 'git',
    title: GIT_PANEL_LABEL,
    icon: 'mdiGit',
    order: 30,
    actionName: 'open_git',
    configPath: 'feature.git',
    loadComponent: () => import('./git-side.js').then((m) => m.GitSide),
    createLifecycle: (injector) => {
      const i = injector as Injector;
      return gitLifecycle(i.get(GitRepository), i.get(RepositoryTiles));
    },
  }],
  settingsBlocks: [GitSignInSettings],
};
