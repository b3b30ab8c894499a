import { describe, expect, it } from 'vitest';
import type { StackConfig, TabConfig } from './model/workspace';
import { TabRowCore, type TabRowMessage } from './tab-row-core';

// A row from a compact form: "a" a tab, ["S", "b", "c"] a stack; "*" marks the active tab.
type Shape = (string | [string, ...string[]])[];
function rowOf(shape: Shape, stacks: StackConfig[] = []) {
  const messages: TabRowMessage[] = [];
  const core = new TabRowCore((m) => messages.push(m));
  core.activateWorkspace('W');
  const tab = (s: string, stackId?: string): TabConfig => {
    const c: TabConfig = { tabId: s.replace('*', ''), isActive: s.endsWith('*') };
    if (stackId) c.stackId = stackId;
    return c;
  };
  const tabs = shape.flatMap((s) => (typeof s === 'string' ? [tab(s)] : s.slice(1).map((m) => tab(m, s[0]))));
  core.restoreTabs(
    tabs,
    stacks.length
      ? stacks
      : shape.filter((s) => typeof s !== 'string').map((s) => ({ stackId: s[0], isExpanded: false })),
  );
  return { core, messages };
}

const shapeOf = (core: TabRowCore) =>
  core.slots.map((s) =>
    'tabs' in s ? [s.id, ...s.tabs.map((t) => t.id + (t.isActive ? '*' : ''))] : s.id + (s.isActive ? '*' : ''),
  );

describe('removing tabs', () => {
  it.each([
    ['the active first tab selects the tab that becomes first', ['a*', 'b', 'c'], 'a', ['b*', 'c'], 'b'],
    ['the active third tab selects the second', ['a', 'b', 'c*'], 'c', ['a', 'b*'], 'b'],
    [
      'the active member of a stack selects the member before it',
      ['a', ['S', 'b', 'c', 'd*']],
      'd',
      ['a', ['S', 'b', 'c*']],
      'c',
    ],
    ['one of two members dissolves the stack', ['a*', ['S', 'b', 'c']], 'c', ['a*', 'b'], undefined],
    ['an inactive tab selects nothing', ['a*', 'b'], 'b', ['a*'], undefined],
  ] as const)('%s', (_, shape, removed, after, selected) => {
    const { core, messages } = rowOf(shape as unknown as Shape);
    messages.length = 0;
    core.removeTab(removed);
    expect(shapeOf(core)).toEqual(after);
    expect(messages).toEqual([
      { type: 'TabRemoved', tabId: removed },
      ...(selected ? [{ type: 'TabSelected', tabId: selected }] : []),
    ]);
    expect(core.currentTabId).toBe(core.getTabs('W').find((t) => t.isActive)?.id);
  });

  it('in a workspace that is not shown the neighbour is marked active without a selection', () => {
    const { core, messages } = rowOf(['a', 'b*']);
    core.activateWorkspace('OTHER');
    messages.length = 0;
    core.removeTab('b');
    expect(core.getTabConfigs('W')).toEqual([{ tabId: 'a', isActive: true }]);
    expect(messages).toEqual([{ type: 'TabRemoved', tabId: 'b' }]);
  });
});

describe('restoring and writing back', () => {
  it('rebuilds stacks at their first member, one-member stacks as tabs, nameless ones numbered', () => {
    const { core } = rowOf(
      ['a', ['S1', 'b', 'c*'], ['S9', 'd'], ['S2', 'e', 'f']],
      [
        { stackId: 'S1', isExpanded: true, color: 'red' },
        { stackId: 'S2', name: 'Stack 1', isExpanded: false, currentTabId: 'f' },
        { stackId: 'S9', name: 'alone', isExpanded: false },
      ],
    );
    expect(shapeOf(core)).toEqual(['a', ['S1', 'b', 'c*'], 'd', ['S2', 'e', 'f']]);
    expect(core.getTabStackConfigs('W')).toEqual([
      { stackId: 'S1', name: 'Stack 2', color: 'red', currentTabId: 'c', isExpanded: true },
      { stackId: 'S2', name: 'Stack 1', currentTabId: 'f', isExpanded: false },
    ]);
    expect(core.getTabConfigs('W').map((t) => [t.tabId, t.stackId])).toEqual([
      ['a', undefined],
      ['b', 'S1'],
      ['c', 'S1'],
      ['d', undefined],
      ['e', 'S2'],
      ['f', 'S2'],
    ]);
    expect(core.currentTabId).toBe('c');
  });
});

describe('adding and selecting', () => {
  it('an active new tab makes every other inactive and goes last; a known id is ignored', () => {
    const { core, messages } = rowOf(['a', ['S', 'b*', 'c']]);
    messages.length = 0;
    core.createTab('n', undefined, true, { shellName: 'zsh' });
    core.createTab('a');
    expect(shapeOf(core)).toEqual(['a', ['S', 'b', 'c'], 'n*']);
    expect(messages).toEqual([{ type: 'TabAdded', tabId: 'n', isActive: true, pane: { shellName: 'zsh' } }]);
    expect(core.getTabs('W').find((t) => t.id === 'n')!.systemTitle).toBe('Shell');
  });

  it("selecting a member makes it the stack's current tab; selecting a stack picks its current tab", () => {
    const { core, messages } = rowOf(['a*', ['S', 'b', 'c']]);
    core.selectTab('c');
    expect(core.stackOfTab('c')!.currentTabId).toBe('c');
    core.selectTab('a');
    messages.length = 0;
    core.selectStack('S');
    expect([core.currentTabId, core.currentTabOfSlot('S'), core.currentTabOfSlot('a')]).toEqual(['c', 'c', 'a']);
    core.selectTab('zzz');
    expect(messages).toEqual([{ type: 'TabSelected', tabId: 'c' }]);
  });

  it('without an active workspace adding fails', () => {
    const { core } = rowOf(['a*']);
    core.removeWorkspaceRuntime('W');
    expect(() => core.createTab('x')).toThrow('No active workspace found for tab list.');
  });
});
