import { describe, expect, it } from 'vitest';
import type { ActionContext, ActionHandler } from '../actions/action-handlers';
import type { ActionTargetSource } from '../actions/terminal-action-handlers';
import { GridListCore } from './grid-list-core';
import type { PaneJson } from './model/pane-json';
import { registerPaneActions } from './pane-action-handlers';

const V = (l: PaneJson, r: PaneJson): PaneJson => ({
  splitDirection: 'vertical',
  ratio: 0.5,
  leftChild: l,
  rightChild: r,
});

function panes(withRemote: boolean) {
  const grids = new GridListCore({
    publish: () => undefined,
    ensureSession: () => undefined,
    destroy: () => undefined,
    takeOverWhenOpened: () => undefined,
    defer: (fn) => fn(),
    log: () => undefined,
    programTitle: () => undefined,
  });
  grids.activateWorkspace('W');
  grids.restoreGridsForWorkspace(
    [
      { tabId: 'A', pane: V({ terminalId: 't1' }, { terminalId: 'p1', host: 'peer' }) },
      { tabId: 'B', pane: V({ terminalId: 't3' }, { terminalId: 't4' }) },
    ],
    'W',
  );
  grids.selectGrid('A');
  grids.applyPaneFocus('t1');
  const handlers = new Map<string, ActionHandler>();
  const remote: string[] = [];
  const targets: ActionTargetSource = {
    windowTerminals: () => grids.terminalIdsForWorkspace('W'),
    workspaceTerminals: () => grids.terminalIdsInActiveWorkspace(),
    focusedTerminal: () => grids.getFocusedTerminalId(),
    inActiveTab: (id) => grids.isPaneInActiveTab(id),
    session: () => undefined,
    title: (id) => id,
  };
  registerPaneActions({
    handlers: { handle: (name, h) => void handlers.set(name, h) },
    targets,
    grids,
    ...(withRemote
      ? { splitRemote: (id: string, host: string, d: string, s: string) => void remote.push(`${id}@${host} ${d} ${s}`) }
      : {}),
  });
  const fire = (name: string, context: Partial<ActionContext> = {}) =>
    handlers.get(name)!({ args: [], terminalId: undefined, trigger: undefined, ...context });
  return { grids, fire, remote };
}

describe('pane actions', () => {
  it.each([
    ['split_up on the focused pane', 'split_up', {}, true, 3],
    ['a named terminal of another tab is no target', 'split_right', { terminalId: 't3' }, false, 2],
    ['close_terminal takes a pane of another tab', 'close_terminal', { terminalId: 't3' }, true, 2],
  ] as const)('%s', (_, action, context, performed, paneCountOfA) => {
    const { grids, fire } = panes(false);
    expect(fire(action, context)).toBe(performed);
    expect(grids.findTerminalIdsByTabId('A')).toHaveLength(paneCountOfA);
  });

  it("a split of a paired machine's pane goes to the remote starter when it exists", () => {
    const withStarter = panes(true);
    expect(withStarter.fire('split_down', { terminalId: 'p1' })).toBe(true);
    expect(withStarter.remote).toEqual(['p1@peer horizontal r']);
    expect(withStarter.grids.findTerminalIdsByTabId('A')).toHaveLength(2);

    const without = panes(false);
    without.fire('split_down', { terminalId: 'p1' });
    expect(without.grids.findTerminalIdsByTabId('A')).toHaveLength(3);
  });

  it('maximize and minimize toggle the focused pane; with no target nothing is performed', () => {
    const { grids, fire } = panes(false);
    fire('maximize_pane');
    expect(grids.isMaximized('t1')).toBe(true);
    fire('minimize_pane');
    expect(grids.isMaximized('t1')).toBe(false);
    grids.removeWorkspaceRuntime('W');
    expect(fire('select_next_pane')).toBe(false);
  });
});
