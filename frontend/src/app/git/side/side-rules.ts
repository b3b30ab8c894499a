// The git view's arrangement rules: panel widths and their splitters, the arrow keys that walk the
// selection or the files of the detail panel, and the texts of the repository tiles.
import type { DiffSource, PanelName } from './git-view-state.js';
import type { TileGroup, TileTab } from './repository-tiles.js';

export const MIN_PANEL_WIDTH = 160;
export const MIN_CENTRE_WIDTH = 240;

/** The widths the panels have until a splitter sets one. */
export const DEFAULT_PANEL_WIDTHS: Record<PanelName, string> = {
  refs: 'clamp(11rem, 18%, 16rem)',
  detail: 'clamp(16rem, 30%, 24rem)',
  repositories: 'clamp(12rem, 20%, 18rem)',
};

/** A dragged width: at least the panel minimum and leaving the centre its minimum. */
export function clampPanelWidth(width: number, bodyWidth: number, othersWidth: number): number {
  const most = bodyWidth - othersWidth - MIN_CENTRE_WIDTH;
  return Math.round(Math.max(MIN_PANEL_WIDTH, Math.min(width, most)));
}

/** The refs panel stands left of its splitter, the others right of theirs. */
export function draggedWidth(panel: PanelName, startWidth: number, dx: number): number {
  return panel === 'refs' ? startWidth + dx : startWidth - dx;
}

export const ARROW_KEYS = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'] as const;

/** A panel whose files the arrow keys walk (the commit panel or the work-in-progress panel). */
export interface FileWalker {
  hasFiles(): boolean;
  stepFile(direction: 1 | -1): void;
}

export interface ArrowView {
  diff(): DiffSource | null;
  closeDiff(): void;
  stepSelection(step: 1 | -1): void;
}

export interface ArrowPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  target: EventTarget | null;
}

interface MaybeElement {
  isContentEditable?: boolean;
  closest?(selector: string): unknown;
}

function inField(target: EventTarget | null): boolean {
  const element = target as MaybeElement | null;
  if (!element) return false;
  if (element.isContentEditable === true) return true;
  return typeof element.closest === 'function' && element.closest('input, textarea, select') !== null;
}

/** The arrow keys of the focused git view. */
export class GitArrowKeys {
  private walker: FileWalker | null = null;

  constructor(private readonly view: ArrowView) {}

  walkFilesWith(panel: FileWalker | null): void {
    this.walker = panel;
  }

  takes(event: ArrowPress): boolean {
    if (event.ctrlKey || event.altKey || event.shiftKey || event.metaKey) return false;
    if (inField(event.target)) return false;
    switch (event.key) {
      case 'ArrowUp':
      case 'ArrowDown':
        return true;
      case 'ArrowRight':
        return this.view.diff() === null && (this.walker?.hasFiles() ?? false);
      case 'ArrowLeft':
        return this.view.diff() !== null;
      default:
        return false;
    }
  }

  press(event: Pick<ArrowPress, 'key'>): void {
    switch (event.key) {
      case 'ArrowUp':
      case 'ArrowDown': {
        const step = event.key === 'ArrowUp' ? -1 : 1;
        if (this.view.diff() !== null) this.walker?.stepFile(step);
        else this.view.stepSelection(step);
        return;
      }
      case 'ArrowRight':
        this.walker?.stepFile(1);
        return;
      case 'ArrowLeft':
        this.view.closeDiff();
        return;
    }
  }
}

/** The tab chip's text: the first tab's title, else its number. */
export function tabLabel(tab: Pick<TileTab, 'title' | 'tabIndex'>): string {
  return tab.title.trim() !== '' ? tab.title : `Tab ${tab.tabIndex + 1}`;
}

/** The tabs' titles for the chip's tooltip and menu; a repeated title gets its tab's number. */
export function tabTitles(tabs: readonly Pick<TileTab, 'title' | 'tabIndex'>[]): string[] {
  const labels = tabs.map(tabLabel);
  const seen = new Map<string, number>();
  for (const l of labels) seen.set(l, (seen.get(l) ?? 0) + 1);
  return labels.map((l, i) => ((seen.get(l) ?? 0) > 1 ? `${l} (${tabs[i].tabIndex + 1})` : l));
}

export interface WorkspaceTiles {
  id: string | null;
  name: string;
  color: string | null;
  tiles: TileGroup[];
}

/** Tile groups by workspace, in the workspaces' order; tiles without a placement come last. */
export function tilesByWorkspace(groups: readonly TileGroup[]): WorkspaceTiles[] {
  const byId = new Map<string | null, WorkspaceTiles & { position: number }>();
  for (const g of groups) {
    const p = g.placement;
    const id = p?.workspaceId ?? null;
    let entry = byId.get(id);
    if (!entry) {
      entry = {
        id,
        name: p?.workspaceName ?? '',
        color: p?.workspaceColor ?? null,
        position: p?.workspacePosition ?? Infinity,
        tiles: [],
      };
      byId.set(id, entry);
    }
    entry.tiles.push(g);
  }
  return [...byId.values()].sort((a, b) => a.position - b.position).map(({ position: _p, ...rest }) => rest);
}

/** The terminal a click on the tile shows: the bound one when the tile holds it, else its first. */
export function tileTarget(group: Pick<TileGroup, 'terminalIds'>, boundTerminalId: string | null): string | null {
  if (boundTerminalId !== null && group.terminalIds.includes(boundTerminalId)) return boundTerminalId;
  return group.terminalIds[0] ?? null;
}
