// The rows of the commit table: the shown worktree's own row, the other worktrees' rows and the
// commits, each with what its graph cell draws.
import type { Commit, RefLabel, Worktree } from '../git-model.js';
import {
  LANE_WIDTH,
  NODE_RADIUS,
  ROW_HEIGHT,
  laneX,
  wipLayout,
  type LaneRow,
  type Segment,
  type WipLink,
  type WipSlot,
} from './graph-layout.js';

export type GraphItem =
  | { type: 'wip'; key: 'wip'; slot: WipSlot }
  | { type: 'worktree-wip'; key: string; worktree: Worktree; changes: number; slot: WipSlot }
  | {
      type: 'commit';
      key: string;
      commit: Commit;
      row: LaneRow;
      labels: readonly RefLabel[];
      links: readonly WipLink[];
    };

export interface GraphInput {
  commits: readonly Commit[];
  rows: readonly LaneRow[];
  headSha: string | null;
  wipVisible: boolean;
  worktrees: readonly Worktree[];
  worktreeChanges: ReadonlyMap<string, number>;
  labels: ReadonlyMap<string, readonly RefLabel[]>;
}

export interface GraphItems {
  items: GraphItem[];
  /** Lanes the widest row uses. */
  lanes: number;
}

export function graphItems(input: GraphInput): GraphItems {
  const index = new Map<string, number>();
  input.commits.forEach((c, i) => index.set(c.sha, i));
  const headRow = input.wipVisible && input.headSha !== null ? (index.get(input.headSha) ?? null) : null;
  const others = input.worktrees.filter((w) => !w.isCurrent && (input.worktreeChanges.get(w.path) ?? 0) > 0);
  const layout = wipLayout(
    input.rows,
    headRow,
    others.map((w) => (w.head === null ? null : (index.get(w.head) ?? null))),
  );
  const items: GraphItem[] = [];
  const worktreeItem = (at: number, slot: WipSlot): GraphItem => {
    const worktree = others[at]!;
    return {
      type: 'worktree-wip',
      key: `wip:${worktree.path}`,
      worktree,
      changes: input.worktreeChanges.get(worktree.path) ?? 0,
      slot,
    };
  };
  if (input.wipVisible) items.push({ type: 'wip', key: 'wip', slot: layout.own });
  for (const placed of layout.top) items.push(worktreeItem(placed.worktree, placed.slot));
  let lanes = layout.width;
  input.commits.forEach((commit, i) => {
    const row = input.rows[i];
    if (!row) return;
    for (const placed of layout.above[i] ?? []) items.push(worktreeItem(placed.worktree, placed.slot));
    items.push({
      type: 'commit',
      key: commit.sha,
      commit,
      row,
      labels: input.labels.get(commit.sha) ?? [],
      links: layout.inCommitRows[i] ?? [],
    });
    lanes = Math.max(lanes, row.width);
  });
  return { items, lanes };
}

export interface DrawnLine {
  d: string;
  color: number | null;
}

const HALF = ROW_HEIGHT / 2;

/** A line within one lane is straight; between lanes a cubic curve with control points half the span in. */
export function linePath(from: number, to: number, y1: number, y2: number): string {
  const x1 = laneX(from);
  const x2 = laneX(to);
  if (from === to) return `M ${x1} ${y1} L ${x2} ${y2}`;
  const h = (y2 - y1) / 2;
  return `M ${x1} ${y1} C ${x1} ${y1 + h} ${x2} ${y2 - h} ${x2} ${y2}`;
}

export function segmentPath(s: Segment): string {
  return s.half === 'top' ? linePath(s.from, s.to, 0, HALF) : linePath(s.from, s.to, HALF, ROW_HEIGHT);
}

/** The lines of a row's graph cell; links have no colour of their own (null). */
export function cellLines(item: GraphItem): DrawnLine[] {
  if (item.type === 'commit') {
    return [
      ...item.links.map((l) => ({
        d: l.end ? linePath(l.from, l.to, 0, HALF) : linePath(l.from, l.from, 0, ROW_HEIGHT),
        color: null,
      })),
      ...item.row.segments.map((s) => ({ d: segmentPath(s), color: s.color })),
    ];
  }
  const slot = item.slot;
  const lines: DrawnLine[] = [
    ...slot.through.map((t) => ({ d: linePath(t.lane, t.lane, 0, ROW_HEIGHT), color: t.color })),
    ...slot.passing.map((lane) => ({ d: linePath(lane, lane, 0, ROW_HEIGHT), color: null })),
  ];
  if (slot.linked) lines.push({ d: linePath(slot.lane, slot.lane, HALF + 10, ROW_HEIGHT), color: null });
  return lines;
}

/** "1 uncommitted change", "3 uncommitted changes", or " nothing to commit ". */
export function changeCountText(count: number): string {
  if (count === 0) return ' nothing to commit ';
  return `${count} uncommitted ${count === 1 ? 'change' : 'changes'}`;
}

/** The own row's line while a stopped operation has conflicts. */
export function conflictText(count: number, operation: string, branch: string | null): string {
  const found = count === 1 ? `${count} file conflict was found` : `${count} file conflicts were found`;
  if (operation === 'merge' && branch) return `${found} when attempting to merge into ${branch}`;
  return `${found} during the ${operation.replace('-', ' ')}`;
}

export { LANE_WIDTH, NODE_RADIUS, ROW_HEIGHT };
