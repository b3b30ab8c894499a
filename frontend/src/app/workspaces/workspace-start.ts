// What a window does with its workspaces once the database is open: look up the shells the host
// already runs, read the saved workspaces, build the list and show the active workspace.
import type { ShellsFoundAtStart } from './shells-found-at-start.js';
import type { WorkspaceHost } from './workspace-host.js';
import type { WorkspaceRepository } from './workspace-repository.js';

export interface WorkspaceStartDeps {
  shells: Pick<ShellsFoundAtStart, 'find'>;
  repository: Pick<WorkspaceRepository, 'getAllWorkspaces'>;
  host: Pick<WorkspaceHost, 'load' | 'getActiveWorkspace' | 'activateWorkspace'>;
}

/**
 * The shells are looked up before the panes are built, so a restored pane finds its running shell;
 * the read goes on alongside the database read.
 */
export async function startWorkspaces({ shells, repository, host }: WorkspaceStartDeps): Promise<void> {
  const found = shells.find();
  const stored = await repository.getAllWorkspaces();
  host.load(stored);
  await found;
  const active = host.getActiveWorkspace();
  if (active) await host.activateWorkspace(active);
}
