import { describe, expect, it } from 'vitest';
import type { PaneJson } from './model/pane-json';
import { WindowLayout, type LayoutMessage } from './window-layout';

const V = (l: PaneJson, r: PaneJson): PaneJson => ({
  splitDirection: 'vertical',
  ratio: 0.5,
  leftChild: l,
  rightChild: r,
});

function windowLayout() {
  const out: LayoutMessage[] = [];
  const destroyed: string[] = [];
  const later: (() => void)[] = [];
  const layout = new WindowLayout(
    {
      ensureSession: () => undefined,
      destroy: (id) => destroyed.push(id),
      takeOverWhenOpened: () => undefined,
      defer: (fn) => later.push(fn),
      log: () => undefined,
      programTitle: (id) => (id === 't2' ? 'vim' : undefined),
    },
    (m) => {
      out.push(m);
      // the window's bus hands deferred focus back to the layout
    },
  );
  layout.restoreTabs(
    'W',
    [
      { tabId: 'A', isActive: true },
      { tabId: 'B', isActive: false },
    ],
    [],
  );
  layout.restoreGridsForWorkspace(
    [
      { tabId: 'A', pane: V({ terminalId: 't1' }, { terminalId: 't2' }) },
      { tabId: 'B', pane: { terminalId: 't3' } },
    ],
    'W',
  );
  layout.activateWorkspace('W');
  layout.selectTab('A');
  const flush = () => later.splice(0).forEach((f) => f());
  return { layout, out, destroyed, flush };
}

describe('tab rows and pane trees joined', () => {
  it('the only pane of a tab closing removes the tab from the row and its tree', () => {
    const { layout, destroyed } = windowLayout();
    layout.grids.terminalExited('t3', 'exited');
    expect(layout.getTabConfigs('W')).toEqual([{ tabId: 'A', isActive: true }]);
    expect(layout.getGridConfigs('W').map((g) => g.tabId)).toEqual(['A']);
    // ended by the pane's removal and again when its tab's tree goes: ending must be idempotent
    expect(new Set(destroyed)).toEqual(new Set(['t3']));
  });

  it('a pane turned into a tab appears active in the row, titled by its program, and its tree is shown', () => {
    const { layout, out } = windowLayout();
    const tabId = layout.grids.movePaneToNewTab('t2')!;
    expect(layout.getTabConfigs('W').map((t) => [t.tabId, t.isActive])).toEqual([
      ['A', false],
      ['B', false],
      [tabId, true],
    ]);
    expect(layout.tabs.getTabs('W').at(-1)!.systemTitle).toBe('vim');
    expect(layout.grids.active!.activeTabId).toBe(tabId);
    expect(out.filter((m) => m.type === 'VisibleTerminalsChanged').at(-1)).toEqual({
      type: 'VisibleTerminalsChanged',
      terminalIds: ['t2'],
    });
  });

  it('selecting a tab in the row selects its tree; focus from the bus moves the keyboard and the title', () => {
    const { layout, out, flush } = windowLayout();
    layout.send({ type: 'SelectTab', tabId: 'B' });
    expect(layout.grids.active!.activeTabId).toBe('B');
    flush();
    expect(out.filter((m) => m.type === 'FocusTerminal').at(-1)).toEqual({ type: 'FocusTerminal', terminalId: 't3' });
    layout.send({ type: 'SelectTab', tabId: 'A' });
    layout.send({ type: 'FocusTerminal', terminalId: 't2' });
    expect(layout.grids.getFocusedTerminalId()).toBe('t2');
    expect(layout.tabs.getTabs('W')[0]!.systemTitle).toBe('vim');
  });
});
