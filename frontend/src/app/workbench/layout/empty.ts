// What the terminal area shows when the workspace has no tabs: three actions with their keys.
import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { KeybindService } from '../../actions/keybind.service.js';

/** The lines: "Open Settings" names the settings panel's action, which has the default key. */
export const EMPTY_LINES: readonly { label: string; action: string }[] = [
  { label: 'New Tab', action: 'new_tab' },
  { label: 'New Window', action: 'new_window' },
  { label: 'Open Settings', action: 'open_settings' },
];

@Component({
  selector: 'app-empty',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <dl class="lines">
      @for (line of lines(); track line.label) {
        <div class="line"><dt>{{ line.label }}</dt><dd><kbd>{{ line.key }}</kbd></dd></div>
      }
    </dl>`,
  styles: `
    :host { display: flex; align-items: center; justify-content: center; height: 100%; width: 100%; opacity: 0.7; }
    .lines { display: grid; gap: 10px; margin: 0; }
    .line { display: flex; justify-content: space-between; gap: 32px; }
    dd { margin: 0; }
    kbd { font-family: inherit; opacity: 0.8; }`,
})
export class Empty {
  private readonly keys = inject(KeybindService);
  private readonly rebuilt = toSignal(this.keys.rebuilt$, { initialValue: undefined });

  lines() {
    this.rebuilt();
    return EMPTY_LINES.map((l) => ({ label: l.label, key: this.keys.keybindingLabel(l.action) }));
  }
}
