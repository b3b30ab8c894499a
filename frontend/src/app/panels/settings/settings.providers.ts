// The settings panel's entry in the window: the side-menu item and its action.
import { inject } from '@angular/core';
import { ActionHandlers } from '../../actions/action-handlers.js';
import { reportException } from '../../ground/error-report.js';
import { SideMenuService } from '../../ground/side-menu.js';
import { registerSettingsEntry } from './settings-entry.js';
import { SettingsRequest } from './settings-request.js';

export function startSettingsEntry(): void {
  registerSettingsEntry({
    menu: inject(SideMenuService),
    handlers: inject(ActionHandlers),
    request: inject(SettingsRequest),
    loadComponent: () => import('./settings-panel.js').then((m) => m.SettingsPanel),
    reportException: (e) => reportException(e, { source: 'SettingsEntry', context: { operation: 'loadComponent' } }),
  });
}
