// The window's pane trees for the views and the other services: the window layout's grid core
// read as observables, and the readers and changers the views use. The trees of the core change in
// place, so `grids$` hands out a fresh picture of them after every change of their shape or leaves.
import { DestroyRef, Injectable, inject } from '@angular/core';
import { BehaviorSubject, Observable, distinctUntilChanged, map, of, startWith, switchMap } from 'rxjs';
import { SESSION_REGISTRY } from '../terminals/session-scopes.js';
import { dividerRatio, setBranchRatio, type PanePlace } from './grid-list-core.js';
import type { SplitDirection } from './model/pane-json.js';
import type { BranchData, LeafData, PaneNode, PaneSide } from './model/pane-tree.js';
import { WINDOW_LAYOUT } from './window-layout.token.js';

export interface PaneLeafView {
  kind: 'leaf';
  /** The node's place in its tree ("" for the root, then "l" or "r" per step). */
  key: string;
  node: PaneNode;
  leaf: Readonly<LeafData>;
}

export interface PaneBranchView {
  kind: 'branch';
  key: string;
  node: PaneNode;
  /** Absent on a broken branch. */
  direction: SplitDirection | undefined;
  /** The first child's share; absent counts as one half. */
  ratio: number | undefined;
  first: PaneView;
  second: PaneView;
}

export type PaneView = PaneLeafView | PaneBranchView;

export interface GridView {
  tabId: string;
  root: PaneView;
}

/** A picture of a subtree as it is now; later changes of the tree do not reach it. */
export function paneViewOf(node: PaneNode): PaneView {
  if (node.isLeaf()) return { kind: 'leaf', key: node.key, node, leaf: { ...(node.data as LeafData) } };
  const data = node.data as Partial<BranchData>;
  const [first, second] = node.children();
  return {
    kind: 'branch',
    key: node.key,
    node,
    direction: data.splitDirection,
    ratio: data.ratio,
    first: paneViewOf(first),
    second: paneViewOf(second),
  };
}

export interface SidePanelsState {
  /** A pinned side panel is open beside the terminals. */
  pinnedPanelOpen: boolean;
  /** The keyboard is in a pinned side panel. */
  keyboardInPinnedPanel: boolean;
}

@Injectable({ providedIn: 'root' })
export class GridListService {
  private readonly layout = inject(WINDOW_LAYOUT);
  private readonly registry = inject(SESSION_REGISTRY);
  /** The core itself, for the services that drive it (facts, actions, the workspace host). */
  readonly core = this.layout.grids;
  private readonly ticks = new BehaviorSubject<void>(undefined);
  private readonly sidePanels = new BehaviorSubject<SidePanelsState>({
    pinnedPanelOpen: false,
    keyboardInPinnedPanel: false,
  });

  /** The grids of the active workspace, in the order their trees were made; again after every change of them. */
  readonly grids$: Observable<readonly GridView[]> = this.read(
    () => `${this.core.activeWorkspaceId}\u0000${this.core.structureVersion}`,
  ).pipe(map(() => this.gridViews()));
  readonly activeTabId$: Observable<string | undefined> = this.read(() => this.core.active?.activeTabId);
  readonly maximizedTerminalId$: Observable<string | undefined> = this.read(
    () => this.core.active?.maximizedTerminalId,
  );
  readonly activeGridIsSplit$: Observable<boolean> = this.read(() => this.core.activeGridIsSplit());
  readonly pinnedPanelOpen$: Observable<boolean> = this.sidePanels.pipe(
    map((s) => s.pinnedPanelOpen),
    distinctUntilChanged(),
  );
  readonly keyboardInPinnedPanel$: Observable<boolean> = this.sidePanels.pipe(
    map((s) => s.keyboardInPinnedPanel),
    distinctUntilChanged(),
  );

  constructor() {
    const stop = this.core.onChange(() => this.ticks.next());
    inject(DestroyRef).onDestroy(() => {
      stop();
      this.ticks.complete();
      this.sidePanels.complete();
    });
  }

  /** The working folder of the tab's focused pane, else of its first pane. */
  directoryOfTab$(tabId: string): Observable<string | undefined> {
    return this.read(() => this.core.directoryOfTab(tabId));
  }

  /** The title the terminal's program set; absent while it set none or the terminal has no session. */
  programTitle$(terminalId: string): Observable<string | undefined> {
    return this.registry.changes$.pipe(
      startWith(undefined),
      map(() => this.registry.get(terminalId)),
      distinctUntilChanged(),
      switchMap((host) => (host ? host.model.state$.pipe(map((s) => s.title || undefined)) : of(undefined))),
      distinctUntilChanged(),
    );
  }

  /** What the side menu tells: a pinned panel open, the keyboard in one (which restores a maximized pane). */
  setSidePanels(state: SidePanelsState): void {
    const before = this.sidePanels.value;
    this.sidePanels.next({ ...state });
    if (state.keyboardInPinnedPanel && !before.keyboardInPinnedPanel) this.core.minimizePane();
  }

  // ---- readers

  getFocusedTerminalId = (): string | undefined => this.core.getFocusedTerminalId();
  isMaximized = (terminalId: string): boolean => this.core.isMaximized(terminalId);
  isPaneInActiveTab = (terminalId: string): boolean => this.core.isPaneInActiveTab(terminalId);
  findTabIdByTerminalId = (terminalId: string): string | undefined => this.core.findTabIdByTerminalId(terminalId);
  findTitleByTerminalId = (terminalId: string): string | undefined => this.core.findTitleByTerminalId(terminalId);
  findHostByTerminalId = (terminalId: string): string | undefined => this.core.findHostByTerminalId(terminalId);
  terminalIdsInActiveWorkspace = (): string[] => this.core.terminalIdsInActiveWorkspace();

  // ---- changers

  split = (terminalId: string, direction: SplitDirection, side: PaneSide, leaf?: LeafData): string =>
    this.core.split(terminalId, direction, side, leaf);
  removePane = (terminalId: string): void => this.core.removePane(terminalId);
  togglePaneMaximize = (terminalId: string): void => this.core.togglePaneMaximize(terminalId);
  minimizePane = (): void => this.core.minimizePane();
  swapPanes = (a: string, b: string): void => this.core.swapPanes(a, b);
  movePane = (terminalId: string, place: PanePlace): void => this.core.movePane(terminalId, place);
  moveTab = (tabId: string, place: PanePlace): void => this.core.moveTab(tabId, place);
  movePaneToNewTab = (terminalId: string): string | undefined => this.core.movePaneToNewTab(terminalId);
  focusAdjacentPane = (terminalId: string, step: 1 | -1): void => this.core.focusAdjacentPane(terminalId, step);
  /** Hands the keyboard to the pane's terminal through the layout (as a press into the pane does). */
  focusTerminal = (terminalId: string): void => this.layout.send({ type: 'FocusTerminal', terminalId });

  /**
   * A divider moved: the branch's ratio from its start ratio and the pointer's travel over the
   * split's size, kept within 5–95 %, written straight into the branch (the next save stores it).
   */
  resizeBranch(node: PaneNode, startRatio: number | undefined, travel: number, size: number): number {
    const ratio = dividerRatio(startRatio, travel, size);
    setBranchRatio(node, ratio);
    return ratio;
  }

  private gridViews(): GridView[] {
    const state = this.core.active;
    return state ? [...state.grids].map(([tabId, tree]) => ({ tabId, root: paneViewOf(tree.root) })) : [];
  }

  /** A value of the core, read after every change and handed on when it differs. */
  private read<T>(value: () => T): Observable<T> {
    return this.ticks.pipe(map(value), distinctUntilChanged());
  }
}
