// The settings panel's place in the side menu: the rail item at the bottom and `open_settings`,
// which toggles the panel, or with a key asks the panel for that key's section and opens it.
import type { ActionHandlers } from '../../actions/action-handlers.js';
import type { SideMenuService } from '../../ground/side-menu.js';
import type { SettingsRequest } from './settings-request.js';

export const SETTINGS_LABEL = 'Settings';
export const SETTINGS_PANEL_WIDTH = 620;

export interface SettingsEntryDeps {
  menu: Pick<SideMenuService, 'addMenuItem' | 'toggle' | 'open' | 'resolveComponent'>;
  handlers: Pick<ActionHandlers, 'handle'>;
  request: Pick<SettingsRequest, 'request'>;
  loadComponent: () => Promise<unknown>;
  reportException: (error: unknown) => void;
}

export function registerSettingsEntry(deps: SettingsEntryDeps): void {
  deps.menu.addMenuItem({
    label: SETTINGS_LABEL,
    icon: 'mdiCog',
    bottom: true,
    order: 20,
    defaultPanelWidthInPixels: SETTINGS_PANEL_WIDTH,
    actionName: 'open_settings',
  });
  deps.loadComponent().then((c) => deps.menu.resolveComponent(SETTINGS_LABEL, c), deps.reportException);
  deps.handlers.handle('open_settings', ({ args }) => {
    const key = args[0]?.trim() ?? '';
    if (key === '') {
      deps.menu.toggle(SETTINGS_LABEL);
    } else {
      deps.request.request(key);
      deps.menu.open(SETTINGS_LABEL);
    }
    return true;
  });
}
