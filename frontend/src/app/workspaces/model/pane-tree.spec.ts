import { describe, expect, it } from 'vitest';
import {
  clampRatio,
  mapPaneLeaves,
  PaneJson,
  paneLeaves,
  paneTerminalIds,
  parsePaneJson,
  stripPane,
} from './pane-json';
import { BranchData, LeafData, PaneNode, PaneTree } from './pane-tree';

const V: BranchData = { splitDirection: 'vertical', ratio: 0.5 };
const H: BranchData = { splitDirection: 'horizontal', ratio: 0.3 };

// A tree from a compact form: a string is a leaf's terminal id, a triple a branch.
type Shape = string | [BranchData, Shape, Shape];
function build(shape: Shape): PaneTree {
  const node = (s: Shape): PaneNode => {
    if (typeof s === 'string') return new PaneNode({ terminalId: s });
    const n = new PaneNode(s[0]);
    n.left = node(s[1]);
    n.right = node(s[2]);
    n.left.parent = n.right.parent = n;
    return n;
  };
  return new PaneTree(node(shape));
}

// The tree back in the compact form, to compare whole shapes.
function shapeOf(node: PaneNode): Shape {
  if (node.isLeaf()) return (node.data as LeafData).terminalId ?? '?';
  const [l, r] = node.children();
  expect(l.parent).toBe(node);
  expect(r.parent).toBe(node);
  return [node.data as BranchData, shapeOf(l), shapeOf(r)];
}

const id = (n: PaneNode | undefined) => (n?.data as LeafData | undefined)?.terminalId;

describe('PaneTree', () => {
  it('names nodes by their path and walks keys', () => {
    const tree = build([V, [H, 'a', 'b'], 'c']);
    expect(id(tree.getNode('lr'))).toBe('b');
    expect(tree.getNode('lr')!.key).toBe('lr');
    expect(tree.getNode('')).toBe(tree.root);
    expect(tree.getNode('rl')).toBeUndefined();
    expect(tree.getNode('lll')).toBeUndefined();
  });

  it.each([
    ['l' as const, [V, 'new', 'a'], 'l'],
    ['r' as const, [V, 'a', 'new'], 'r'],
  ])('adds beside the single root pane on side %s', (side, shape, key) => {
    const tree = build('a');
    expect(tree.add('', side, V, { terminalId: 'new' })).toBe(key);
    expect(tree.root.parent).toBeUndefined();
    expect(shapeOf(tree.root)).toEqual(shape);
  });

  it('adds inside the tree under the node’s old parent, and nothing for an unknown key', () => {
    const tree = build([V, 'a', 'b']);
    expect(tree.add('r', 'l', H, { terminalId: 'new' })).toBe('rl');
    expect(shapeOf(tree.root)).toEqual([V, 'a', [H, 'new', 'b']]);
    expect(tree.add('rrr', 'l', H, {})).toBeUndefined();
    expect(shapeOf(tree.root)).toEqual([V, 'a', [H, 'new', 'b']]);
  });

  it('moves a whole subtree with insert', () => {
    const tree = build([V, [H, 'a', 'b'], 'c']);
    const subtree = tree.getNode('l')!;
    tree.remove('l');
    expect(tree.insert('', 'r', subtree, V)).toBe('r');
    expect(shapeOf(tree.root)).toEqual([V, 'c', [H, 'a', 'b']]);
  });

  it('removes a node with its parent, the sibling taking the parent’s place', () => {
    const tree = build([V, [H, 'a', 'b'], 'c']);
    const sibling = tree.remove('lr');
    expect(id(sibling)).toBe('a');
    expect(shapeOf(tree.root)).toEqual([V, 'a', 'c']);
    // the sibling of a child of the root becomes the root
    expect(shapeOf(tree.remove('l'))).toEqual('c');
    expect(id(tree.root)).toBe('c');
  });

  it.each([
    ['the root', () => build('a'), '', 'Could not remove root'],
    [
      'a child of a half-built branch',
      () => {
        const t = build([V, 'a', 'b']);
        t.root.right = undefined;
        return t;
      },
      'l',
      'Parent node has no sibling child.',
    ],
  ])('refuses to remove %s', (_what, make, key, message) => {
    expect(() => make().remove(key)).toThrow(message);
  });

  it('refuses to read the children of a half-built branch', () => {
    const branch = new PaneNode(V);
    branch.left = new PaneNode({});
    expect(() => branch.children()).toThrow('Branch node must have both children.');
  });

  it('finds nodes below the root depth first, testing the root only as the single pane', () => {
    const tree = build([V, [H, 'a', 'b'], 'c']);
    expect(tree.find(() => true).map((n) => n.key)).toEqual(['l', 'll', 'lr', 'r']);
    expect(tree.first(() => true)).toBe(tree.root);
    expect(tree.first((n) => n.isLeaf())!.key).toBe('ll');
    const single = build('a');
    expect(single.find(() => true)).toEqual([single.root]);
  });

  it('lists the branches on the way to a node', () => {
    const tree = build([V, [H, 'a', 'b'], 'c']);
    expect(tree.branchesTo('lr')).toEqual([
      { data: V, second: false },
      { data: H, second: true },
    ]);
    expect(tree.branchesTo('')).toEqual([]);
  });

  it('steps through the panes in leaf order, wrapping around', () => {
    const tree = build([V, [H, 'a', 'b'], 'c']);
    expect(id(tree.getNextLeaf('ll'))).toBe('b');
    expect(id(tree.getNextLeaf('r'))).toBe('a');
    expect(id(tree.getPreviousLeaf('ll'))).toBe('c');
    expect(tree.getNextLeaf('l')).toBeUndefined(); // a branch
    const single = build('a');
    expect(single.getNextLeaf('')).toBe(single.root);
    expect(single.getPreviousLeaf('')).toBe(single.root);
  });
});

describe('pane JSON', () => {
  const pane: PaneJson = {
    splitDirection: 'vertical',
    ratio: 0.5,
    leftChild: { terminalId: 'TE1', workingDir: '/w' },
    rightChild: {
      splitDirection: 'horizontal',
      ratio: 0.3,
      leftChild: {},
      rightChild: { terminalId: 'TE2', host: 'peer', shellName: 'zsh' },
    },
  };

  it('reads text that does not parse, or is no object, as the empty pane', () => {
    for (const text of ['', '{', 'null', '[1]', '"x"']) expect(parsePaneJson(text)).toEqual({});
    expect(parsePaneJson(JSON.stringify(pane))).toEqual(pane);
  });

  it('lists leaves depth first and the terminal ids they carry', () => {
    expect(paneLeaves(pane)).toHaveLength(3);
    expect(paneTerminalIds(pane)).toEqual(['TE1', 'TE2']);
  });

  it.each([
    [
      'a local pane keeps its folder',
      { terminalId: 'TE1', workingDir: '/w', shellName: 'bash' },
      undefined,
      { workingDir: '/w', shellName: 'bash' },
    ],
    [
      'a remote pane loses host and folder',
      { terminalId: 'TE2', workingDir: '/r', host: 'peer' },
      'TEnew',
      { terminalId: 'TEnew' },
    ],
    ['a new id is set', { workingDir: '/w' }, 'TEnew', { workingDir: '/w', terminalId: 'TEnew' }],
  ])('stripPane: %s', (_what, leaf, newTerminalId, want) => {
    expect(stripPane(leaf, newTerminalId)).toEqual(want);
  });

  it('maps every leaf and keeps the splits', () => {
    const mapped = mapPaneLeaves(pane, (l) => stripPane(l));
    expect(paneTerminalIds(mapped)).toEqual([]);
    expect(mapped).toMatchObject({
      splitDirection: 'vertical',
      rightChild: { splitDirection: 'horizontal', ratio: 0.3 },
    });
    expect(pane.leftChild).toEqual({ terminalId: 'TE1', workingDir: '/w' }); // input untouched
  });

  it.each([
    [0, 0.05],
    [0.05, 0.05],
    [0.5, 0.5],
    [0.97, 0.95],
    [1.2, 0.95],
  ])('clamps %s to %s', (r, want) => {
    expect(clampRatio(r)).toBe(want);
  });
});
