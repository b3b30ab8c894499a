// The workbench menu: a chevron at the end of the tab list that opens the first nine shell profiles
// (with the keys of `open_shell_1` to `open_shell_9`) and "New Window".
import { ChangeDetectionStrategy, Component, ElementRef, inject } from '@angular/core';
import { ActionDispatcher } from '../../actions/action-dispatch.js';
import { KeybindService } from '../../actions/keybind.service.js';
import { ConfigService } from '../../config/config.service.js';
import { reportException } from '../../ground/error-report.js';
import { ContextMenuService } from '../../ground/context-menu.js';
import { Icon } from '../../ground/icon.js';
import { workbenchMenuItems } from './workbench-menu.js';

@Component({
  selector: 'app-menu-button',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon],
  template: `<button type="button" class="menu-button" aria-label="Workbench menu" (click)="open()"><app-icon name="mdiChevronDown" /></button>`,
  styles: `
    :host { display: inline-flex; align-items: center; }
    .menu-button { width: 26px; height: 26px; font-size: 16px; display: flex; align-items: center; justify-content: center;
      background: none; border: none; border-radius: 4px; color: inherit; cursor: pointer; }
    .menu-button:hover { background: rgb(128 128 128 / 0.2); }`,
})
export class MenuButton {
  private readonly menus = inject(ContextMenuService);
  private readonly config = inject(ConfigService);
  private readonly keys = inject(KeybindService);
  private readonly dispatcher = inject(ActionDispatcher);
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef);

  open(): void {
    let profiles: { name: string }[] = [];
    try {
      profiles = this.config.getOrderedShellProfiles(9);
    } catch {
      profiles = [];
    }
    const items = workbenchMenuItems({
      profiles,
      keyOf: (a) => this.keys.keybindingLabel(a),
      hasDefinition: (a) => this.keys.getActionDefinition(a) !== undefined,
      dispatch: (a) => {
        const definition = this.keys.getActionDefinition(a);
        this.dispatcher.dispatchAction({ actionName: a, trigger: definition?.trigger, args: definition?.args });
      },
      fail: (e) => reportException(e, { source: 'MenuButton', context: { operation: 'new_window' } }),
    });
    this.menus.openAtElement(this.host.nativeElement, { items }, { horizontalAlign: 'right', toggle: true });
  }
}
