import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { map } from 'rxjs';
import { AppBus } from '../ground/app-bus.js';
import { OsPort, Platform } from '../ports/app.port.js';
import { DatabaseStart, followDatabaseInTestHook } from '../workbench/database-start.js';
import { RootViewState } from '../workbench/root-view-state.js';
import type { ZeltoTestHook } from '../workbench/test-hook.js';
import { WindowButtons } from '../workbench/window-buttons.js';
import { GridList } from '../workspaces/grid-list.js';
import { GridListService } from '../workspaces/grid-list.service.js';
import { TabList } from '../workspaces/tab-list.js';
import { SelectedWorkspaceHeader } from '../workspaces/panel/selected-workspace-header.js';
import { MenuButton } from '../workbench/layout/menu-button.js';
import { SideMenuView } from '../workbench/layout/side-menu-view.js';
import { NotificationToast } from '../workbench/notifications/notification-toast.js';
import { Welcome } from '../workbench/welcome/welcome.js';
import { WelcomeService } from '../workbench/welcome/welcome.service.js';

// The window: a header with the tab bar (the workbench menu at its end) and the window buttons at
// its right end over the main area, which holds the grid list of the active workspace's tabs with
// the side menu beside it. While the welcome is on screen, a drag region fills the header and the
// workbench is hidden. The browser's own context menu never opens. The tab bar's empty background
// moves the window, which has no title bar.
@Component({
  selector: 'app-root',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [
    GridList,
    TabList,
    WindowButtons,
    SideMenuView,
    NotificationToast,
    MenuButton,
    SelectedWorkspaceHeader,
    Welcome,
  ],
  host: { '(document:contextmenu)': '$event.preventDefault()' },
  template: `
    <header class="header" [class.space-left-window-buttons]="platform() === 'macos'">
      @if (view.welcomeActive()) {
        <div class="drag-region" data-zelto-drag-region></div>
      } @else {
        <app-selected-workspace-header />
        <app-tab-list class="header-space"><app-menu-button tabBarMenu /></app-tab-list>
      }
      <app-window-buttons [platform]="platform()" />
    </header>
    <main class="main">
      @if (!view.welcomeActive()) {
        <app-grid-list />
        <app-side-menu [maximized]="maximized()" />
      } @else if (welcome.request(); as request) {
        @defer { <app-welcome [request]="request" /> }
      }
    </main>
    <app-notification-toast />`,
  styles: `
    :host { --header-height: 34px; display: flex; flex-direction: column; height: 100%; width: 100%; overflow: hidden; }
    .header { display: flex; flex: none; height: var(--header-height); width: 100%; box-sizing: border-box; }
    .header.space-left-window-buttons { padding-left: 70px; }
    .drag-region, .header-space { flex: 1; min-width: 0; height: 100%; }
    .main { position: relative; flex: 1; min-height: 0; width: 100%; overflow: hidden; display: flex; }
    app-grid-list { flex: 1; }`,
})
export class Root {
  readonly view = inject(RootViewState);
  readonly welcome = inject(WelcomeService);
  readonly platform = signal<Platform | null>(null);
  /** A pane of the active tab is maximized (standing side panels are covered then). */
  readonly maximized = toSignal(inject(GridListService).maximizedTerminalId$.pipe(map((id) => id !== undefined)), {
    initialValue: false,
  });

  constructor() {
    // The database opens on the first loaded configuration, which the eager services ask for.
    inject(DatabaseStart);
    followDatabaseInTestHook(window as { zeltoTest?: ZeltoTestHook }, inject(AppBus));
    void inject(OsPort)
      .platform()
      .then((p) => this.platform.set(p));
  }
}
