import { describe, expect, it } from 'vitest';
import type { StackConfig, TabConfig } from './model/workspace';
import { TabRowCore, type TabMenuItem, type TabRowMessage } from './tab-row-core';

// A row from a compact form: "a" a tab, ["S", "b", "c"] a stack; "*" marks the active tab.
type Shape = (string | string[])[];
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
  const named = shape
    .filter((s): s is string[] => typeof s !== 'string')
    .map((s) => ({ stackId: s[0]!, name: s[0]!, isExpanded: false }));
  core.restoreTabs(tabs, stacks.length ? stacks : named);
  messages.length = 0;
  return { core, messages };
}

// Stack ids made by the core are random: shown as their names.
const shapeOf = (core: TabRowCore) =>
  core.slots.map((s) =>
    'tabs' in s
      ? [s.id.startsWith('TS') ? s.name : s.id, ...s.tabs.map((t) => t.id + (t.isActive ? '*' : ''))]
      : s.id + (s.isActive ? '*' : ''),
  );

const removed = (...ids: string[]) => ids.map((tabId) => ({ type: 'TabRemoved', tabId }));

describe('closing many tabs', () => {
  it.each([
    ['keeping an inactive tab leaves it alone, unselected', ['a*', 'b', 'c'], 'b', ['b'], removed('a', 'c')],
    ['keeping a stack member takes it out of its stack', ['a', ['S', 'b*', 'c']], 'b', ['b*'], removed('a', 'c')],
    ['keeping none empties the row', ['a*', ['S', 'b', 'c']], undefined, [], removed('a', 'b', 'c')],
  ] as const)('%s', (_, shape, keep, after, messages) => {
    const row = rowOf(shape as unknown as Shape);
    row.core.removeAllTabs(keep);
    expect(shapeOf(row.core)).toEqual(after);
    expect(row.messages).toEqual(messages);
    expect(row.core.currentTabId).toBe(after[0]?.endsWith('*') ? 'b' : undefined);
  });

  it('closing a stack with the active tab selects the slot before it, or the new first', () => {
    const before = rowOf(['a', ['S', 'b*', 'c'], 'd']);
    before.core.closeStack('S');
    expect(shapeOf(before.core)).toEqual(['a*', 'd']);
    expect(before.messages).toEqual([...removed('b', 'c'), { type: 'TabSelected', tabId: 'a' }]);

    const first = rowOf(
      [
        ['S', 'b', 'c*'],
        ['T', 'd', 'e'],
      ],
      [
        { stackId: 'S', name: 'S', isExpanded: false },
        { stackId: 'T', name: 'T', isExpanded: false, currentTabId: 'e' },
      ],
    );
    first.core.closeStack('S');
    expect(first.messages.at(-1)).toEqual({ type: 'TabSelected', tabId: 'e' });

    const inactive = rowOf(['a*', ['S', 'b', 'c']]);
    inactive.core.closeStack('S');
    expect(inactive.messages).toEqual(removed('b', 'c'));
  });

  it('unstacking puts the members in the stack’s place', () => {
    const { core } = rowOf(['a', ['S', 'b', 'c*'], 'd']);
    core.unstack('S');
    expect(shapeOf(core)).toEqual(['a', 'b', 'c*', 'd']);
  });
});

describe('moving the selection', () => {
  it.each([
    ['next wraps past the end', ['a', ['S', 'b', 'c'], 'd*'], 1, 'a'],
    ['previous walks into a stack', ['a', ['S', 'b', 'c'], 'd*'], -1, 'c'],
    ['from no active tab starts at the first', ['a', 'b', 'c'], 1, 'b'],
  ] as const)('adjacent: %s', (_, shape, step, selected) => {
    const { core, messages } = rowOf(shape as unknown as Shape);
    expect(core.selectAdjacentTab(step)).toBe(true);
    expect(messages).toEqual([{ type: 'TabSelected', tabId: selected }]);
  });

  it('does nothing with fewer than two tabs or a slot number past the row', () => {
    const one = rowOf(['a*']);
    expect(one.core.selectAdjacentTab(1)).toBe(false);
    const two = rowOf(['a*', 'b']);
    expect(two.core.selectSlotByShortcutIndex(3)).toBe(false);
    expect(two.messages).toEqual([]);
  });

  it('a slot number selects a stack by its current member', () => {
    const { core, messages } = rowOf(
      ['a*', ['S', 'b', 'c']],
      [{ stackId: 'S', name: 'S', isExpanded: false, currentTabId: 'c' }],
    );
    expect(core.selectSlotByShortcutIndex(2)).toBe(true);
    expect(messages).toEqual([{ type: 'TabSelected', tabId: 'c' }]);
  });

  it('a shell opens as a new active tab whose pane names the profile', () => {
    const { core, messages } = rowOf(['a*']);
    const id = core.openShell('bash');
    expect(messages).toEqual([{ type: 'TabAdded', tabId: id, isActive: true, pane: { shellName: 'bash' } }]);
    expect(core.getTabs('W').map((t) => [t.id, t.systemTitle, t.isActive])).toEqual([
      ['a', 'Shell', false],
      [id, 'Shell', true],
    ]);
  });
});

describe('stacking and placing', () => {
  it.each([
    [
      'stacking names the stack after a "Stack 1"',
      ['a', ['Stack 1', 'b', 'c'], 'd*'],
      (c: TabRowCore) => c.stackTabs('d', 'a'),
      [
        ['Stack 2', 'a', 'd*'],
        ['Stack 1', 'b', 'c'],
      ],
    ],
    [
      'a dragged member leaves its stack, which dissolves',
      [['S', 'a', 'b'], 'c'],
      (c: TabRowCore) => c.stackTabs('b', 'c'),
      ['a', ['Stack 1', 'c', 'b']],
    ],
    [
      'joining a stack puts the tab after its last member',
      ['a', ['S', 'b', 'c']],
      (c: TabRowCore) => c.joinSlot('a', 'S'),
      [['S', 'b', 'c', 'a']],
    ],
    ['joining a tab stacks the two', ['a', 'b'], (c: TabRowCore) => c.joinSlot('b', 'a'), [['Stack 1', 'a', 'b']]],
    ['placing after a slot', ['a', 'b', 'c'], (c: TabRowCore) => c.placeSlot('a', 'b', 'after'), ['b', 'a', 'c']],
    [
      'placing a stack before the first slot',
      ['a', ['S', 'b', 'c']],
      (c: TabRowCore) => c.placeSlot('S', 'a', 'before'),
      [['S', 'b', 'c'], 'a'],
    ],
    [
      'a member placed after its own stack, which dissolves',
      ['a', ['S', 'b', 'c'], 'd'],
      (c: TabRowCore) => c.placeSlot('b', 'S', 'after'),
      ['a', 'c', 'b', 'd'],
    ],
    ['placing last', ['a', 'b', 'c'], (c: TabRowCore) => c.placeLast('a'), ['b', 'c', 'a']],
    [
      'a member moves within its stack',
      [['S', 'a', 'b', 'c']],
      (c: TabRowCore) => c.placeTabInStack('c', 'S', 'a', 'before'),
      [['S', 'c', 'a', 'b']],
    ],
    [
      'a tab moves into a stack',
      ['a', ['S', 'b', 'c']],
      (c: TabRowCore) => c.placeTabInStack('a', 'S', 'b', 'after'),
      [['S', 'b', 'a', 'c']],
    ],
  ] as const)('%s', (_, shape, operate, after) => {
    const { core } = rowOf(shape as unknown as Shape);
    operate(core);
    expect(shapeOf(core)).toEqual(after);
  });

  it('the dragged tab is the new stack’s current one only when it is active', () => {
    const active = rowOf(['a', 'b*']);
    active.core.stackTabs('b', 'a');
    expect((active.core.slots[0] as { currentTabId: string }).currentTabId).toBe('b');
    const inactive = rowOf(['a', 'b', 'c*']);
    inactive.core.stackTabs('b', 'a');
    expect(inactive.core.slots[0]).toMatchObject({ currentTabId: 'a', isExpanded: false, name: 'Stack 1' });
  });

  it.each([
    ['a slot onto itself', (c: TabRowCore) => c.placeSlot('a', 'a', 'after')],
    ['a target that is not a slot', (c: TabRowCore) => c.placeSlot('a', 'b', 'before')],
    ['a tab onto its own place', (c: TabRowCore) => c.placeSlot('a', 'd', 'before')],
    ['the last slot placed last', (c: TabRowCore) => c.placeLast('d')],
    ['a member onto itself', (c: TabRowCore) => c.placeTabInStack('b', 'S', 'b', 'after')],
    ['a member into its own place', (c: TabRowCore) => c.placeTabInStack('b', 'S', 'c', 'before')],
    ['a stack that does not hold the member', (c: TabRowCore) => c.placeTabInStack('a', 'S', 'd', 'after')],
    ['stacking onto a stack', (c: TabRowCore) => c.stackTabs('a', 'S')],
  ])('stores nothing for %s', (_, operate) => {
    const { core } = rowOf([['S', 'b', 'c'], 'a', 'd']);
    const slots = core.slots;
    operate(core);
    expect(core.slots).toBe(slots);
  });
});

describe('putting a row back after a drag', () => {
  it.each([
    [
      'live placements',
      ['a*', 'b', 'c'],
      (c: TabRowCore) => {
        c.placeSlot('a', 'b', 'after');
        c.placeSlot('a', 'c', 'after');
      },
      ['a*', 'b', 'c'],
    ],
    [
      'a stack the dragged member dissolved',
      [['S', 'a', 'b'], 'c'],
      (c: TabRowCore) => c.placeSlot('b', 'c', 'after'),
      [['S', 'a', 'b'], 'c'],
    ],
    [
      'a tab that came meanwhile stays at the end, one that went stays gone',
      ['a', 'b', 'c'],
      (c: TabRowCore) => {
        c.placeSlot('a', 'c', 'after');
        c.removeTab('b');
        c.addTab({ id: 'd', systemTitle: 'Shell', isActive: false });
      },
      ['a', 'c', 'd'],
    ],
    [
      'a stack left with one member is that tab',
      [['S', 'a', 'b'], 'c'],
      (c: TabRowCore) => c.removeTab('b'),
      ['a', 'c'],
    ],
  ] as const)('%s', (_, shape, meanwhile, after) => {
    const { core } = rowOf(shape as unknown as Shape);
    const before = core.shapeOf();
    meanwhile(core);
    core.setColor(core.slots.flatMap((s) => ('tabs' in s ? s.tabs : [s]))[0]!.id, 'red');
    core.restoreShape(before);
    expect(shapeOf(core)).toEqual(after);
    // the tabs are the ones of now, not of the shape's time
    expect(core.slots.flatMap((s) => ('tabs' in s ? s.tabs : [s])).some((t) => t.color === 'red')).toBe(true);
  });
});

describe('renaming and colours', () => {
  it('a blank text keeps the field open; a text names the tab and gives the keyboard back', () => {
    const { core, messages } = rowOf(['a*', 'b']);
    core.startRename('b');
    expect(core.commitRename('   ')).toBe(false);
    expect(core.renamingId).toBe('b');
    core.selectTab('b');
    expect(messages).toEqual([]);
    expect(core.commitRename(' build ')).toBe(true);
    expect(core.renamingId).toBeUndefined();
    expect(core.getTabConfigs('W')[1]).toEqual({ tabId: 'b', isActive: false, userTitle: 'build' });
    expect(messages).toEqual([{ type: 'FocusActiveTerminal' }]);
  });

  it('a stack takes the text as its name; Escape changes nothing; a reset drops the user title', () => {
    const { core } = rowOf(['a', ['S', 'b', 'c']]);
    core.startRename('S');
    core.commitRename('tools');
    core.startRename('a');
    core.closeRename();
    expect(core.renamingId).toBeUndefined();
    expect(core.getTabStackConfigs('W')[0]?.name).toBe('tools');
    core.startRename('b');
    core.commitRename('x');
    core.resetTabName('b');
    expect(core.getTabConfigs('W').map((t) => t.userTitle)).toEqual([undefined, undefined, undefined]);
  });

  it('colours are set and cleared on tabs, members and stacks', () => {
    const { core } = rowOf(['a', ['S', 'b', 'c']]);
    core.setColor('a', 'red');
    core.setColor('b', 'blue');
    core.setStackColor('S', 'cyan');
    expect(core.getTabConfigs('W').map((t) => t.color)).toEqual(['red', 'blue', undefined]);
    expect(core.getTabStackConfigs('W')[0]?.color).toBe('cyan');
    core.setColor('a', undefined);
    core.setStackColor('S', undefined);
    expect(core.getTabConfigs('W')[0]).not.toHaveProperty('color');
    expect(core.getTabStackConfigs('W')[0]).not.toHaveProperty('color');
  });
});

describe('context menus', () => {
  const keys: Record<string, string> = {
    close_tab: 'Ctrl+Shift+W',
    close_other_tabs: 'Alt+W',
    close_all_tabs: 'Ctrl+Shift+Q',
  };
  const texts = (items: TabMenuItem[]) =>
    items.map((i) =>
      i.type === 'separator'
        ? '-'
        : i.type === 'custom'
          ? 'colors'
          : `${i.label}${i.keybinding ? ` ${i.keybinding}` : ''}`,
    );

  it('a tab’s menu lists the close actions with their keys, rename and the colour row', () => {
    const { core } = rowOf(['a*', 'b']);
    expect(texts(core.buildContextMenu('b', (a) => keys[a] ?? ''))).toEqual([
      'Close Tab Ctrl+Shift+W',
      'Close Other Tabs Alt+W',
      'Close All Tabs Ctrl+Shift+Q',
      '-',
      'Rename tab',
      '-',
      'colors',
    ]);
  });

  it('"Close Other Tabs" only with more tabs, "Reset Tab Name" only with a user title', () => {
    const { core } = rowOf(['a*']);
    core.startRename('a');
    core.commitRename('mine');
    expect(texts(core.buildContextMenu('a', () => ''))).toEqual([
      'Close Tab',
      'Close All Tabs',
      '-',
      'Rename tab',
      'Reset Tab Name',
      '-',
      'colors',
    ]);
  });

  it('menu items act on their tab: close others from an inactive tab leaves nothing selected; the colour row paints', () => {
    const { core } = rowOf(['a*', 'b', 'c']);
    const items = core.buildContextMenu('b', () => '');
    const colors = items.at(-1) as Extract<TabMenuItem, { type: 'custom' }>;
    colors.data.select('red');
    (items[1] as { action: () => void }).action();
    expect(shapeOf(core)).toEqual(['b']);
    expect(core.currentTabId).toBeUndefined();
    expect(core.getTabConfigs('W')).toEqual([{ tabId: 'b', isActive: false, color: 'red' }]);
  });

  it('a stack’s menu; unknown ids fail', () => {
    const { core } = rowOf(['a', ['S', 'b', 'c']]);
    const items = core.buildStackContextMenu('S');
    expect(texts(items)).toEqual(['Close stack', 'Unstack', '-', 'Rename stack', '-', 'colors']);
    (items[1] as { action: () => void }).action();
    expect(shapeOf(core)).toEqual(['a', 'b', 'c']);
    expect(() => core.buildContextMenu('zz', () => '')).toThrow('No tab found for TabList');
    expect(() => core.buildStackContextMenu('S')).toThrow('No stack found for TabList');
  });
});

it('operations on the row fail without an active workspace', () => {
  const { core } = rowOf(['a']);
  core.removeWorkspaceRuntime('W');
  expect(() => core.removeAllTabs()).toThrow('No active workspace found for tab list.');
  expect(() => core.placeLast('a')).toThrow('No active workspace found for tab list.');
});
