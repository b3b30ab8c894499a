// Rules about the tabs of terminals on paired machines that need no framework: the pane tree of a
// new tab from the terminals' placements there, and which instances show a tab's terminals.
import type { SessionPlacement } from '../ports/hosts.port.js';
import type { OtherZelto } from '../ports/pty.port.js';
import { MAX_RATIO, MIN_RATIO, PaneJson, SplitDirection } from './model/pane-json.js';
import type { ShownElsewhere } from './tab-bar-rules.js';

type Split = NonNullable<SessionPlacement['splits']>[number];

export interface PlacedTerminal {
  terminalId: string;
  splits: readonly Split[];
}

function clampRatio(ratio: number): number {
  if (!Number.isFinite(ratio)) return 0.5;
  return Math.min(MAX_RATIO, Math.max(MIN_RATIO, ratio));
}

function isDirection(d: unknown): d is SplitDirection {
  return d === 'vertical' || d === 'horizontal';
}

/**
 * The pane tree that shows `terminals` of machine `host` the way they are laid out there: split at
 * the first level where they differ, when every one has a split of the same direction there and
 * they fall into a first and a second group; else side by side, evenly.
 */
export function paneTreeFromPlacements(host: string, terminals: readonly PlacedTerminal[]): PaneJson {
  if (terminals.length === 0) return { host };
  if (terminals.length === 1) return { terminalId: terminals[0]!.terminalId, host };
  const depth = Math.max(...terminals.map((t) => t.splits.length));
  let level = -1;
  for (let i = 0; i < depth && level < 0; i++) {
    const seconds = new Set(terminals.map((t) => t.splits[i]?.second));
    if (seconds.size > 1) level = i;
  }
  if (level >= 0) {
    const at = terminals.map((t) => t.splits[level]);
    const first = at[0];
    const sameDirection = at.every(
      (s) => s !== undefined && isDirection(s.direction) && s.direction === first?.direction,
    );
    if (sameDirection && first) {
      const rest = (t: PlacedTerminal): PlacedTerminal => ({
        terminalId: t.terminalId,
        splits: t.splits.slice(level + 1),
      });
      const left = terminals.filter((t) => !t.splits[level]!.second).map(rest);
      const right = terminals.filter((t) => t.splits[level]!.second).map(rest);
      if (left.length > 0 && right.length > 0) {
        return {
          splitDirection: first.direction,
          ratio: clampRatio(first.ratio),
          leftChild: paneTreeFromPlacements(host, left),
          rightChild: paneTreeFromPlacements(host, right),
        };
      }
    }
  }
  return evenly(
    host,
    terminals.map((t) => t.terminalId),
  );
}

function evenly(host: string, ids: readonly string[]): PaneJson {
  if (ids.length === 1) return { terminalId: ids[0]!, host };
  return {
    splitDirection: 'vertical',
    ratio: clampRatio(1 / ids.length),
    leftChild: { terminalId: ids[0]!, host },
    rightChild: evenly(host, ids.slice(1)),
  };
}

/**
 * Where a tab's terminals are shown by another instance: none when no terminal is taken over; `all`
 * when every one is; the known names (a paired machine's name, else the instance's own), and whether
 * some instance has none.
 */
export function tabShownElsewhere(
  takenBy: readonly (OtherZelto | null)[],
  machineName: (id: string) => string | undefined,
): ShownElsewhere | undefined {
  const others = takenBy.filter((b): b is OtherZelto => b !== null);
  if (others.length === 0) return undefined;
  const names: string[] = [];
  let unnamed = false;
  for (const by of others) {
    const name = (by.machine ? machineName(by.machine) : undefined) ?? (by.name || undefined);
    if (name === undefined) unnamed = true;
    else if (!names.includes(name)) names.push(name);
  }
  return { all: others.length === takenBy.length, names, unnamed };
}
