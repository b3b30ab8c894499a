import { describe, expect, it } from 'vitest';
import type { ActionHandler } from '../actions/action-handlers';
import { registerTabActions } from './tab-action-handlers';
import { TabRowCore, type TabRowMessage } from './tab-row-core';

function row(ids: string[], active?: string, profiles: string[] = ['bash', 'zsh']) {
  const messages: TabRowMessage[] = [];
  const tabs = new TabRowCore((m) => messages.push(m));
  tabs.activateWorkspace('W');
  tabs.restoreTabs(
    ids.map((tabId) => ({ tabId, isActive: tabId === active })),
    [],
  );
  messages.length = 0;
  const handlers = new Map<string, ActionHandler>();
  registerTabActions({
    handlers: { handle: (n, h) => void handlers.set(n, h) },
    tabs,
    profileAt: (n) => profiles[n - 1],
  });
  const fire = (name: string, ...args: string[]) =>
    handlers.get(name)!({ args, terminalId: undefined, trigger: undefined });
  return { tabs, messages, fire, handlers };
}

describe('tab actions', () => {
  it('registers every tab action of the catalog', () => {
    const names = [...row([]).handlers.keys()];
    for (const n of [
      'new_tab',
      'close_tab',
      'select_next_tab',
      'select_previous_tab',
      'close_other_tabs',
      'close_all_tabs',
      'open_shell_1',
      'open_shell_9',
      'select_tab_1',
      'select_tab_9',
    ])
      expect(names).toContain(n);
  });

  it.each([
    ['new_tab takes its argument', ['new_tab', 'fish'], { shellName: 'fish' }],
    ['new_tab without one takes the first profile', ['new_tab'], { shellName: 'bash' }],
    ['open_shell_2 takes the second', ['open_shell_2'], { shellName: 'zsh' }],
  ])('%s', (_, [name, ...args], pane) => {
    const { fire, messages } = row(['a'], 'a');
    expect(fire(name!, ...args)).toBe(true);
    expect(messages[0]).toMatchObject({ type: 'TabAdded', isActive: true, pane });
  });

  it.each([
    ['select_tab_3 with two slots', ['a', 'b'], 'a', 'select_tab_3'],
    ['open_shell_3 without a third profile', ['a'], 'a', 'open_shell_3'],
    ['close_tab without an active tab', ['a'], undefined, 'close_tab'],
    ['close_other_tabs with one tab', ['a'], 'a', 'close_other_tabs'],
    ['close_all_tabs on an empty row', [], undefined, 'close_all_tabs'],
    ['select_next_tab with one tab', ['a'], 'a', 'select_next_tab'],
  ])('%s answers false and does nothing', (_, ids, active, name) => {
    const { fire, messages } = row(ids, active);
    expect(fire(name)).toBe(false);
    expect(messages).toEqual([]);
  });

  it('close_other_tabs keeps the active tab; select_tab_2 and close_tab act on the row', () => {
    const { fire, tabs, messages } = row(['a', 'b', 'c'], 'b');
    expect(fire('select_tab_3')).toBe(true);
    expect(tabs.currentTabId).toBe('c');
    expect(fire('close_tab')).toBe(true);
    expect(tabs.currentTabId).toBe('b');
    expect(fire('close_other_tabs')).toBe(true);
    expect(tabs.getTabs('W').map((t) => t.id)).toEqual(['b']);
    expect(messages.filter((m) => m.type === 'TabRemoved').map((m) => (m as { tabId: string }).tabId)).toEqual([
      'c',
      'a',
    ]);
  });
});
