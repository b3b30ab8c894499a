// The git feature's row: the side-menu entry "Git" that follows the bound terminal. Opening it
// starts the git service and the repository tiles; closing stops both. While the panel has the
// keyboard, Escape undoes the view's newest transient choice (or leaves the panel) and the arrow
// keys walk the selection or the files.
import type { Injector } from '@angular/core';
import type { FeatureDefinition, SideMenuEntryRuntime, SideMenuLifecycle } from '../../actions/feature-definitions.js';
import { GitSignInSettings } from '../access/sign-in-settings.js';
import { GitRepository } from '../git-repository.js';
import { GitSideHost } from './git-side-host.js';
import { GitViewState } from './git-view-state.js';
import { RepositoryTiles } from './repository-tiles.js';
import { ARROW_KEYS, GitArrowKeys } from './side-rules.js';

export const GIT_PANEL_LABEL = 'Git';

export interface GitLifecycleDeps {
  git: Pick<GitRepository, 'start' | 'stop'>;
  tiles: Pick<RepositoryTiles, 'start' | 'stop'>;
  view: Pick<GitViewState, 'back' | 'compact' | 'closeDiff'>;
  arrows: Pick<GitArrowKeys, 'takes' | 'press'>;
  runtime: Pick<SideMenuEntryRuntime, 'registerKeybindListener' | 'dismiss'>;
}

export function gitLifecycle({ git, tiles, view, arrows, runtime }: GitLifecycleDeps): SideMenuLifecycle {
  return {
    onOpen: () => {
      git.start();
      void tiles.start();
    },
    onClose: () => {
      git.stop();
      tiles.stop();
    },
    onFocus: () => {
      runtime.registerKeybindListener(['Escape'], () => {
        if (!view.back()) runtime.dismiss();
      });
      runtime.registerKeybindListener(
        ARROW_KEYS,
        (event) => arrows.press(event),
        (event) => arrows.takes(event),
      );
    },
    // the runtime drops the key listeners itself
    onBlur: () => {
      if (view.compact()) view.closeDiff();
    },
  };
}

export const GIT_FEATURE: FeatureDefinition = {
  id: 'git',
  mode: 'on',
  sideMenu: [
    {
      id: 'git',
      title: GIT_PANEL_LABEL,
      icon: 'mdiGit',
      order: 30,
      actionName: 'open_git',
      configPath: 'feature.git',
      loadComponent: () => import('./git-side.js').then((m) => m.GitSide),
      createLifecycle: (injector, runtime) => {
        const i = injector as Injector;
        i.get(GitSideHost).attach((target) => runtime.showBeside(target));
        return gitLifecycle({
          git: i.get(GitRepository),
          tiles: i.get(RepositoryTiles),
          view: i.get(GitViewState),
          arrows: i.get(GitArrowKeys),
          runtime,
        });
      },
    },
  ],
  settingsBlocks: [GitSignInSettings],
};
