import { describe, expect, it } from 'vitest';
import { TerminalPaneRouter, type PaneRouterMessage, type RoutedTerminal } from './terminal-pane-router';

function router(panelKeeps = false) {
  const calls: string[] = [];
  const terminal = (id: string): [string, RoutedTerminal] => [id, {
    focus: () => calls.push(`focus ${id}`), blur: () => calls.push(`blur ${id}`),
    setVisible: (v) => calls.push(`${v ? 'show' : 'hide'} ${id}`),
  }];
  const r = new TerminalPaneRouter({ terminals: () => [terminal('a'), terminal('b'), terminal('c')], panelKeepsKeyboard: () => panelKeeps });
  return { r, calls };
}

describe('terminal pane router', () => {
  it.each([
    ['focus blurs the others first', { type: 'FocusTerminal', terminalId: 'b' }, false, ['blur a', 'blur c', 'focus b']],
    ['a side panel keeping the keyboard stops focus', { type: 'FocusTerminal', terminalId: 'b' }, true, []],
    ['blur names one terminal', { type: 'BlurTerminal', terminalId: 'c' }, false, ['blur c']],
    ['visibility by the list', { type: 'VisibleTerminalsChanged', terminalIds: ['a', 'c'] }, false, ['show a', 'hide b', 'show c']],
    ['all visible without a list', { type: 'VisibleTerminalsChanged' }, false, ['show a', 'show b', 'show c']],
  ] as [string, PaneRouterMessage, boolean, string[]][])('%s', (_, message, panelKeeps, expected) => {
    const { r, calls } = router(panelKeeps);
    r.deliver(message);
    expect(calls).toEqual(expected);
  });
});
