// What a window does with its workspaces once the database is open: look up the shells the host
// already runs, read the saved workspaces, build the list and show the active workspace.
import { reportException, type ReportOptions } from '../workbench/error-report.js';
import type { ShellsFoundAtStart } from './shells-found-at-start.js';
import type { WorkspaceHost } from './workspace-host.js';
import type { WorkspaceRepository } from './workspace-repository.js';

export interface WorkspaceStartDeps {
  shells: Pick<ShellsFoundAtStart, 'find'>;
  repository: Pick<WorkspaceRepository, 'getAllWorkspaces'>;
  host: Pick<WorkspaceHost, 'load' | 'getActiveWorkspace' | 'activateWorkspace'>;
  report?(error: unknown, options: ReportOptions): void;
}

/**
 * The shells are looked up before the panes are built, so a restored pane finds its running shell;
 * the read goes on alongside the database read. When the saved workspaces cannot be read (the
 * database did not open), that is reported and the window shows its own default workspace.
 */
export async function startWorkspaces({ shells, repository, host, report = reportException }: WorkspaceStartDeps): Promise<void> {
  const found = shells.find();
  let stored: Awaited<ReturnType<typeof repository.getAllWorkspaces>> = [];
  try {
    stored = await repository.getAllWorkspaces();
  } catch (e) {
    report(e, { source: 'WorkspaceHost', context: { operation: 'getAllWorkspaces' } });
  }
  host.load(stored);
  await found;
  const active = host.getActiveWorkspace();
  if (active) await host.activateWorkspace(active);
}
