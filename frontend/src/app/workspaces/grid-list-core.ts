// The pane trees of a window without the framework: per open workspace one tree per tab, the
// active tab and the maximized pane, and every operation on them. What leaves this core (bus
// messages, sessions started and ended, focus on the next frame, console lines) goes through
// `GridListEffects`, so the service around it only wires these to the window.
import { clampRatio, isSplitPane, stripPane, type PaneJson, type PaneLeafJson } from './model/pane-json.js';
import { PaneNode, PaneTree, type BranchData, type LeafData, type PaneSide } from './model/pane-tree.js';
import { newTabId, newTerminalId, DEFAULT_WORKSPACE_ID } from './model/ids.js';
import type { GridConfig } from './model/workspace.js';
import type { SplitDirection } from './model/pane-json.js';

export type GridMessage =
  | { type: 'FocusTerminal'; terminalId: string }
  | { type: 'BlurTerminal'; terminalId: string }
  | { type: 'VisibleTerminalsChanged'; terminalIds: string[] }
  | { type: 'ChangeTabTitle'; tabId: string; title: string }
  | { type: 'RemoveTab'; tabId: string }
  | { type: 'CreateTab'; tabId: string; systemTitle: string; isActive: boolean; pane?: PaneJson; takeOver?: boolean };

export interface GridListEffects {
  publish(message: GridMessage): void;
  /** Starts or attaches the pane's terminal unless it has one. */
  ensureSession(leaf: LeafData): void;
  destroy(terminalId: string): void;
  takeOverWhenOpened(terminalId: string): void;
  /** Runs `fn` on the next frame (the next microtask where no frames run). */
  defer(fn: () => void): void;
  log(line: string): void;
  /** The title the terminal's program set, if any. */
  programTitle(terminalId: string): string | undefined;
}

export interface GridState {
  grids: Map<string, PaneTree>;
  activeTabId?: string;
  maximizedTerminalId?: string;
}

export type PanePlace = { tabId: string } | { terminalId: string; side: 'left' | 'right' | 'top' | 'bottom' };

export interface SplitStep {
  direction: SplitDirection;
  ratio: number;
  second: boolean;
}

interface Found {
  workspaceId: string;
  tabId: string;
  tree: PaneTree;
  node: PaneNode;
}

const leafOf = (node: PaneNode): LeafData => node.data as LeafData;
const terminalOf = (node: PaneNode): string | undefined => leafOf(node).terminalId;

/** The leaves of a tree, the root included when it is the only pane. */
function leavesOf(tree: PaneTree): PaneNode[] {
  return tree.leaves();
}

function firstLeaf(node: PaneNode): PaneNode {
  let n = node;
  while (!n.isLeaf()) {
    if (!n.left) throw new Error('Split pane does not contain a left child.');
    n = n.left;
  }
  return n;
}

export class GridListCore {
  readonly workspaces = new Map<string, GridState>();
  activeWorkspaceId: string | undefined = DEFAULT_WORKSPACE_ID;
  /** Rises on every change of a tree's shape or leaf data. */
  structureVersion = 0;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly fx: GridListEffects) {}

  /**
   * `listener` runs after every change of a tree, the active tab, the maximized pane or the active
   * workspace; the returned function removes it.
   */
  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // ---- reading

  get active(): GridState | undefined {
    return this.activeWorkspaceId === undefined ? undefined : this.workspaces.get(this.activeWorkspaceId);
  }

  activeTree(): PaneTree | undefined {
    const state = this.active;
    return state?.activeTabId === undefined ? undefined : state.grids.get(state.activeTabId);
  }

  getGridConfigs(workspaceId = this.activeWorkspaceId): GridConfig[] {
    const state = workspaceId === undefined ? undefined : this.workspaces.get(workspaceId);
    if (!state) return [];
    return [...state.grids].map(([tabId, tree]) => ({ tabId, pane: writePane(tree.root) }));
  }

  terminalIdsForWorkspace(workspaceId: string): string[] {
    const state = this.workspaces.get(workspaceId);
    if (!state) return [];
    return [...state.grids.values()].flatMap((t) => leavesOf(t).flatMap((l) => terminalOf(l) ?? []));
  }

  terminalIdsInActiveWorkspace(): string[] {
    return this.activeWorkspaceId === undefined ? [] : this.terminalIdsForWorkspace(this.activeWorkspaceId);
  }

  findHostByTerminalId(terminalId: string): string | undefined {
    const found = this.find(terminalId);
    return found && leafOf(found.node).host;
  }

  findShellNameByTerminalId(terminalId: string): string | undefined {
    const found = this.find(terminalId);
    return found && leafOf(found.node).shellName;
  }

  findTitleByTerminalId(terminalId: string): string | undefined {
    const found = this.find(terminalId);
    return found && this.resolvePaneTitle(leafOf(found.node));
  }

  findProgramTitleByTerminalId(terminalId: string): string | undefined {
    return this.find(terminalId) ? this.fx.programTitle(terminalId) : undefined;
  }

  /** Active workspace only. */
  findTerminalIdsByTabId(tabId: string): string[] {
    return this.terminalIdsForTab(tabId);
  }

  /** The paired machines running panes of a tab of the active workspace. */
  findHostsByTabId(tabId: string): string[] {
    const tree = this.active?.grids.get(tabId);
    return tree ? [...new Set(leavesOf(tree).flatMap((l) => leafOf(l).host ?? []))] : [];
  }

  /** The active tab's tree has more than one pane. */
  activeGridIsSplit(): boolean {
    const tree = this.activeTree();
    return !!tree && !tree.root.isLeaf();
  }

  /** The working folder of the tab's focused pane, else of its first pane (active workspace). */
  directoryOfTab(tabId: string): string | undefined {
    const tree = this.active?.grids.get(tabId);
    if (!tree) return undefined;
    const leaves = leavesOf(tree);
    return leafOf(leaves.find((l) => leafOf(l).isFocused) ?? leaves[0]!).workingDir;
  }

  isPaneInActiveTab(terminalId: string): boolean {
    const tree = this.activeTree();
    return !!tree && leavesOf(tree).some((l) => terminalOf(l) === terminalId);
  }

  /** The terminal ids of a tab of the active workspace, in leaf order. */
  terminalIdsForTab(tabId: string | undefined): string[] {
    const tree = tabId === undefined ? undefined : this.active?.grids.get(tabId);
    return tree ? leavesOf(tree).flatMap((l) => terminalOf(l) ?? []) : [];
  }

  private find(terminalId: string): Found | undefined {
    for (const [workspaceId, state] of this.workspaces) {
      for (const [tabId, tree] of state.grids) {
        const node = leavesOf(tree).find((l) => terminalOf(l) === terminalId);
        if (node) return { workspaceId, tabId, tree, node };
      }
    }
    return undefined;
  }

  findWorkspaceIdentifierByTerminalId(terminalId: string): string | undefined {
    return this.find(terminalId)?.workspaceId;
  }

  findTabIdByTerminalId(terminalId: string): string | undefined {
    return this.find(terminalId)?.tabId;
  }

  findSplitsByTerminalId(terminalId: string): SplitStep[] {
    const found = this.find(terminalId);
    if (!found) return [];
    return found.tree.branchesTo(found.node.key).map((s) => ({
      direction: s.data.splitDirection,
      ratio: s.data.ratio ?? 0.5,
      second: s.second,
    }));
  }

  getFocusedTerminalId(): string | undefined {
    const tree = this.activeTree();
    return (
      tree &&
      leavesOf(tree)
        .map(leafOf)
        .find((l) => l.isFocused)?.terminalId
    );
  }

  isMaximized(terminalId: string): boolean {
    return this.active?.maximizedTerminalId === terminalId;
  }

  resolvePaneTitle(leaf: LeafData): string {
    return (leaf.terminalId && this.fx.programTitle(leaf.terminalId)) || leaf.workingDir || 'Shell';
  }

  // ---- workspaces

  activateWorkspace(workspaceId: string): void {
    if (!this.workspaces.has(workspaceId)) this.workspaces.set(workspaceId, { grids: new Map() });
    this.activeWorkspaceId = workspaceId;
    this.changed(false);
  }

  removeWorkspaceRuntime(workspaceId: string): void {
    for (const id of this.terminalIdsForWorkspace(workspaceId)) this.fx.destroy(id);
    this.workspaces.delete(workspaceId);
    if (this.activeWorkspaceId === workspaceId) this.activeWorkspaceId = undefined;
    this.changed(true);
  }

  restoreGridsForWorkspace(configs: readonly GridConfig[], workspaceId: string): void {
    const state = this.workspaces.get(workspaceId) ?? { grids: new Map<string, PaneTree>() };
    for (const id of this.terminalIdsForWorkspace(workspaceId)) this.fx.destroy(id);
    state.grids.clear();
    this.workspaces.set(workspaceId, state);
    const laidOut = this.allTerminalIds();
    for (const config of configs) state.grids.set(config.tabId, this.buildTree(config.pane, laidOut));
    this.started(
      state,
      configs.map((c) => c.tabId),
    );
  }

  /** "TabAdded": a tab of the active workspace that has no tree yet gets one; an active one is selected. */
  addTab(tabId: string, isActive: boolean, pane: PaneJson = {}, takeOver = false): void {
    const state = this.active;
    if (!state) return;
    if (!state.grids.has(tabId)) {
      if (takeOver)
        for (const leaf of leavesOfJson(pane)) if (leaf.terminalId) this.fx.takeOverWhenOpened(leaf.terminalId);
      state.grids.set(tabId, this.buildTree(pane, this.allTerminalIds()));
      this.started(state, [tabId]);
    }
    if (isActive) this.selectGrid(tabId);
  }

  /** "TabRemoved". */
  removeTab(tabId: string): void {
    for (const [, state] of this.workspaces) {
      const tree = state.grids.get(tabId);
      if (!tree) continue;
      state.grids.delete(tabId);
      const still = new Set(this.allTerminalIds());
      for (const l of leavesOf(tree)) {
        const id = terminalOf(l);
        if (id && !still.has(id)) this.fx.destroy(id);
      }
      if (state.activeTabId === tabId) delete state.activeTabId;
      this.changed(true);
      return;
    }
  }

  // ---- changes

  split(terminalId: string, direction: SplitDirection, side: PaneSide, leaf?: LeafData): string {
    const tree = this.requireActiveTree();
    const node = leavesOf(tree).find((l) => terminalOf(l) === terminalId);
    if (!node) throw new Error('No focused pane found.');
    if (!terminalOf(node)) throw new Error('Focused pane does not contain a terminal id.');
    this.fx.publish({ type: 'BlurTerminal', terminalId });
    const data: LeafData = leaf ? { ...leaf } : { terminalId: newTerminalId() };
    if (!data.terminalId) data.terminalId = newTerminalId();
    for (const l of leavesOf(tree)) leafOf(l).isFocused = false;
    data.isFocused = true;
    tree.add(node.key, side, { splitDirection: direction, ratio: 0.5 }, data);
    this.fx.ensureSession(data);
    this.changed(true);
    this.focusLater(data.terminalId);
    return data.terminalId;
  }

  removePane(terminalId: string): void {
    const found = this.find(terminalId);
    if (!found) return;
    const state = this.workspaces.get(found.workspaceId)!;
    if (state.maximizedTerminalId === terminalId) delete state.maximizedTerminalId;
    if (found.tree.root === found.node) {
      this.fx.publish({ type: 'RemoveTab', tabId: found.tabId });
    } else {
      const hadKeyboard = leafOf(found.node).isFocused === true;
      const sibling = found.tree.remove(found.node.key);
      if (hadKeyboard && found.workspaceId === this.activeWorkspaceId && sibling.isLeaf()) {
        leafOf(sibling).isFocused = true;
        const id = terminalOf(sibling);
        if (id) this.focusLater(id);
      }
    }
    this.fx.destroy(terminalId);
    this.changed(true);
  }

  /** A shell that ended: "exited" and "hungUp" close the pane, a lost connection keeps it. */
  terminalExited(terminalId: string, kind: string): void {
    if (kind === 'exited' || kind === 'hungUp') this.removePane(terminalId);
  }

  movePane(terminalId: string, place: PanePlace): void {
    const state = this.active;
    if (!state) return;
    const found = this.findIn(state, terminalId);
    if (!found) return;
    if (found.tree.root === found.node) {
      this.moveTab(found.tabId, place);
      return;
    }
    const target = this.target(state, place);
    if (!target || target.node === found.node) return;
    if (state.maximizedTerminalId === terminalId) delete state.maximizedTerminalId;
    this.takeOut(found.tabId, found.tree, found.node);
    this.putBeside(target, found.node, sideOf(place), terminalId);
    this.changed(true);
    this.focusLater(terminalId);
  }

  moveTab(tabId: string, place: PanePlace): void {
    const state = this.active;
    const tree = state?.grids.get(tabId);
    if (!state || !tree) return;
    const target = this.target(state, place);
    if (!target || target.tabId === tabId) return;
    delete state.maximizedTerminalId;
    const leaves = leavesOf(tree);
    const focus = terminalOf(leaves.find((l) => leafOf(l).isFocused) ?? leaves[0]!);
    state.grids.delete(tabId);
    this.putBeside(target, tree.root, sideOf(place), focus);
    this.fx.publish({ type: 'RemoveTab', tabId });
    this.changed(true);
    if (focus) this.focusLater(focus);
  }

  movePaneToNewTab(terminalId: string): string | undefined {
    const state = this.active;
    const found = state && this.findIn(state, terminalId);
    if (!state || !found) return undefined;
    if (found.tree.root === found.node) return found.tabId;
    if (state.maximizedTerminalId === terminalId) delete state.maximizedTerminalId;
    this.takeOut(found.tabId, found.tree, found.node);
    const tabId = newTabId();
    leafOf(found.node).isFocused = true;
    state.grids.set(tabId, new PaneTree(found.node));
    this.changed(true);
    this.fx.publish({
      type: 'CreateTab',
      tabId,
      systemTitle: this.resolvePaneTitle(leafOf(found.node)),
      isActive: true,
    });
    return tabId;
  }

  swapPanes(a: string, b: string): void {
    const state = this.active;
    if (!state || a === b) return;
    const x = this.findIn(state, a);
    const y = this.findIn(state, b);
    if (!x || !y || x.tabId !== y.tabId) return;
    [x.node.data, y.node.data] = [y.node.data, x.node.data];
    this.changed(true);
  }

  focusAdjacentPane(terminalId: string, step: 1 | -1): void {
    const tree = this.activeTree();
    const node = tree && leavesOf(tree).find((l) => terminalOf(l) === terminalId);
    if (!tree || !node) return;
    const next = step === 1 ? tree.getNextLeaf(node.key) : tree.getPreviousLeaf(node.key);
    const id = next && terminalOf(next);
    if (next && next !== node && id) this.fx.publish({ type: 'FocusTerminal', terminalId: id });
  }

  /** "FocusTerminal" while a tab is active, and the fact "focusChanged" with `focused`. */
  applyPaneFocus(terminalId: string): void {
    const state = this.active;
    if (state?.activeTabId === undefined) throw new Error('No active tab id found.');
    const tree = state.grids.get(state.activeTabId);
    if (!tree) return;
    const leaves = leavesOf(tree);
    const node = leaves.find((l) => terminalOf(l) === terminalId);
    if (!node || leafOf(node).isFocused) return;
    for (const l of leaves) if (leafOf(l).isFocused) leafOf(l).isFocused = false;
    leafOf(node).isFocused = true;
    this.changed(true);
    this.fx.publish({
      type: 'ChangeTabTitle',
      tabId: this.active!.activeTabId!,
      title: this.resolvePaneTitle(leafOf(node)),
    });
  }

  togglePaneMaximize(terminalId: string): void {
    const state = this.active;
    if (!state) return;
    this.focusLater(terminalId);
    if (state.maximizedTerminalId === terminalId) delete state.maximizedTerminalId;
    else state.maximizedTerminalId = terminalId;
    this.changed(false);
  }

  minimizePane(): void {
    const state = this.active;
    if (state?.maximizedTerminalId === undefined) return;
    delete state.maximizedTerminalId;
    this.changed(false);
  }

  selectGrid(tabId: string): void {
    const state = this.active;
    const tree = state?.grids.get(tabId);
    if (!state || !tree) return;
    delete state.maximizedTerminalId;
    state.activeTabId = tabId;
    const focused = leavesOf(tree).find((l) => leafOf(l).isFocused) ?? firstLeaf(tree.root);
    const id = terminalOf(focused);
    if (!id) throw new Error('Leaf pane does not contain a terminal id.');
    this.changed(false);
    this.focusLater(id);
  }

  /** "cwdReported": the leaf keeps the folder; a focused pane without program title names the tab. */
  folderReported(terminalId: string, cwd: string): void {
    const found = cwd ? this.find(terminalId) : undefined;
    if (!found) return;
    leafOf(found.node).workingDir = cwd;
    this.changed(true);
    if (leafOf(found.node).isFocused && !this.fx.programTitle(terminalId)) {
      this.fx.publish({ type: 'ChangeTabTitle', tabId: found.tabId, title: cwd });
    }
  }

  /** "titleChanged": the tab of a pane with the keyboard takes the pane's title. */
  titleChanged(terminalId: string): void {
    const found = this.find(terminalId);
    if (found && leafOf(found.node).isFocused) {
      this.fx.publish({ type: 'ChangeTabTitle', tabId: found.tabId, title: this.resolvePaneTitle(leafOf(found.node)) });
    }
  }

  // ---- inner steps

  private requireActiveTree(): PaneTree {
    const state = this.active;
    if (state?.activeTabId === undefined) throw new Error('No active tab id found.');
    const tree = state.grids.get(state.activeTabId);
    if (!tree) throw new Error('No focused pane found.');
    return tree;
  }

  private allTerminalIds(): string[] {
    return [...this.workspaces.keys()].flatMap((w) => this.terminalIdsForWorkspace(w));
  }

  private findIn(state: GridState, terminalId: string): Omit<Found, 'workspaceId'> | undefined {
    for (const [tabId, tree] of state.grids) {
      const node = leavesOf(tree).find((l) => terminalOf(l) === terminalId);
      if (node) return { tabId, tree, node };
    }
    return undefined;
  }

  private target(state: GridState, place: PanePlace): Omit<Found, 'workspaceId'> | undefined {
    if ('tabId' in place) {
      const tree = state.grids.get(place.tabId);
      return tree && { tabId: place.tabId, tree, node: tree.root };
    }
    return this.findIn(state, place.terminalId);
  }

  // The leaf leaves its tree; when it had the keyboard the first pane of the sibling takes it.
  private takeOut(tabId: string, tree: PaneTree, node: PaneNode): void {
    const hadKeyboard = leafOf(node).isFocused === true;
    const sibling = tree.remove(node.key);
    leafOf(node).isFocused = false;
    if (hadKeyboard) {
      const heir = firstLeaf(sibling);
      leafOf(heir).isFocused = true;
      this.fx.publish({ type: 'ChangeTabTitle', tabId, title: this.resolvePaneTitle(leafOf(heir)) });
    }
  }

  private putBeside(
    target: Omit<Found, 'workspaceId'>,
    moved: PaneNode,
    side: 'left' | 'right' | 'top' | 'bottom',
    focus?: string,
  ): void {
    const direction: SplitDirection = side === 'left' || side === 'right' ? 'vertical' : 'horizontal';
    target.tree.insert(target.node.key, side === 'left' || side === 'top' ? 'l' : 'r', moved, {
      splitDirection: direction,
      ratio: 0.5,
    });
    for (const l of leavesOf(target.tree)) leafOf(l).isFocused = focus !== undefined && terminalOf(l) === focus;
    const focused = leavesOf(target.tree).find((l) => leafOf(l).isFocused);
    if (focused)
      this.fx.publish({ type: 'ChangeTabTitle', tabId: target.tabId, title: this.resolvePaneTitle(leafOf(focused)) });
  }

  private buildTree(pane: PaneJson, laidOut: string[]): PaneTree {
    const seen = new Set(laidOut);
    const build = (json: PaneJson): PaneNode => {
      if (isSplitPane(json)) {
        if (!json.leftChild || !json.rightChild) throw new Error('Invalid split pane configuration');
        const node = new PaneNode({ splitDirection: json.splitDirection, ratio: json.ratio } as BranchData);
        node.left = build(json.leftChild);
        node.right = build(json.rightChild);
        node.left.parent = node.right.parent = node;
        return node;
      }
      let leaf: LeafData = { ...(json as PaneLeafJson) };
      const id = leaf.terminalId;
      if (id === undefined || seen.has(id)) {
        if (id !== undefined)
          this.fx.log(`[grid-list] Terminal ${id} is laid out twice; the second pane gets a new id.`);
        leaf = { ...stripPane(json as PaneLeafJson, newTerminalId()) };
      }
      seen.add(leaf.terminalId!);
      return new PaneNode(leaf);
    };
    return new PaneTree(build(pane));
  }

  private started(state: GridState, tabIds: readonly string[]): void {
    for (const tabId of tabIds) {
      const tree = state.grids.get(tabId)!;
      const leaves = leavesOf(tree);
      for (const l of leaves) this.fx.ensureSession(leafOf(l));
      this.fx.publish({ type: 'ChangeTabTitle', tabId, title: this.resolvePaneTitle(leafOf(leaves[0]!)) });
    }
    this.changed(true);
  }

  private focusLater(terminalId: string): void {
    this.fx.defer(() => this.fx.publish({ type: 'FocusTerminal', terminalId }));
  }

  private changed(structure: boolean): void {
    if (structure) this.structureVersion++;
    const tree = this.activeTree();
    this.fx.publish({
      type: 'VisibleTerminalsChanged',
      terminalIds: tree ? leavesOf(tree).flatMap((l) => terminalOf(l) ?? []) : [],
    });
    for (const listener of [...this.listeners]) listener();
  }
}

function sideOf(place: PanePlace): 'left' | 'right' | 'top' | 'bottom' {
  return 'side' in place ? place.side : 'right';
}

function leavesOfJson(pane: PaneJson): PaneLeafJson[] {
  return isSplitPane(pane) ? [...leavesOfJson(pane.leftChild), ...leavesOfJson(pane.rightChild)] : [pane];
}

/** A tree node back as pane JSON; absent members are omitted and focus is never written. */
export function writePane(node: PaneNode): PaneJson {
  if (node.isLeaf()) {
    if ((node.data as Partial<BranchData>).splitDirection !== undefined) throw new Error('Invalid split pane node.');
    const { shellName, workingDir, terminalId, host } = node.data as LeafData;
    const out: PaneLeafJson = {};
    if (shellName !== undefined) out.shellName = shellName;
    if (workingDir !== undefined) out.workingDir = workingDir;
    if (terminalId !== undefined) out.terminalId = terminalId;
    if (host !== undefined) out.host = host;
    return out;
  }
  const data = node.data as Partial<BranchData>;
  if (data.splitDirection === undefined || !node.left || !node.right) throw new Error('Invalid split pane node.');
  return {
    splitDirection: data.splitDirection,
    ratio: data.ratio ?? 0.5,
    leftChild: writePane(node.left),
    rightChild: writePane(node.right),
  };
}

/**
 * The ratio while a divider is dragged: the start ratio (0.5 when the branch had none) plus the
 * pointer's travel over the split's width (vertical) or height (horizontal), kept within 5–95 %.
 */
export function dividerRatio(startRatio: number | undefined, travel: number, size: number): number {
  const start = startRatio ?? 0.5;
  return clampRatio(size > 0 ? start + travel / size : start);
}

/** The drag writes straight into the branch; the next save stores it. */
export function setBranchRatio(node: PaneNode, ratio: number): void {
  if (node.isLeaf() || (node.data as Partial<BranchData>).splitDirection === undefined) {
    throw new Error('Split pane node does not contain pane data.');
  }
  (node.data as BranchData).ratio = ratio;
}
