// The window's own service in its container, with the window actions it carries out.
import { DestroyRef, Injector, inject } from '@angular/core';
import { ActionHandlers } from '../actions/action-handlers.js';
import { AppBus } from '../ground/app-bus.js';
import { NativeLog } from '../ports/log.js';
import { BackgroundPort, WindowCorePort, WindowPort } from '../ports/window.port.js';
import { TERMINAL_BUSY_STATE, WindowWorkspaces } from '../workspaces/workspace.providers.js';
import { reportException } from '../ground/error-report.js';
import { WindowService } from '../workbench/window.service.js';

export function windowServiceFactory(): WindowService {
  // the workspaces are reached when first needed: they come up after this service
  const injector = inject(Injector);
  const workspaces = () => injector.get(WindowWorkspaces);
  const busy = () => injector.get(TERMINAL_BUSY_STATE);
  const core = inject(WindowCorePort);
  const background = inject(BackgroundPort);
  const log = inject(NativeLog);
  const service = new WindowService({
    bus: inject(AppBus),
    window: inject(WindowPort),
    newWindow: () => core.newWindow(),
    hideWindow: () => background.hideWindow(),
    busy: {
      hasBusyTerminals: () => busy().hasBusyTerminals(),
      confirmProceedIfNoBusyTerminals: (action) => busy().confirmProceedIfNoBusyTerminals(action),
    },
    workspaces: {
      persistOpenWorkspaces: () => workspaces().host.persistOpenWorkspaces(),
      recordAbortedCommands: () => workspaces().persistence.recordAbortedCommands(),
    },
    warn: (line) => log.warn(line),
    report: reportException,
  });
  const handlers = inject(ActionHandlers);
  handlers.handle('quit', () => void service.quit());
  handlers.handle('new_window', () => void service.newWindow());
  handlers.handle('close_window', () => void service.closeWindow());
  handlers.handle(
    'minimize_window',
    () => void service.minimizeWindow().catch((e: unknown) => log.warn(`Could not minimize the window: ${String(e)}`)),
  );
  inject(DestroyRef).onDestroy(() => service.dispose());
  return service;
}
