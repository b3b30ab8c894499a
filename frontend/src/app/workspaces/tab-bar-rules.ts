// The tab bar's rules without the view: tooltips, and what a pointer over a slot or stack member
// means while a tab, stack or pane is dragged.
import type { Box, DropTarget, TabPlace } from './drag/drag-model.js';
import type { PlaceSide } from './tab-row-core.js';

/** Which other windows show a tab's terminals. */
export interface ShownElsewhere {
  /** All of its terminals, or only some. */
  all: boolean;
  /** The names of the machines that are known. */
  names: readonly string[];
  /** Whether some of those windows have no known machine name. */
  unnamed: boolean;
}

export function tabTooltip(folder: string | undefined, title: string, elsewhere?: ShownElsewhere): string {
  const base = folder || title;
  if (!elsewhere || (elsewhere.names.length === 0 && !elsewhere.unnamed)) return base;
  const shown = elsewhere.all ? 'shown' : 'partly shown';
  const where =
    elsewhere.names.length === 0
      ? 'in another Zelto'
      : `on ${[...elsewhere.names, ...(elsewhere.unnamed ? ['another Zelto'] : [])].join(', ')}`;
  return `${base} - ${shown} ${where}`;
}

const share = (box: Pick<Box, 'left' | 'width'>, x: number) => (box.width > 0 ? (x - box.left) / box.width : 0.5);

export function halfSide(box: Pick<Box, 'left' | 'width'>, x: number): PlaceSide {
  return share(box, x) < 0.5 ? 'before' : 'after';
}

/** The left quarter, the right quarter, or the middle half. */
export function quarterZone(box: Pick<Box, 'left' | 'width'>, x: number): PlaceSide | 'middle' {
  const s = share(box, x);
  return s < 0.25 ? 'before' : s > 0.75 ? 'after' : 'middle';
}

/** What the pointer is over in the bar. */
export type BarSpot =
  | { kind: 'slot'; id: string; box: Box; stack?: { expanded: boolean; members: readonly string[] }; next?: string }
  | { kind: 'member'; stackId: string; id: string; box: Box; next?: string };

export type BarDragged = { kind: 'tab'; tabId: string } | { kind: 'stack'; stackId: string };

/** A live placement of the dragged tab or stack, or the slot a drop would stack onto. */
export type LiveMove =
  | { kind: 'place'; id: string; target: string; side: PlaceSide }
  | { kind: 'in-stack'; tabId: string; stackId: string; memberId: string; side: PlaceSide }
  | { kind: 'target'; slotId: string };

export function liveMove(dragged: BarDragged, spot: BarSpot, x: number): LiveMove | undefined {
  if (spot.kind === 'member') {
    if (dragged.kind === 'stack' || dragged.tabId === spot.id) return undefined;
    return {
      kind: 'in-stack',
      tabId: dragged.tabId,
      stackId: spot.stackId,
      memberId: spot.id,
      side: halfSide(spot.box, x),
    };
  }
  if (dragged.kind === 'stack') {
    return dragged.stackId === spot.id
      ? undefined
      : { kind: 'place', id: dragged.stackId, target: spot.id, side: halfSide(spot.box, x) };
  }
  if (dragged.tabId === spot.id) return undefined;
  const zone = quarterZone(spot.box, x);
  if (zone !== 'middle') return { kind: 'place', id: dragged.tabId, target: spot.id, side: zone };
  if (spot.stack?.members.includes(dragged.tabId)) return undefined;
  return { kind: 'target', slotId: spot.id };
}

/** Where a dragged pane aims over a slot or member: a gap beside it, or the slot itself. */
export function paneTarget(spot: BarSpot, x: number, gapAfter: (spot: BarSpot) => TabPlace | undefined): DropTarget {
  const zone = quarterZone(spot.box, x);
  const place: TabPlace =
    spot.kind === 'member'
      ? { kind: 'member', stackId: spot.stackId, id: spot.id, side: 'before' }
      : { kind: 'slot', id: spot.id, side: 'before' };
  if (zone === 'before') return { kind: 'gap', place };
  const expandedStack = spot.kind === 'slot' && spot.stack?.expanded;
  if (zone === 'after' && !expandedStack) {
    const after = gapAfter(spot);
    return after ? { kind: 'gap', place: after } : { kind: 'gap' };
  }
  return { kind: 'slot', id: spot.kind === 'member' ? spot.stackId : spot.id };
}

/**
 * The gap after a slot is the gap before the next slot, or the end gap after the last; after a stack
 * member, before the next member, or after the last member.
 */
export function gapAfter(spot: BarSpot): TabPlace | undefined {
  if (spot.kind === 'member') {
    return spot.next !== undefined
      ? { kind: 'member', stackId: spot.stackId, id: spot.next, side: 'before' }
      : { kind: 'member', stackId: spot.stackId, id: spot.id, side: 'after' };
  }
  return spot.next !== undefined ? { kind: 'slot', id: spot.next, side: 'before' } : undefined;
}

/** The follower's sideways shift: the dragged element stays between the row's first left and last right edge. */
export function followShift(
  dx: number,
  element: Pick<Box, 'left' | 'width'>,
  rowLeft: number,
  rowRight: number,
): number {
  const min = rowLeft - element.left;
  const max = rowRight - (element.left + element.width);
  return Math.min(Math.max(dx, Math.min(min, 0)), Math.max(max, 0));
}

/** Lets each live placement through once while the pointer stays on the same (slot, side). */
export class OncePerSpot {
  private last: string | undefined;

  take(move: LiveMove | undefined): boolean {
    const key = move && JSON.stringify(move);
    if (key === this.last) return false;
    this.last = key;
    return move !== undefined;
  }

  reset(): void {
    this.last = undefined;
  }
}
