import { describe, expect, it } from 'vitest';
import { AppBus, type BusMessage } from '../ground/app-bus';
import type { PaneJson } from './model/pane-json';
import { LayoutBusLink } from './layout-bus-link';
import { WindowLayout } from './window-layout';

const V = (l: PaneJson, r: PaneJson): PaneJson => ({
  splitDirection: 'vertical',
  ratio: 0.5,
  leftChild: l,
  rightChild: r,
});

function onBus() {
  const bus = new AppBus();
  const seen: BusMessage[] = [];
  bus.all().subscribe((m) => seen.push(m));
  const link = new LayoutBusLink(bus);
  const layout = new WindowLayout(
    {
      ensureSession: () => undefined,
      destroy: () => undefined,
      takeOverWhenOpened: () => undefined,
      defer: (fn) => fn(),
      log: () => undefined,
      programTitle: () => undefined,
    },
    link.out,
  );
  link.attach(layout);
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
  seen.length = 0;
  return { bus, seen, layout };
}

describe('the window layout on the bus', () => {
  it('a focus request from the bus moves the keyboard once and is not fed back', () => {
    const { bus, seen, layout } = onBus();
    bus.publish({ type: 'FocusTerminal', terminalId: 't2' });
    expect(layout.grids.getFocusedTerminalId()).toBe('t2');
    expect(seen.filter((m) => m.type === 'FocusTerminal')).toHaveLength(2); // the request and the layout's own
  });

  it('the next pane published by the layout reaches the bus and the keyboard follows', () => {
    const { seen, layout } = onBus();
    layout.grids.applyPaneFocus('t1');
    layout.grids.focusAdjacentPane('t1', 1);
    expect(layout.grids.getFocusedTerminalId()).toBe('t2');
    expect(seen.filter((m) => m.type === 'FocusTerminal').map((m) => m['terminalId'])).toEqual(['t2']);
  });

  it('a tab selected and a tab created by others come into the layout; visible terminals go out', () => {
    const { bus, seen, layout } = onBus();
    bus.publish({ type: 'SelectTab', tabId: 'B' });
    expect(seen.filter((m) => m.type === 'VisibleTerminalsChanged').at(-1)!['terminalIds']).toEqual(['t3']);
    bus.publish({ type: 'CreateTab', tabId: 'C', isActive: true, pane: { shellName: 'zsh' } });
    expect(layout.getTabConfigs('W').map((t) => t.tabId)).toEqual(['A', 'B', 'C']);
    expect(layout.grids.active!.activeTabId).toBe('C');
  });
});
