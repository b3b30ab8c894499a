// Minimise, maximise or restore, and close, at the right end of the header: round on Linux, square
// and header-high on Windows, none on macOS (the system draws its own). The maximise button's icon
// follows the window, read again after every change of the window's size.
import { ChangeDetectionStrategy, Component, DestroyRef, computed, inject, input, signal } from '@angular/core';
import { ACTION_FIRED } from '../actions/action-handlers.js';
import { AppBus } from '../ground/app-bus.js';
import type { Platform } from '../ports/app.port.js';
import { NativeLog, errorText } from '../ports/log.js';
import { WindowPort } from '../ports/window.port.js';

const ICONS = '/assets/icons/window-controls';

export function maximizeIcon(platform: Platform, maximized: boolean): string {
  if (platform === 'linux') return maximized ? 'linux-arrow-collapse' : 'linux-arrow-expand';
  return maximized ? 'window-restore' : 'window-maximize';
}

function mask(icon: string): string {
  return `url("${ICONS}/${icon}.svg")`;
}

@Component({
  selector: 'app-window-buttons',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @if (platform() === 'linux' || platform() === 'windows') {
      <div class="buttons" [class.linux]="platform() === 'linux'" [class.windows]="platform() === 'windows'">
        <button type="button" class="minimize" title="Minimize" aria-label="Minimize" (click)="minimize()">
          <span class="icon" data-icon="window-minimize" [style.--mask]="masks.minimize"></span>
        </button>
        <button type="button" class="maximize" [title]="maximized() ? 'Restore' : 'Maximize'"
          [attr.aria-label]="maximized() ? 'Restore' : 'Maximize'" (click)="toggleMaximized()">
          <span class="icon" [attr.data-icon]="maximizeIcon()" [style.--mask]="maximizeMask()"></span>
        </button>
        <button type="button" class="close" title="Close" aria-label="Close" (click)="close()">
          <span class="icon" data-icon="close" [style.--mask]="masks.close"></span>
        </button>
      </div>
    }`,
  styles: `
    :host { display: block; flex: none; height: 100%; }
    .buttons { display: flex; height: 100%; }
    button {
      display: flex; align-items: center; justify-content: center; padding: 0; border: none;
      background: transparent; cursor: default;
      --icon-color: color-mix(in srgb, var(--foreground-color, #dddddd) var(--opacity-subtle, 40%), transparent);
    }
    .icon {
      display: block; background-color: var(--icon-color);
      mask-image: var(--mask); -webkit-mask-image: var(--mask);
      mask-size: contain; mask-repeat: no-repeat; mask-position: center;
      -webkit-mask-size: contain; -webkit-mask-repeat: no-repeat; -webkit-mask-position: center;
    }
    button:hover {
      --icon-color: var(--foreground-color, #dddddd);
      background: color-mix(in srgb, var(--theme-lighten-color, #ffffff)
        calc(var(--background-mix-unit, 0.392%) * var(--mix-step-4, 40)), var(--background-color, #1e1e1e));
    }
    button.close:hover { --icon-color: var(--background-color, #1e1e1e); background: var(--highlight-color, #e81123); }
    .windows button { width: calc(var(--header-height) * 1.3); height: var(--header-height); }
    .windows .icon { width: calc(var(--header-height) / 2); height: calc(var(--header-height) / 2); }
    .linux { gap: 10px; padding: 5px 5px 0 0; box-sizing: border-box; }
    .linux button { width: 22px; height: 22px; border-radius: 50%; }
    .linux .icon { width: 12px; height: 12px; }`,
})
export class WindowButtons {
  readonly platform = input<Platform | null>(null);
  readonly maximized = signal(false);
  readonly maximizeIcon = computed(() => maximizeIcon(this.platform() ?? 'linux', this.maximized()));
  readonly maximizeMask = computed(() => mask(this.maximizeIcon()));
  readonly masks = { minimize: mask('window-minimize'), close: mask('close') };

  private readonly window = inject(WindowPort);
  private readonly bus = inject(AppBus);
  private readonly log = inject(NativeLog);
  // Only the newest reading of the window's state counts.
  private reading = 0;

  constructor() {
    const sizes = this.window.windowSize$.subscribe(() => this.readMaximized());
    inject(DestroyRef).onDestroy(() => sizes.unsubscribe());
  }

  minimize(): void {
    this.window.minimize().catch((e: unknown) => this.log.warn(`Could not minimize the window: ${errorText(e)}`));
  }

  toggleMaximized(): void {
    const change = this.maximized() ? this.window.unmaximize() : this.window.maximize();
    change.then(
      () => this.readMaximized(),
      (e: unknown) => this.log.warn(`Could not change the window's size: ${errorText(e)}`),
    );
  }

  close(): void {
    this.bus.publish({ type: ACTION_FIRED, payload: 'close_window' });
  }

  private readMaximized(): void {
    const reading = ++this.reading;
    this.window.isMaximized().then(
      (maximized) => {
        if (reading === this.reading) this.maximized.set(maximized === true);
      },
      () => {},
    );
  }
}
