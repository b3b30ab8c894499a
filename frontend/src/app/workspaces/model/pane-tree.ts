// The pane tree of one tab in memory. A node without children is a pane; a branch always has both
// children. A node's key is its path from the root: "" for the root, then "l" or "r" per step.
import type { SplitDirection } from './pane-json.js';

export interface LeafData {
  shellName?: string;
  workingDir?: string;
  terminalId?: string;
  host?: string;
  /** The one pane of the tab that has the keyboard; never stored. */
  isFocused?: boolean;
}

export interface BranchData {
  splitDirection: SplitDirection;
  ratio?: number;
}

export type PaneData = LeafData | BranchData;

/** Which side of the node at the key a new node goes to. */
export type PaneSide = 'l' | 'r';

export interface BranchStep {
  data: BranchData;
  /** The step goes to the right child. */
  second: boolean;
}

export class PaneNode {
  left?: PaneNode;
  right?: PaneNode;
  parent?: PaneNode;

  constructor(public data: PaneData) {}

  isLeaf(): boolean {
    return this.left === undefined && this.right === undefined;
  }

  /** Both children of a branch; a half-built branch is an error. */
  children(): [PaneNode, PaneNode] {
    if (!this.left || !this.right) throw new Error('Branch node must have both children.');
    return [this.left, this.right];
  }

  get key(): string {
    let key = '';
    for (let node: PaneNode = this; node.parent; node = node.parent) {
      key = (node.parent.left === node ? 'l' : 'r') + key;
    }
    return key;
  }
}

export class PaneTree {
  constructor(public root: PaneNode) {}

  getNode(key: string): PaneNode | undefined {
    let node: PaneNode | undefined = this.root;
    for (const step of key) {
      node = step === 'l' ? node.left : step === 'r' ? node.right : undefined;
      if (!node) return undefined;
    }
    return node;
  }

  /** A new pane beside the node at the key; its key, or nothing when the key names no node. */
  add(key: string, side: PaneSide, branch: BranchData, leaf: LeafData): string | undefined {
    return this.insert(key, side, new PaneNode(leaf), branch);
  }

  /** `node` (a whole subtree may move) beside the node at the key, under a new branch. */
  insert(key: string, side: PaneSide, node: PaneNode, branch: BranchData): string | undefined {
    const target = this.getNode(key);
    if (!target) return undefined;
    const split = new PaneNode(branch);
    this.replace(target, split);
    const [first, second] = side === 'l' ? [node, target] : [target, node];
    split.left = first;
    split.right = second;
    first.parent = split;
    second.parent = split;
    return node.key;
  }

  /** Takes the node at the key and its parent branch out; the sibling takes the parent's place. */
  remove(key: string): PaneNode {
    const node = this.getNode(key);
    if (!node) throw new Error(`No pane node at "${key}".`);
    const parent = node.parent;
    if (!parent) throw new Error('Could not remove root');
    const sibling = parent.left === node ? parent.right : parent.left;
    if (!sibling) throw new Error('Parent node has no sibling child.');
    this.replace(parent, sibling);
    node.parent = undefined;
    parent.left = parent.right = parent.parent = undefined;
    return sibling;
  }

  /** Nodes below the root in depth-first order; the root counts only as the tree's single pane. */
  find(predicate: (node: PaneNode) => boolean): PaneNode[] {
    const out: PaneNode[] = [];
    if (this.root.isLeaf()) {
      if (predicate(this.root)) out.push(this.root);
      return out;
    }
    const walk = (node: PaneNode): void => {
      if (predicate(node)) out.push(node);
      if (node.left) walk(node.left);
      if (node.right) walk(node.right);
    };
    for (const child of this.root.children()) walk(child);
    return out;
  }

  first(predicate: (node: PaneNode) => boolean): PaneNode | undefined {
    const walk = (node: PaneNode): PaneNode | undefined => {
      if (predicate(node)) return node;
      return (node.left && walk(node.left)) || (node.right && walk(node.right)) || undefined;
    };
    return walk(this.root);
  }

  /** The branches the key passes on its way down, and whether each step goes right. */
  branchesTo(key: string): BranchStep[] {
    const steps: BranchStep[] = [];
    let node: PaneNode | undefined = this.root;
    for (const step of key) {
      if (!node || node.isLeaf()) break;
      steps.push({ data: node.data as BranchData, second: step === 'r' });
      node = step === 'l' ? node.left : node.right;
    }
    return steps;
  }

  leaves(): PaneNode[] {
    return this.find((n) => n.isLeaf());
  }

  getNextLeaf(key: string): PaneNode | undefined {
    return this.adjacentLeaf(key, 1);
  }

  getPreviousLeaf(key: string): PaneNode | undefined {
    return this.adjacentLeaf(key, -1);
  }

  private adjacentLeaf(key: string, step: 1 | -1): PaneNode | undefined {
    const leaves = this.leaves();
    const at = leaves.findIndex((l) => l.key === key);
    if (at < 0) return undefined;
    return leaves[(at + step + leaves.length) % leaves.length];
  }

  // `by` takes `old`'s place under old's parent, or becomes the root.
  private replace(old: PaneNode, by: PaneNode): void {
    const parent = old.parent;
    by.parent = parent;
    if (!parent) this.root = by;
    else if (parent.left === old) parent.left = by;
    else parent.right = by;
    old.parent = undefined;
  }
}
