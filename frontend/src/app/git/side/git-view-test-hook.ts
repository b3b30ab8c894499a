// The end-to-end tests' view of the repository tiles: added to the page's test hook object when the
// page has one.
import type { RepositoryTiles } from './repository-tiles.js';

export function addGitViewTestHook(target: { zeltoTest?: object }, tiles: RepositoryTiles): void {
  const hook = target.zeltoTest as (object & { gitView?: unknown }) | undefined;
  if (!hook) return;
  hook.gitView = {
    tiles: () => tiles.tiles().map((g) => ({ root: g.root, branch: g.branch, terminalIds: g.terminalIds })),
  };
}
