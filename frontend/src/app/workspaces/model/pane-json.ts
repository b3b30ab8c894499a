// The stored and exchanged form of a tab's pane tree: a split with two children or a leaf (a pane).
// An object without `splitDirection` is a leaf, so `{}` is a pane with the default shell profile.

export type SplitDirection = 'vertical' | 'horizontal';

export interface PaneLeafJson {
  terminalId?: string;
  shellName?: string;
  workingDir?: string;
  /** The paired machine whose host runs the shell; absent for this machine. */
  host?: string;
}

export interface PaneSplitJson {
  /** "vertical": side by side, `leftChild` on the left; "horizontal": `leftChild` on top. */
  splitDirection: SplitDirection;
  /** The first child's share. */
  ratio: number;
  leftChild: PaneJson;
  rightChild: PaneJson;
}

export type PaneJson = PaneLeafJson | PaneSplitJson;

export const MIN_RATIO = 0.05;
export const MAX_RATIO = 0.95;

export function isSplitPane(pane: PaneJson): pane is PaneSplitJson {
  return (pane as Partial<PaneSplitJson>).splitDirection !== undefined;
}

/** Stored text as pane JSON; text that does not parse (or is no object) is the empty pane. */
export function parsePaneJson(text: string): PaneJson {
  try {
    const value: unknown = JSON.parse(text);
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) return value as PaneJson;
  } catch {
    // falls through to the empty pane
  }
  return {};
}

/** The leaves, depth first, left before right. */
export function paneLeaves(pane: PaneJson): PaneLeafJson[] {
  const out: PaneLeafJson[] = [];
  const walk = (p: PaneJson): void => {
    if (isSplitPane(p)) {
      walk(p.leftChild);
      walk(p.rightChild);
    } else {
      out.push(p);
    }
  };
  walk(pane);
  return out;
}

/** The terminal ids of the leaves in leaf order; leaves without one are skipped. */
export function paneTerminalIds(pane: PaneJson): string[] {
  return paneLeaves(pane).flatMap((l) => (l.terminalId === undefined ? [] : [l.terminalId]));
}

/**
 * A leaf for a copy that starts its own shell: no terminal and no paired machine; the folder is kept
 * only when it was a folder of this machine. With `terminalId` the copy gets that id.
 */
export function stripPane(leaf: PaneLeafJson, terminalId?: string): PaneLeafJson {
  const { terminalId: _terminal, host, workingDir, ...rest } = leaf;
  const out: PaneLeafJson = { ...rest };
  if (host === undefined && workingDir !== undefined) out.workingDir = workingDir;
  if (terminalId !== undefined) out.terminalId = terminalId;
  return out;
}

/** Every leaf through `fn`, the splits kept. */
export function mapPaneLeaves(pane: PaneJson, fn: (leaf: PaneLeafJson) => PaneLeafJson): PaneJson {
  if (!isSplitPane(pane)) return fn(pane);
  return { ...pane, leftChild: mapPaneLeaves(pane.leftChild, fn), rightChild: mapPaneLeaves(pane.rightChild, fn) };
}

export function clampRatio(ratio: number): number {
  return Math.max(MIN_RATIO, Math.min(MAX_RATIO, ratio));
}
