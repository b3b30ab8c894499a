// The terminal facts the workspace side listens to, handed to the pane trees, the automatic save
// and the busy terminals. The window subscribes this to the session registry's facts.
import type { SessionFact } from '../terminals/session-host.js';
import type { GridListCore } from './grid-list-core.js';
import type { TerminalBusyState } from './terminal-busy-state.js';
import type { WorkspaceHost } from './workspace-host.js';

export interface WorkspaceFactTargets {
  grids: Pick<GridListCore, 'titleChanged' | 'folderReported' | 'terminalExited' | 'applyPaneFocus' | 'active'>;
  host: Pick<WorkspaceHost, 'outputReceived'>;
  busy: Pick<TerminalBusyState, 'busyChanged'>;
}

export function applyWorkspaceFact(targets: WorkspaceFactTargets, terminalId: string, fact: SessionFact): void {
  const f = fact as { type: string; [field: string]: unknown };
  switch (f.type) {
    case 'outputReceived':
      targets.host.outputReceived(terminalId);
      return;
    case 'titleChanged':
      targets.grids.titleChanged(terminalId);
      return;
    case 'cwdReported':
      targets.grids.folderReported(terminalId, String(f['cwd'] ?? ''));
      return;
    case 'exited':
      targets.grids.terminalExited(terminalId, String((f['exit'] as { kind?: unknown } | undefined)?.kind));
      return;
    case 'focusChanged':
      if (f['focused'] === true && targets.grids.active?.activeTabId !== undefined)
        targets.grids.applyPaneFocus(terminalId);
      return;
    case 'busyChanged':
      targets.busy.busyChanged(terminalId, f['isBusy'] === true);
      return;
  }
}
