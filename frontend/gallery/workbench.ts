// The workbench page of the browser tests (opened with "?workbench"): the toast and the side menu
// over a plain terminal area, with a recorded bus. Built for the tests only.
import { ChangeDetectionStrategy, Component, provideZonelessChangeDetection } from '@angular/core';
import { bootstrapApplication } from '@angular/platform-browser';
import { AppBus } from '../src/app/ground/app-bus';
import { KeybindService } from '../src/app/actions/keybind.service';
import { ConfigService } from '../src/app/config/config.service';
import { SideMenuService } from '../src/app/ground/side-menu';
import { PANEL_DRAG } from '../src/app/workbench/layout/panel-drag';
import { SideMenuView } from '../src/app/workbench/layout/side-menu-view';
import { DRAG_DROP } from '../src/app/workspaces/drag/drag.providers';
import type { NotificationRecord } from '../src/app/ground/notification-record';
import { NotificationToast } from '../src/app/workbench/notifications/notification-toast';
import { ToastController } from '../src/app/workbench/notifications/toast-state';

@Component({
  selector: 'app-gallery-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `<input id="panel-input" data-side-menu-autofocus="true" value="typed" />`,
})
class GalleryPanel {}

const bus = new AppBus();
const published: string[] = [];
bus.all().subscribe((m) => published.push(m.type));
const toast = new ToastController();
const listeners = new Map<string, () => void>();
const menu = new SideMenuService({
  bus,
  keys: {
    registerListener: (id, _k, h) => listeners.set(id, h as () => void),
    unregisterListener: (id) => listeners.delete(id),
  },
  focusPanel: (label) =>
    setTimeout(() => {
      const panel = document.querySelector<HTMLElement>(`aside[data-panel-label="${label}"]`);
      (panel?.querySelector<HTMLElement>('[data-side-menu-autofocus="true"]') ?? panel)?.focus();
    }, 0),
});
menu.addMenuItem({ label: 'Alpha', icon: 'mdiBell', order: 1, component: GalleryPanel });
menu.addMenuItem({ label: 'Beta', icon: 'mdiGit', order: 2, component: GalleryPanel });

(window as unknown as { gallery: unknown }).gallery = {
  published,
  menu,
  show: (n: NotificationRecord, duration: unknown) => toast.show(n, duration),
  phase: () => toast.state?.phase ?? null,
};

@Component({
  selector: 'app-gallery',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [SideMenuView, NotificationToast],
  template: `
    <main class="main">
      <div class="terminals" id="terminals"><input id="outside" /></div>
      <app-side-menu />
    </main>
    <app-notification-toast />`,
  styles: `
    .main { position: relative; display: flex; height: 500px; width: 1000px; }
    .terminals { flex: 1; min-width: 0; background: #123; }`,
})
class WorkbenchGallery {}

void bootstrapApplication(WorkbenchGallery, {
  providers: [
    provideZonelessChangeDetection(),
    { provide: AppBus, useValue: bus },
    { provide: ToastController, useValue: toast },
    { provide: SideMenuService, useValue: menu },
    { provide: PANEL_DRAG, useExisting: DRAG_DROP },
    { provide: KeybindService, useValue: { keybindingLabel: () => 'Ctrl+Alt+N' } },
    {
      provide: ConfigService,
      useValue: {
        get config(): never {
          throw new Error('no configuration here');
        },
      },
    },
  ],
}).catch((e: unknown) => console.error(e));
