// Where a dragged item may land on a pane, and on which side of it.
import type { Box, DraggedItem, PaneDropSide } from './drag-model.js';

export const SWAP_LOW = 0.25;
export const SWAP_HIGH = 0.75;

export interface Landing {
  canSwap: boolean;
}

/**
 * Whether the pane of `terminalId` takes the dragged item: stacks and panels never land on panes,
 * a tab not on one of its own panes, a pane not on itself; only panes of one tab swap.
 */
export function landingOn(
  dragged: DraggedItem,
  terminalId: string,
  tabOf: (terminalId: string) => string | undefined,
): Landing | undefined {
  switch (dragged.kind) {
    case 'tab':
      return tabOf(terminalId) === dragged.tabId ? undefined : { canSwap: false };
    case 'pane': {
      if (dragged.terminalId === terminalId) return undefined;
      const own = tabOf(dragged.terminalId);
      return { canSwap: own !== undefined && own === tabOf(terminalId) };
    }
    default:
      return undefined;
  }
}

const share = (at: number, start: number, length: number): number => (length > 0 ? (at - start) / length : 0.5);
const inSwap = (s: number): boolean => s > SWAP_LOW && s < SWAP_HIGH;

/** The middle half swaps (when allowed); elsewhere the nearer edge wins, ties going left or right. */
export function dropSide(box: Box, x: number, y: number, canSwap: boolean): PaneDropSide {
  const sx = share(x, box.left, box.width);
  const sy = share(y, box.top, box.height);
  if (canSwap && inSwap(sx) && inSwap(sy)) return 'swap';
  const vertical = Math.min(sx, 1 - sx);
  const horizontal = Math.min(sy, 1 - sy);
  if (vertical <= horizontal) return sx < 0.5 ? 'left' : 'right';
  return sy < 0.5 ? 'top' : 'bottom';
}
