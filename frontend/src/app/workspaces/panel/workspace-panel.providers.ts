// The workspace panel's service in the window's container, and the workspace actions it serves.
import { Injector, InjectionToken, inject } from '@angular/core';
import type { ActionHandlers } from '../../actions/action-handlers.js';
import { ConfirmDialog, DialogService } from '../../ground/dialog.js';
import type { WorkspaceRecord } from '../model/workspace.js';
import { TERMINAL_BUSY_STATE, WindowWorkspaces } from '../workspace.providers.js';
import { WorkspacePanelService } from './workspace-panel.service.js';

export const WORKSPACE_PANEL = new InjectionToken<WorkspacePanelService>('WorkspacePanel', {
  providedIn: 'root',
  factory: () => {
    const dialogs = inject(DialogService);
    return new WorkspacePanelService({
      host: inject(WindowWorkspaces).host,
      busy: inject(TERMINAL_BUSY_STATE),
      confirm: (config) => dialogs.open<boolean>(ConfirmDialog, config).result,
      // the dialog's view is fetched when first opened
      openEditor: (config) => {
        void import('./workspace-edit-dialog.js').then((m) =>
          dialogs.open<void, WorkspaceRecord>(m.WorkspaceEditDialog, config),
        );
      },
    });
  },
});

/** "select_workspace_default", "select_workspace_1" … "_9" and "clear_restore_data". */
export function registerWorkspaceActions(handlers: Pick<ActionHandlers, 'handle'>, injector: Injector): void {
  const panel = () => injector.get(WORKSPACE_PANEL);
  const show = (index: number) => () => {
    const entry = injector.get(WindowWorkspaces).host.entries[index];
    if (!entry) return false;
    void panel().restoreWorkspace(entry.id);
    return true;
  };
  handlers.handle('select_workspace_default', show(0));
  for (let n = 1; n <= 9; n++) handlers.handle(`select_workspace_${n}`, show(n));
  handlers.handle('clear_restore_data', () => void panel().clearRestoreData());
}
