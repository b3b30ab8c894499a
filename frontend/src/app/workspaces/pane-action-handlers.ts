// The pane actions: splitting, moving the keyboard between panes, maximizing and closing. Split,
// select and maximize act only on panes of the active tab; closing takes any target. A split of a
// pane whose shell runs on a paired machine goes to the remote shell starter when there is one.
import type { ActionHandlers } from '../actions/action-handlers.js';
import { onTargets, targetTerminals, type ActionTargetSource } from '../actions/terminal-action-handlers.js';
import type { GridListCore } from './grid-list-core.js';
import type { SplitDirection } from './model/pane-json.js';
import type { PaneSide } from './model/pane-tree.js';

export interface PaneActionDeps {
  handlers: Pick<ActionHandlers, 'handle'>;
  targets: ActionTargetSource;
  grids: Pick<
    GridListCore,
    'split' | 'focusAdjacentPane' | 'togglePaneMaximize' | 'removePane' | 'findHostByTerminalId'
  >;
  /** Starts the new pane's shell on the paired machine; absent until that starter exists. */
  splitRemote?(terminalId: string, host: string, direction: SplitDirection, side: PaneSide): void;
}

const SPLITS: readonly [string, SplitDirection, PaneSide][] = [
  ['split_right', 'vertical', 'r'],
  ['split_left', 'vertical', 'l'],
  ['split_down', 'horizontal', 'r'],
  ['split_up', 'horizontal', 'l'],
];

export function registerPaneActions({ handlers, targets, grids, splitRemote }: PaneActionDeps): void {
  for (const [name, direction, side] of SPLITS) {
    handlers.handle(
      name,
      onTargets(targets, 'pane', ({ terminalId }) => {
        const host = grids.findHostByTerminalId(terminalId);
        if (host !== undefined && splitRemote) splitRemote(terminalId, host, direction, side);
        else grids.split(terminalId, direction, side);
      }),
    );
  }
  handlers.handle(
    'select_next_pane',
    onTargets(targets, 'pane', ({ terminalId }) => grids.focusAdjacentPane(terminalId, 1)),
  );
  handlers.handle(
    'select_previous_pane',
    onTargets(targets, 'pane', ({ terminalId }) => grids.focusAdjacentPane(terminalId, -1)),
  );
  for (const name of ['maximize_pane', 'minimize_pane']) {
    handlers.handle(
      name,
      onTargets(targets, 'pane', ({ terminalId }) => grids.togglePaneMaximize(terminalId)),
    );
  }
  handlers.handle('close_terminal', (context) => {
    const ids = targetTerminals(targets, context);
    if (ids.length === 0) return false;
    for (const id of ids) grids.removePane(id);
    return true;
  });
}
