// The workbench menu's items: the first nine shell profiles with the keys of `open_shell_1` to
// `open_shell_9`, a separator when there are profiles, and "New Window".
import type { ContextMenuItem } from '../../ground/context-menu.js';

export interface WorkbenchMenuDeps {
  profiles: readonly { name: string }[];
  keyOf(action: string): string;
  hasDefinition(action: string): boolean;
  dispatch(action: string): void;
  fail(error: Error): void;
}

export function workbenchMenuItems(deps: WorkbenchMenuDeps): ContextMenuItem[] {
  const items: ContextMenuItem[] = deps.profiles.slice(0, 9).map((p, i) => ({
    label: p.name,
    keybinding: deps.keyOf(`open_shell_${i + 1}`),
    action: () => deps.dispatch(`open_shell_${i + 1}`),
  }));
  if (items.length > 0) items.push({ type: 'separator' });
  items.push({
    label: 'New Window',
    keybinding: deps.keyOf('new_window'),
    action: () => {
      if (!deps.hasDefinition('new_window')) deps.fail(new Error('Action definition new_window not found.'));
      else deps.dispatch('new_window');
    },
  });
  return items;
}
