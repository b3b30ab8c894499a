// The window's action services in its container: the declared-name registry, the key bindings
// with the keyboard layout, the dispatcher and runner, the command-line listener, and the
// publisher of the runnable actions.
import { DestroyRef, EnvironmentProviders, Provider, inject } from '@angular/core';
import { ActionDispatcher, ActionRunner, CliActionListener, publishRunnableActions } from './action-dispatch.js';
import { AppBus } from '../ground/app-bus.js';
import { ActionNameRegistry } from './catalog.js';
import { KeybindService } from './keybind.service.js';
import { KeyboardLayoutService } from './keyboard-layout.js';
import type { LayoutEntry } from './layouts/us-mapping.js';
import { ConfigService } from '../config/config.service.js';
import { CliActionsPort, KeyboardLayoutPort, RunnableActionsPort, platformOfUserAgent } from '../ports/app.port.js';
import { reportWarning } from '../ground/error-report.js';

function currentPlatform() {
  return platformOfUserAgent(globalThis.navigator?.userAgent ?? '');
}

// Each platform's table is loaded when its window starts.
async function layoutTable(platform: string): Promise<readonly LayoutEntry[]> {
  switch (platform) {
    case 'windows':
      return (await import('./layouts/windows.js')).WINDOWS_LAYOUTS;
    case 'macos':
      return (await import('./layouts/macos.js')).MACOS_LAYOUTS;
    default:
      return (await import('./layouts/linux.js')).LINUX_LAYOUTS;
  }
}

/** Whether a dialog or a menu is open, and whether the focused terminal runs a full-screen program. */
export interface KeySuppression {
  overlayOpen(): boolean;
  focusedTerminalFullScreen(): boolean;
}

export class KeySuppressionState implements KeySuppression {
  overlayOpen = (): boolean => false;
  focusedTerminalFullScreen = (): boolean => false;
}

/** The action services; the window provides `KeySuppressionState` with its dialogs, menus and sessions. */
export function provideActionServices(): (Provider | EnvironmentProviders)[] {
  return [
    { provide: ActionNameRegistry, useFactory: () => new ActionNameRegistry() },
    {
      provide: KeybindService,
      useFactory: () => {
        const platform = currentPlatform();
        const suppression = inject(KeySuppressionState);
        const service = new KeybindService({
          bus: inject(AppBus),
          config$: inject(ConfigService).config$,
          platform,
          target: window,
          overlayOpen: () => suppression.overlayOpen(),
          focusedTerminalFullScreen: () => suppression.focusedTerminalFullScreen(),
        });
        const layoutPort = inject(KeyboardLayoutPort);
        new KeyboardLayoutService({ table: () => layoutTable(platform), identifier: () => layoutPort.load(), platform })
          .loadLayout()
          .then(
            (entry) => service.setMapping(entry.mapping),
            (e: unknown) =>
              reportWarning(e instanceof Error ? e.message : String(e), {
                source: 'KeyboardLayoutService',
                context: { operation: 'loadLayout' },
              }),
          );
        inject(DestroyRef).onDestroy(() => service.dispose());
        return service;
      },
    },
    {
      provide: ActionDispatcher,
      useFactory: () => new ActionDispatcher(inject(AppBus), inject(KeybindService), inject(ActionNameRegistry)),
    },
    { provide: ActionRunner, useFactory: () => new ActionRunner(inject(ActionDispatcher), inject(ActionNameRegistry)) },
    {
      provide: CliActionListener,
      useFactory: () => {
        const listener = new CliActionListener(inject(AppBus), inject(ActionRunner), inject(CliActionsPort));
        inject(DestroyRef).onDestroy(() => listener.dispose());
        return listener;
      },
    },
  ];
}

/** Tells the native side the runnable actions; the feature registry calls it after each reconciliation. */
export function startRunnableActions(): void {
  void publishRunnableActions(inject(ActionRunner), inject(RunnableActionsPort));
}
