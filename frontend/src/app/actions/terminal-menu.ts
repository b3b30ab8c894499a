// The items of a terminal's context menu, made from actions: each shows the action's label and
// key, and publishes the action for that terminal (copy, paste and clear give it the focus first).
import type { ActionDispatcher } from './action-dispatch.js';
import { actionLabel } from './catalog.js';

export type TerminalMenuItem =
  { type: 'separator' } | { type: 'item'; actionName: string; label: string; keybinding: string; action: () => void };

export interface TerminalMenuState {
  hasSelection: boolean;
  /** Whether the terminal's pane is maximized. */
  maximized: boolean;
}

export interface TerminalMenuDeps {
  dispatcher: Pick<ActionDispatcher, 'dispatchAction'>;
  /** The display form of the action's key, or the empty text. */
  keybindingLabel: (action: string) => string;
  focus: (terminalId: string) => void;
}

type Slot = string | 'separator' | 'maximize-or-minimize';

const LAYOUT: readonly Slot[] = [
  'copy',
  'paste',
  'separator',
  'split_right',
  'split_left',
  'split_down',
  'split_up',
  'separator',
  'maximize-or-minimize',
  'separator',
  'clear_buffer',
  'close_terminal',
];
const FOCUS_FIRST = new Set(['copy', 'paste', 'clear_buffer']);

export class TerminalMenu {
  constructor(private readonly deps: TerminalMenuDeps) {}

  items(terminalId: string, state: TerminalMenuState): TerminalMenuItem[] {
    const items: TerminalMenuItem[] = [];
    for (const slot of LAYOUT) {
      if (slot === 'separator') {
        items.push({ type: 'separator' });
        continue;
      }
      const name = slot === 'maximize-or-minimize' ? (state.maximized ? 'minimize_pane' : 'maximize_pane') : slot;
      if (name === 'copy' && !state.hasSelection) continue;
      items.push({
        type: 'item',
        actionName: name,
        label: actionLabel(name),
        keybinding: this.deps.keybindingLabel(name),
        action: () => {
          if (FOCUS_FIRST.has(name)) this.deps.focus(terminalId);
          this.deps.dispatcher.dispatchAction({ actionName: name, terminalId });
        },
      });
    }
    return items;
  }
}
