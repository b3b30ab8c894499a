// A terminal's menus: its context menu made from actions, the command menu of the first command
// out of view, and the notifications.
import type { ActionDispatcher } from '../actions/action-dispatch.js';
import { TerminalMenu } from '../actions/terminal-menu.js';
import type { ContextMenuItem } from '../ground/context-menu.js';
import type { CommandMenuEntry } from './output/command-blocks.js';

/** A command menu as context-menu items. */
export function commandMenuItems(entries: readonly CommandMenuEntry[]): ContextMenuItem[] {
  return entries.map((e) =>
    e.kind === 'separator'
      ? { type: 'separator' as const }
      : { label: e.label, disabled: e.disabled, action: () => e.run() },
  );
}

export interface TerminalMenusDeps {
  terminalId: string;
  dispatcher: Pick<ActionDispatcher, 'dispatchAction'>;
  keybindingLabel(action: string): string;
  focus(): void;
  hasSelection(): boolean;
  maximized(): boolean;
  commandMenu(): CommandMenuEntry[];
}

export class TerminalMenus {
  private readonly menu: TerminalMenu;

  constructor(private readonly deps: TerminalMenusDeps) {
    this.menu = new TerminalMenu({
      dispatcher: deps.dispatcher,
      keybindingLabel: (a) => deps.keybindingLabel(a),
      focus: () => deps.focus(),
    });
  }

  buildContextMenu(): ContextMenuItem[] {
    return this.menu
      .items(this.deps.terminalId, { hasSelection: this.deps.hasSelection(), maximized: this.deps.maximized() })
      .map((item) =>
        item.type === 'separator'
          ? { type: 'separator' as const }
          : { label: item.label, keybinding: item.keybinding, action: () => item.action() },
      );
  }

  buildHeaderCommandMenu(): ContextMenuItem[] {
    return commandMenuItems(this.deps.commandMenu());
  }

  openNotifications(): void {
    this.deps.dispatcher.dispatchAction({ actionName: 'open_notification', terminalId: this.deps.terminalId });
  }
}
