// The window's updater and its About entry in the side menu: the rail item at the bottom with its
// badge while an update waits, and `open_about`, which toggles the panel.
import { DestroyRef, Injectable, effect, inject, untracked } from '@angular/core';
import { AppBus } from '../../ground/app-bus.js';
import { ActionHandlers } from '../../actions/action-handlers.js';
import { ConfigService } from '../../config/config.service.js';
import { UpdaterPort, platformOfUserAgent } from '../../ports/app.port.js';
import { OpenerPort } from '../../ports/files.port.js';
import { NativeLog } from '../../ports/log.js';
import { reportException } from '../../ground/error-report.js';
import { SideMenuService } from '../../ground/side-menu.js';
import { UpdaterService, hasUpdate } from './updater.service.js';

export const ABOUT_LABEL = 'About Zelto';
export const UPDATE_BADGE_COLOR = 'var(--highlight-color)';

@Injectable({ providedIn: 'root' })
export class WindowUpdater extends UpdaterService {
  constructor() {
    const opener = inject(OpenerPort);
    const log = inject(NativeLog);
    super({
      port: inject(UpdaterPort),
      config$: inject(ConfigService).config$,
      bus: inject(AppBus),
      openUrl: (url) => opener.openUrl(url),
      log: { error: (m) => log.error(m) },
      platform: platformOfUserAgent(globalThis.navigator?.userAgent ?? ''),
    });
    inject(DestroyRef).onDestroy(() => this.dispose());
  }
}

/** Puts "About Zelto" into the side menu and starts the updater. */
export function startAboutEntry(): void {
  const menu = inject(SideMenuService);
  const updater = inject(WindowUpdater);
  menu.addMenuItem({ label: ABOUT_LABEL, icon: 'mdiInformation', bottom: true, order: 10, actionName: 'open_about' });
  import('./updater-side.js').then(
    (m) => menu.resolveComponent(ABOUT_LABEL, m.UpdaterSide),
    (e: unknown) => reportException(e, { source: 'AboutEntry', context: { operation: 'loadComponent' } }),
  );
  inject(ActionHandlers).handle('open_about', () => {
    menu.toggle(ABOUT_LABEL);
    return true;
  });
  effect(() => {
    const color = hasUpdate(updater.state()) ? UPDATE_BADGE_COLOR : undefined;
    // the menu's own items are no input of this effect
    untracked(() => menu.updateBadgeColor(ABOUT_LABEL, color));
  });
  updater.start();
}
