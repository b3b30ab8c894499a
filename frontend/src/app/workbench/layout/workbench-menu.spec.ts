import { describe, expect, it } from 'vitest';
import type { ContextMenuItem, PlainItem } from '../../ground/context-menu';
import { workbenchMenuItems } from './workbench-menu';

function menu(profileCount: number, withDefinition = true) {
  const dispatched: string[] = [];
  const failures: string[] = [];
  const items = workbenchMenuItems({
    profiles: Array.from({ length: profileCount }, (_, i) => ({ name: `p${i + 1}` })),
    keyOf: (a) => (a === 'new_window' ? 'Ctrl+Shift+N' : `key-${a}`),
    hasDefinition: () => withDefinition,
    dispatch: (a) => dispatched.push(a),
    fail: (e) => failures.push(e.message),
  });
  const choose = (label: string) => {
    const item = items.find((i) => (i as PlainItem).label === label) as PlainItem;
    item.action?.(item as ContextMenuItem);
  };
  return { items, dispatched, failures, choose };
}

describe('the workbench menu', () => {
  it('lists at most nine profiles with the open_shell keys, a separator, then New Window', () => {
    const m = menu(11);
    expect(m.items.map((i) => (i as PlainItem).label ?? i.type)).toEqual([
      'p1',
      'p2',
      'p3',
      'p4',
      'p5',
      'p6',
      'p7',
      'p8',
      'p9',
      'separator',
      'New Window',
    ]);
    expect((m.items[8] as PlainItem).keybinding).toBe('key-open_shell_9');
    m.choose('p9');
    m.choose('New Window');
    expect(m.dispatched).toEqual(['open_shell_9', 'new_window']);
  });

  it('has no separator without profiles and fails "New Window" without its definition', () => {
    const m = menu(0, false);
    expect(m.items.map((i) => (i as PlainItem).label ?? i.type)).toEqual(['New Window']);
    m.choose('New Window');
    expect(m.dispatched).toEqual([]);
    expect(m.failures).toEqual(['Action definition new_window not found.']);
  });
});
