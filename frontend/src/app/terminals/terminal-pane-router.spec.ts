import { describe, expect, it } from 'vitest';
import { TerminalPaneRouter, type PaneRouterMessage, type RoutedTerminal } from './terminal-pane-router';

function router(panelKeeps = false) {
  const calls: string[] = [];
  const terminal = (id: string): [string, RoutedTerminal] => [
    id,
    {
      focus: () => calls.push(`focus ${id}`),
      blur: () => calls.push(`blur ${id}`),
      setVisible: (v) => calls.push(`${v ? 'show' : 'hide'} ${id}`),
      isFocused: id === 'b',
      search: async (q) => void calls.push(`search ${id} ${q.query}`),
      reveal: (q) => void calls.push(`reveal ${id} ${q.lineNumber}`),
    },
  ];
  const r = new TerminalPaneRouter({
    terminals: () => [terminal('a'), terminal('b'), terminal('c')],
    panelKeepsKeyboard: () => panelKeeps,
    actionsOf: (id) => ({
      performAction: (action) => {
        calls.push(`${action} ${id}`);
        return id !== 'c';
      },
    }),
  });
  return { r, calls };
}

describe('terminal pane router', () => {
  it.each([
    [
      'focus blurs the others first',
      { type: 'FocusTerminal', terminalId: 'b' },
      false,
      ['blur a', 'blur c', 'focus b'],
    ],
    ['a side panel keeping the keyboard stops focus', { type: 'FocusTerminal', terminalId: 'b' }, true, []],
    ['blur names one terminal', { type: 'BlurTerminal', terminalId: 'c' }, false, ['blur c']],
    [
      'visibility by the list',
      { type: 'VisibleTerminalsChanged', terminalIds: ['a', 'c'] },
      false,
      ['show a', 'hide b', 'show c'],
    ],
    ['all visible without a list', { type: 'VisibleTerminalsChanged' }, false, ['show a', 'show b', 'show c']],
    [
      'a search in the named terminal',
      { type: 'TerminalSearchRequested', payload: { terminalId: 'c', query: 'x' } },
      false,
      ['search c x'],
    ],
    [
      'a search without a terminal in all',
      { type: 'TerminalSearchRequested', payload: { query: '' } },
      false,
      ['search a ', 'search b ', 'search c '],
    ],
    [
      'a reveal in the named terminal',
      {
        type: 'TerminalSearchRevealRequested',
        payload: { terminalId: 'a', query: 'x', lineNumber: 7, matchStartIndex: 0, matchLength: 1 },
      },
      false,
      ['reveal a 7'],
    ],
  ] as [string, PaneRouterMessage, boolean, string[]][])('%s', (_, message, panelKeeps, expected) => {
    const { r, calls } = router(panelKeeps);
    r.deliver(message);
    expect(calls).toEqual(expected);
  });
});

it("hands the pop-up panels' actions to the named or else the focused terminal", () => {
  const { r, calls } = router();
  expect(r.performTerminalAction('trigger_autocomplete')).toBe(true);
  expect(r.performTerminalAction('cycle_tab', 'c')).toBe(false);
  expect(calls).toEqual(['trigger_autocomplete b', 'cycle_tab c']);
});
