// The layout a drop onto a pane would give, as boxes over the terminal area: the active tab's tree
// with the two panes swapped, or with the dragged pane (or the dragged tab's whole tree) put beside
// the target at half its size.
import { clampRatio, isSplitPane, type PaneJson } from '../model/pane-json.js';
import type { Box, PaneDropSide } from './drag-model.js';

export interface PlannedBox extends Box {
  terminalId: string;
  label: string;
}

function swapIds(pane: PaneJson, a: string, b: string): PaneJson {
  if (isSplitPane(pane))
    return { ...pane, leftChild: swapIds(pane.leftChild, a, b), rightChild: swapIds(pane.rightChild, a, b) };
  if (pane.terminalId === a) return { ...pane, terminalId: b };
  if (pane.terminalId === b) return { ...pane, terminalId: a };
  return pane;
}

/** The tree without the leaf of `terminalId`: its parent split gives way to the sibling. */
export function withoutPane(pane: PaneJson, terminalId: string): PaneJson | undefined {
  if (!isSplitPane(pane)) return pane.terminalId === terminalId ? undefined : pane;
  const left = withoutPane(pane.leftChild, terminalId);
  const right = withoutPane(pane.rightChild, terminalId);
  if (!left) return right;
  if (!right) return left;
  return left === pane.leftChild && right === pane.rightChild ? pane : { ...pane, leftChild: left, rightChild: right };
}

function besideTarget(pane: PaneJson, target: string, moved: PaneJson, side: Exclude<PaneDropSide, 'swap'>): PaneJson {
  if (isSplitPane(pane)) {
    return {
      ...pane,
      leftChild: besideTarget(pane.leftChild, target, moved, side),
      rightChild: besideTarget(pane.rightChild, target, moved, side),
    };
  }
  if (pane.terminalId !== target) return pane;
  const first = side === 'left' || side === 'top';
  return {
    splitDirection: side === 'left' || side === 'right' ? 'vertical' : 'horizontal',
    ratio: 0.5,
    leftChild: first ? moved : pane,
    rightChild: first ? pane : moved,
  };
}

/**
 * The planned tree: `moved` is the dragged pane's leaf, or the dragged tab's tree; a dragged pane
 * (`movedTerminalId`) is first taken out of the active tree.
 */
export function dropPlan(
  active: PaneJson,
  target: { terminalId: string; side: PaneDropSide },
  moved: PaneJson,
  movedTerminalId?: string,
): PaneJson {
  if (target.side === 'swap')
    return movedTerminalId === undefined ? active : swapIds(active, movedTerminalId, target.terminalId);
  const rest = movedTerminalId === undefined ? active : withoutPane(active, movedTerminalId);
  if (!rest) return active;
  return besideTarget(rest, target.terminalId, moved, target.side);
}

/** The leaves' boxes in `area`: a split gives its first child the ratio of the room left after the gap. */
export function planBoxes(
  pane: PaneJson,
  area: Box,
  gap: number,
  labelOf: (terminalId: string) => string,
): PlannedBox[] {
  if (!isSplitPane(pane)) {
    return pane.terminalId === undefined
      ? []
      : [{ ...area, terminalId: pane.terminalId, label: labelOf(pane.terminalId) }];
  }
  const ratio = clampRatio(pane.ratio);
  let first: Box;
  let second: Box;
  if (pane.splitDirection === 'vertical') {
    const width = (area.width - gap) * ratio;
    first = { ...area, width };
    second = { ...area, left: area.left + width + gap, width: area.width - width - gap };
  } else {
    const height = (area.height - gap) * ratio;
    first = { ...area, height };
    second = { ...area, top: area.top + height + gap, height: area.height - height - gap };
  }
  return [...planBoxes(pane.leftChild, first, gap, labelOf), ...planBoxes(pane.rightChild, second, gap, labelOf)];
}

/** Where a dragged pane's box starts when it does not stand in the tab: a line on the target's edge. */
export function edgeLine(target: Box, side: Exclude<PaneDropSide, 'swap'>): Box {
  switch (side) {
    case 'left':
      return { ...target, width: 0 };
    case 'right':
      return { ...target, left: target.left + target.width, width: 0 };
    case 'top':
      return { ...target, height: 0 };
    case 'bottom':
      return { ...target, top: target.top + target.height, height: 0 };
  }
}

/** The numeric value of a style length such as "6px"; 0 when it is no number. */
export function gapOf(value: string): number {
  const n = parseFloat(value);
  return Number.isFinite(n) ? n : 0;
}
