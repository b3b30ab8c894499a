import { describe, expect, it } from 'vitest';
import { GridListCore, dividerRatio, setBranchRatio, type GridListEffects, type GridMessage } from './grid-list-core';
import type { PaneJson } from './model/pane-json';
import type { LeafData } from './model/pane-tree';

// A window around the core: the messages it published, the sessions it started and ended, the
// deferred focus run on `flush`.
function windowWith(grids: Record<string, PaneJson>, titles: Record<string, string> = {}) {
  const messages: GridMessage[] = [];
  const started: LeafData[] = [];
  const destroyed: string[] = [];
  const logged: string[] = [];
  const later: (() => void)[] = [];
  const fx: GridListEffects = {
    publish: (m) => messages.push(m),
    ensureSession: (l) => started.push({ ...l }),
    destroy: (id) => destroyed.push(id),
    takeOverWhenOpened: () => undefined,
    defer: (fn) => later.push(fn),
    log: (line) => logged.push(line),
    programTitle: (id) => titles[id],
  };
  const core = new GridListCore(fx);
  core.activateWorkspace('W');
  core.restoreGridsForWorkspace(
    Object.entries(grids).map(([tabId, pane]) => ({ tabId, pane })),
    'W',
  );
  core.selectGrid(Object.keys(grids)[0]!);
  const flush = () => later.splice(0).forEach((f) => f());
  flush();
  messages.length = 0;
  const of = <T extends GridMessage['type']>(type: T) =>
    messages.filter((m): m is Extract<GridMessage, { type: T }> => m.type === type);
  return { core, messages, started, destroyed, logged, flush, of };
}

const V = (l: PaneJson, r: PaneJson, ratio = 0.5): PaneJson => ({
  splitDirection: 'vertical',
  ratio,
  leftChild: l,
  rightChild: r,
});
const H = (l: PaneJson, r: PaneJson, ratio = 0.5): PaneJson => ({
  splitDirection: 'horizontal',
  ratio,
  leftChild: l,
  rightChild: r,
});
const T = (terminalId: string): PaneJson => ({ terminalId });
const tab = (core: GridListCore, tabId: string) => core.getGridConfigs().find((g) => g.tabId === tabId)?.pane;

describe('splitting', () => {
  it.each([
    ['split_right', 'vertical', 'r'],
    ['split_left', 'vertical', 'l'],
    ['split_down', 'horizontal', 'r'],
    ['split_up', 'horizontal', 'l'],
  ] as const)('%s on the only pane places the new pane and focuses it', (_, direction, side) => {
    const w = windowWith({ A: T('t1') });
    const id = w.core.split('t1', direction, side);
    const [first, second] = side === 'l' ? [T(id), T('t1')] : [T('t1'), T(id)];
    expect(tab(w.core, 'A')).toEqual({ splitDirection: direction, ratio: 0.5, leftChild: first, rightChild: second });
    expect(w.of('BlurTerminal')).toEqual([{ type: 'BlurTerminal', terminalId: 't1' }]);
    expect(w.started.at(-1)?.terminalId).toBe(id);
    w.flush();
    expect(w.of('FocusTerminal')).toEqual([{ type: 'FocusTerminal', terminalId: id }]);
    expect(w.core.getFocusedTerminalId()).toBe(id);
    expect(w.of('VisibleTerminalsChanged').at(-1)?.terminalIds.sort()).toEqual(['t1', id].sort());
  });

  it('a split of a pane without the keyboard leaves the keyboard only with the new pane', () => {
    const w = windowWith({ A: V(T('t1'), T('t2')) });
    w.core.applyPaneFocus('t1');
    const id = w.core.split('t2', 'vertical', 'r');
    w.flush();
    expect(w.core.getFocusedTerminalId()).toBe(id);
    expect(
      w.core
        .activeTree()!
        .leaves()
        .filter((l) => (l.data as LeafData).isFocused),
    ).toHaveLength(1);
  });

  it('fails without a pane of that terminal in the active tab', () => {
    const w = windowWith({ A: T('t1'), B: T('t2') });
    expect(() => w.core.split('t2', 'vertical', 'r')).toThrow('No focused pane found.');
  });
});

describe('removing panes', () => {
  it('the only pane removes its tab; one of two leaves the sibling with the keyboard', () => {
    const w = windowWith({ A: T('t1'), B: V(T('t2'), T('t3')) });
    w.core.removePane('t1');
    expect(w.of('RemoveTab')).toEqual([{ type: 'RemoveTab', tabId: 'A' }]);
    expect(w.destroyed).toEqual(['t1']);

    w.core.selectGrid('B');
    w.core.applyPaneFocus('t3');
    w.flush();
    w.messages.length = 0;
    w.core.removePane('t3');
    expect(tab(w.core, 'B')).toEqual(T('t2'));
    w.flush();
    expect(w.of('FocusTerminal')).toEqual([{ type: 'FocusTerminal', terminalId: 't2' }]);
    expect(w.core.getFocusedTerminalId()).toBe('t2');
  });

  it.each([
    ['exited', true],
    ['hungUp', true],
    ['connectionLost', false],
  ])('a shell ending with %s closes its pane: %s', (kind, closes) => {
    const w = windowWith({ A: V(T('t1'), T('t2')) });
    w.core.terminalExited('t2', kind);
    expect(tab(w.core, 'A')).toEqual(closes ? T('t1') : V(T('t1'), T('t2')));
  });
});

describe('building trees from stored pane JSON', () => {
  it('gives a duplicate id, a missing id and a host without id new local terminals', () => {
    const w = windowWith({
      A: V(
        T('t1'),
        H({ terminalId: 't1', shellName: 'zsh', workingDir: '/srv' }, { host: 'peer', workingDir: '/remote' }),
      ),
      B: { shellName: 'bash' },
    });
    const [a, b, c] = w.core.terminalIdsForWorkspace('W');
    expect(a).toBe('t1');
    expect(new Set([a, b, c]).size).toBe(3);
    expect(tab(w.core, 'A')).toEqual(
      V(T('t1'), H({ shellName: 'zsh', workingDir: '/srv', terminalId: b }, { terminalId: c })),
    );
    expect(w.logged).toEqual(['[grid-list] Terminal t1 is laid out twice; the second pane gets a new id.']);
    expect((tab(w.core, 'B') as LeafData).terminalId).toMatch(/^TE/);
    expect(w.started.map((l) => l.terminalId)).toContain(b);
  });

  it('a split with a missing child fails', () => {
    expect(() => windowWith({ A: { splitDirection: 'vertical', ratio: 0.5, leftChild: T('t1') } as PaneJson })).toThrow(
      'Invalid split pane configuration',
    );
  });

  it('reports the branch path of a pane, a missing ratio as 0.5', () => {
    const w = windowWith({
      A: V(T('t1'), { splitDirection: 'horizontal', leftChild: T('t2'), rightChild: T('t3') } as PaneJson, 0.3),
    });
    expect(w.core.findSplitsByTerminalId('t3')).toEqual([
      { direction: 'vertical', ratio: 0.3, second: true },
      { direction: 'horizontal', ratio: 0.5, second: true },
    ]);
  });
});

describe('moving panes and tabs', () => {
  it("a tab's only pane dragged onto a pane of another tab moves the whole tab", () => {
    const w = windowWith({ A: V(T('t1'), T('t2')), B: T('t3') });
    w.core.movePane('t3', { terminalId: 't2', side: 'top' });
    expect(tab(w.core, 'B')).toBeUndefined();
    expect(tab(w.core, 'A')).toEqual(V(T('t1'), H(T('t3'), T('t2'))));
    expect(w.of('RemoveTab')).toEqual([{ type: 'RemoveTab', tabId: 'B' }]);
    w.flush();
    expect(w.of('FocusTerminal').at(-1)?.terminalId).toBe('t3');
  });

  it('a pane moved beside another pane of its tab', () => {
    const w = windowWith({ A: V(T('t1'), H(T('t2'), T('t3'))) });
    w.core.movePane('t1', { terminalId: 't3', side: 'right' });
    expect(tab(w.core, 'A')).toEqual(H(T('t2'), V(T('t3'), T('t1'))));
    w.core.movePane('t2', { terminalId: 't2', side: 'left' });
    expect(tab(w.core, 'A')).toEqual(H(T('t2'), V(T('t3'), T('t1'))));
  });

  it('movePaneToNewTab: an only pane returns its tab and publishes nothing; else a new tab', () => {
    const w = windowWith({ A: V(T('t1'), T('t2')), B: T('t3') }, { t2: 'vim' });
    w.core.selectGrid('B');
    w.messages.length = 0;
    expect(w.core.movePaneToNewTab('t3')).toBe('B');
    expect(w.messages).toEqual([]);

    w.core.selectGrid('A');
    const tabId = w.core.movePaneToNewTab('t2')!;
    expect(tab(w.core, 'A')).toEqual(T('t1'));
    expect(tab(w.core, tabId)).toEqual(T('t2'));
    expect(w.of('CreateTab')).toEqual([{ type: 'CreateTab', tabId, systemTitle: 'vim', isActive: true }]);
  });

  it('swapping exchanges leaf data within one tab only', () => {
    const w = windowWith({ A: V({ terminalId: 't1', shellName: 'zsh' }, T('t2')), B: T('t3') });
    w.core.swapPanes('t1', 't2');
    expect(tab(w.core, 'A')).toEqual(V(T('t2'), { terminalId: 't1', shellName: 'zsh' }));
    w.core.swapPanes('t1', 't3');
    expect(tab(w.core, 'B')).toEqual(T('t3'));
  });
});

describe('focus, maximize and titles', () => {
  it('adjacent panes wrap in leaf order', () => {
    const w = windowWith({ A: V(T('t1'), H(T('t2'), T('t3'))) });
    const next = (id: string, step: 1 | -1) => {
      w.messages.length = 0;
      w.core.focusAdjacentPane(id, step);
      return w.of('FocusTerminal').map((m) => m.terminalId);
    };
    expect([next('t1', 1), next('t3', 1), next('t1', -1)]).toEqual([['t2'], ['t1'], ['t3']]);
  });

  it('maximize toggles, and selecting a tab or removing the pane clears it', () => {
    const w = windowWith({ A: V(T('t1'), T('t2')), B: T('t3') });
    w.core.togglePaneMaximize('t2');
    expect(w.core.isMaximized('t2')).toBe(true);
    w.core.togglePaneMaximize('t2');
    expect(w.core.isMaximized('t2')).toBe(false);
    w.core.togglePaneMaximize('t2');
    w.core.selectGrid('B');
    expect(w.core.isMaximized('t2')).toBe(false);
    w.core.selectGrid('A');
    w.core.togglePaneMaximize('t1');
    w.core.removePane('t1');
    expect(w.core.active?.maximizedTerminalId).toBeUndefined();
  });

  it("the folder of a tab is its focused pane's, else its first pane's", () => {
    const w = windowWith({
      A: V({ terminalId: 't1', workingDir: '/one' }, { terminalId: 't2', workingDir: '/two' }),
      B: T('t3'),
    });
    expect([w.core.directoryOfTab('A'), w.core.activeGridIsSplit()]).toEqual(['/one', true]);
    w.core.applyPaneFocus('t2');
    expect([w.core.directoryOfTab('A'), w.core.directoryOfTab('B'), w.core.directoryOfTab('X')]).toEqual([
      '/two',
      undefined,
      undefined,
    ]);
    w.core.selectGrid('B');
    expect(w.core.activeGridIsSplit()).toBe(false);
  });

  it('a reported folder is kept and names the tab of a focused pane without program title', () => {
    const w = windowWith({ A: V(T('t1'), T('t2')) }, { t2: 'htop' });
    w.core.applyPaneFocus('t1');
    w.messages.length = 0;
    w.core.folderReported('t1', '/home/u');
    w.core.folderReported('t2', '/tmp');
    w.core.folderReported('t1', '');
    expect(tab(w.core, 'A')).toEqual(
      V({ terminalId: 't1', workingDir: '/home/u' }, { terminalId: 't2', workingDir: '/tmp' }),
    );
    expect(w.of('ChangeTabTitle')).toEqual([{ type: 'ChangeTabTitle', tabId: 'A', title: '/home/u' }]);
  });
});

describe('dragging a divider', () => {
  it.each([
    ['a quarter of the width to the right', 0.5, 100, 400, 0.75],
    ['past the right edge stops at 95 %', 0.5, 900, 400, 0.95],
    ['past the left edge stops at 5 %', 0.3, -900, 400, 0.05],
    ['a branch without ratio starts at 0.5', undefined, -40, 400, 0.4],
  ])('%s', (_, start, travel, size, ratio) => {
    expect(dividerRatio(start, travel, size)).toBeCloseTo(ratio);
  });

  it('writes into the branch, which the next write-back stores; a leaf has no pane data to drag', () => {
    const w = windowWith({ A: V(T('t1'), T('t2')) });
    const tree = w.core.activeTree()!;
    setBranchRatio(tree.root, dividerRatio(0.5, 1000, 300));
    expect(tab(w.core, 'A')).toEqual(V(T('t1'), T('t2'), 0.95));
    expect(() => setBranchRatio(tree.root.left!, 0.3)).toThrow('Split pane node does not contain pane data.');
  });
});
