// Lanes of the commit graph and the places of the work-in-progress rows above the commits.
// Pure functions over the paged log; the table draws what they return.
import type { Commit } from '../git-model.js';

export interface Segment {
  /** "top": from the row's top edge to its middle; "bottom": from the middle to the bottom edge. */
  half: 'top' | 'bottom';
  from: number;
  to: number;
  color: number;
}

export interface LaneRow {
  lane: number;
  color: number;
  segments: Segment[];
  width: number;
}

export interface ThroughLine {
  lane: number;
  color: number;
}

export interface WipSlot {
  lane: number;
  /** The top segments of the commit row below, drawn straight through the slot. */
  through: ThroughLine[];
  /** Lanes of links passing the slot. */
  passing: number[];
  /** A link runs down from the slot. */
  linked: boolean;
}

export interface WipLink {
  from: number;
  to: number;
  /** The link ends in this row. */
  end: boolean;
}

export interface PlacedWip {
  worktree: number;
  slot: WipSlot;
}

export interface WipLayout {
  own: WipSlot;
  top: PlacedWip[];
  /** Per commit row, the worktree rows placed directly above it. */
  above: PlacedWip[][];
  /** Per commit row, the links crossing it. */
  inCommitRows: WipLink[][];
  width: number;
}

export const ROW_HEIGHT = 28;
export const LANE_WIDTH = 22;
export const NODE_RADIUS = 11;
export const MAX_LANES = 12;
const MIN_LANES = 3;

export function laneX(lane: number): number {
  return lane * LANE_WIDTH + NODE_RADIUS + 2;
}

/** The graph column's width for the widest row, between 3 and 12 lanes. */
export function graphColumnWidth(lanes: number): number {
  return Math.min(MAX_LANES, Math.max(MIN_LANES, lanes)) * LANE_WIDTH + NODE_RADIUS;
}

/** One lane row per commit, in log order (newest first). Lane 0 is kept for the head's line. */
export function laneLayout(commits: readonly Commit[], headSha: string | null): LaneRow[] {
  const lanes: (string | null)[] = [];
  const colors: number[] = [];
  let nextColor = 0;
  let reserved = false;
  if (headSha !== null && commits.some((c) => c.sha === headSha)) {
    lanes.push(headSha);
    colors.push(nextColor++);
    reserved = true;
  }
  const openLane = (sha: string): number => {
    let at = lanes.indexOf(null);
    if (at < 0) at = lanes.push(null) - 1;
    lanes[at] = sha;
    colors[at] = nextColor++;
    return at;
  };

  const rows: LaneRow[] = [];
  for (const commit of commits) {
    const sha = commit.sha;
    let lane = lanes.indexOf(sha);
    const fresh = lane < 0 || (reserved && lane === 0);
    if (lane < 0) lane = openLane(sha);
    const color = colors[lane]!;
    const segments: Segment[] = [];

    for (let i = 0; i < lanes.length; i++) {
      const awaited = lanes[i];
      if (awaited === null || (reserved && i === 0)) continue;
      if (awaited === sha) {
        if (i !== lane || !fresh) segments.push({ half: 'top', from: i, to: lane, color: colors[i]! });
        if (i !== lane) lanes[i] = null;
      } else {
        segments.push({ half: 'top', from: i, to: i, color: colors[i]! });
      }
    }
    if (lane === 0) reserved = false;

    const [first, ...further] = commit.parents;
    lanes[lane] = first ?? null;
    if (first !== undefined) segments.push({ half: 'bottom', from: lane, to: lane, color });
    const opened = new Set<number>();
    for (const parent of further) {
      let target = -1;
      for (let i = 0; i < lanes.length; i++) {
        if (i === lane || lanes[i] !== parent) continue;
        if (reserved && i === 0) {
          reserved = false;
          opened.add(0);
        }
        target = i;
        break;
      }
      if (target < 0) {
        target = openLane(parent);
        opened.add(target);
      }
      segments.push({ half: 'bottom', from: lane, to: target, color: colors[target]! });
    }
    for (let i = 0; i < lanes.length; i++) {
      if (lanes[i] === null || i === lane || (reserved && i === 0) || opened.has(i)) continue;
      segments.push({ half: 'bottom', from: i, to: i, color: colors[i]! });
    }

    while (lanes.length > 0 && lanes[lanes.length - 1] === null) {
      lanes.pop();
      colors.pop();
    }
    let width = lane + 1;
    for (const s of segments) width = Math.max(width, s.from + 1, s.to + 1);
    rows.push({ lane, color, segments, width });
  }
  return rows;
}

/** The lane itself, then lane + 1, lane - 1, lane + 2, ... (never below 0), the first not taken. */
function nearestFree(lane: number, taken: ReadonlySet<number>): number {
  if (!taken.has(lane)) return lane;
  for (let d = 1; ; d++) {
    if (!taken.has(lane + d)) return lane + d;
    if (lane - d >= 0 && !taken.has(lane - d)) return lane - d;
  }
}

/**
 * Places the rows of uncommitted work: the shown worktree's own row above everything, linked down
 * to the head's row, and the other worktrees' rows above their head commits (or at the top).
 */
export function wipLayout(
  rows: readonly LaneRow[],
  headRow: number | null,
  worktreeRows: readonly (number | null)[],
): WipLayout {
  const rowAt = (index: number): LaneRow => {
    const row = rows[index];
    if (!row) throw new Error(`No commit row ${index} for a work in progress row`);
    return row;
  };
  const inCommitRows: WipLink[][] = rows.map(() => []);
  const above: PlacedWip[][] = rows.map(() => []);
  let width = 0;
  const use = (...lanes: number[]) => {
    for (const l of lanes) width = Math.max(width, l + 1);
  };

  let headLane: number | null = null;
  if (headRow !== null) {
    headLane = rowAt(headRow).lane;
    for (let r = 0; r <= headRow; r++) inCommitRows[r]!.push({ from: headLane, to: headLane, end: r === headRow });
    use(headLane);
  }
  const own: WipSlot = { lane: headLane ?? 0, through: [], passing: [], linked: headLane !== null };
  use(own.lane);

  const top: PlacedWip[] = [];
  worktreeRows.forEach((index, worktree) => {
    if (index === null) {
      const taken = new Set<number>(headLane === null ? [] : [headLane]);
      const lane = nearestFree(0, taken);
      top.push({ worktree, slot: { lane, through: [], passing: headLane === null ? [] : [headLane], linked: false } });
      use(lane);
      return;
    }
    const row = rowAt(index);
    const tops = row.segments.filter((s) => s.half === 'top');
    const taken = new Set<number>(tops.map((s) => s.from));
    const passing: number[] = [];
    if (headLane !== null && headRow !== null && index <= headRow) {
      taken.add(headLane);
      passing.push(headLane);
    }
    for (const placed of above[index]!) {
      taken.add(placed.slot.lane);
      passing.push(placed.slot.lane);
    }
    const lane = nearestFree(row.lane, taken);
    const slot: WipSlot = {
      lane,
      through: tops.map((s) => ({ lane: s.from, color: s.color })),
      passing,
      linked: true,
    };
    above[index]!.push({ worktree, slot });
    inCommitRows[index]!.push({ from: lane, to: row.lane, end: true });
    use(lane, row.lane);
  });

  return { own, top, above, inCommitRows, width };
}
