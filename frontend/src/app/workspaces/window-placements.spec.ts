import { describe, expect, it } from 'vitest';
import { Subject } from 'rxjs';
import { WindowLayout } from './window-layout';
import { WindowPlacements } from './window-placements';
import type { WorkspaceRecord } from './model/workspace';

const record = (id: string, name: string, color?: 'red'): WorkspaceRecord =>
  ({
    id,
    name,
    ...(color ? { color } : {}),
    isOpen: true,
    isActive: false,
    tabs: [],
    stacks: [],
  }) as unknown as WorkspaceRecord;

describe('WindowPlacements', () => {
  it('names the workspace and tab of a pane, with the machine of a paired pane', () => {
    const layout = new WindowLayout(
      {
        ensureSession: () => undefined,
        destroy: () => undefined,
        takeOverWhenOpened: () => undefined,
        defer: (fn) => fn(),
        log: () => undefined,
        programTitle: () => undefined,
      },
      () => undefined,
    );
    layout.restoreTabs(
      'W2',
      [{ tabId: 'A', isActive: true }, { tabId: 'B', isActive: false, userTitle: 'logs', color: 'red' } as never],
      [],
    );
    layout.restoreGridsForWorkspace(
      [
        { tabId: 'A', pane: { terminalId: 't1' } },
        { tabId: 'B', pane: { terminalId: 't2', host: 'M1' } },
      ],
      'W2',
    );
    layout.activateWorkspace('W2');
    const placements = new WindowPlacements({
      grids: layout.grids,
      tabs: layout.tabs,
      records: () => [record('W1', 'One'), record('W2', 'Two', 'red')],
      machineLabel: (h) => `pc-${h}`,
      changes$: new Subject(),
    });
    expect(placements.placementOf('t2')).toEqual({
      workspaceId: 'W2',
      workspaceName: 'Two',
      workspaceColor: 'var(--color-red)',
      workspacePosition: 1,
      tabTitle: 'logs',
      tabColor: 'var(--color-red)',
      tabIndex: 1,
      machine: 'pc-M1',
    });
    expect(placements.placementOf('t1')).toMatchObject({ tabIndex: 0, tabColor: null });
    expect(placements.placementOf('t1')).not.toHaveProperty('machine');
    expect(placements.placementOf('elsewhere')).toBeNull();
  });
});
