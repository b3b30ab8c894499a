import { firstValueFrom } from 'rxjs';
import { describe, expect, it } from 'vitest';
import type { DialogConfig } from '../../ground/dialog';
import type { WorkspaceRecord } from '../model/workspace';
import { TerminalBusyState } from '../terminal-busy-state';
import { WindowLayout } from '../window-layout';
import { WorkspaceHost } from '../workspace-host';
import { WorkspacePanelService } from './workspace-panel.service';

function record(id: string, name: string, terminalId: string, position: number): WorkspaceRecord {
  return {
    id,
    name,
    color: 'green',
    position,
    isOpen: false,
    isActive: false,
    tabs: [{ tabId: `T-${id}`, isActive: true }],
    stacks: [],
    grids: [{ tabId: `T-${id}`, pane: { terminalId } }],
  };
}

// A real workspace host over real tab rows and pane trees; the database records its calls and the
// dialogs answer what the test says.
async function panel(answer: boolean | undefined) {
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
  const calls: string[] = [];
  const asked: DialogConfig[] = [];
  const opened: DialogConfig<WorkspaceRecord>[] = [];
  const host = new WorkspaceHost({
    repository: {
      upsertWorkspace: async (w) => void calls.push(`upsert ${w.id}`),
      saveOpenState: async () => undefined,
      clearRestoreData: async (id) => void calls.push(`clear ${id}`),
      deleteWorkspace: async (id) => void calls.push(`delete ${id}`),
      reorderWorkspaces: async (ids) => void calls.push(`order ${ids.join(',')}`),
    },
    layout,
    window: { label: 'main', claimWorkspace: async () => true, releaseWorkspace: async () => undefined },
    restoreEnabled: () => true,
    notify: () => undefined,
    report: () => undefined,
  });
  host.load([record('WS-A', 'Alpha', 'a1', 0), record('WS-B', 'Build', 'b1', 1), record('WS-C', 'Cee', 'c1', 2)]);
  await host.activateWorkspace(host.getWorkspaceById('WS-B')!);
  const confirm = async (config: DialogConfig) => (asked.push(config), answer);
  const busy = new TerminalBusyState({
    confirm,
    workspaceOf: (id) => layout.grids.findWorkspaceIdentifierByTerminalId(id),
  });
  const service = new WorkspacePanelService({ host, busy, confirm, openEditor: (c) => void opened.push(c) });
  return { host, busy, service, calls, asked, opened };
}

const ids = (p: Awaited<ReturnType<typeof panel>>) => p.host.records.map((w) => w.id);

describe('the workspace panel', () => {
  it.each([
    ['"No" keeps it', false, ['WS-DEFAULT', 'WS-A', 'WS-B', 'WS-C']],
    ['"Yes" deletes it', true, ['WS-DEFAULT', 'WS-A', 'WS-C']],
  ])('deleting a workspace with a busy terminal asks first; %s', async (_, answer, left) => {
    const p = await panel(answer);
    p.busy.busyChanged('b1', true);
    await p.service.deleteWorkspace('WS-B');
    expect(p.asked.map((c) => (c.data as { message: string }).message)).toEqual([
      '1 terminal is still busy. Do you really want to delete this workspace?',
    ]);
    expect(ids(p)).toEqual(left);
  });

  it('closing asks only when that workspace has a busy terminal', async () => {
    const p = await panel(false);
    p.busy.busyChanged('a1', true);
    await p.service.closeWorkspace('WS-B');
    expect(p.asked).toEqual([]);
    expect(p.host.getWorkspaceById('WS-B')?.isOpen).toBe(false);
  });

  it('the default workspace is never dragged nor a target', async () => {
    const p = await panel(true);
    p.service.reorderWorkspaces('WS-DEFAULT', 'WS-C');
    p.service.reorderWorkspaces('WS-C', 'WS-DEFAULT');
    expect(ids(p)).toEqual(['WS-DEFAULT', 'WS-A', 'WS-B', 'WS-C']);
    p.service.reorderWorkspaces('WS-C', 'WS-A');
    await p.service.persistWorkspaceOrder();
    expect(p.calls).toContain('order WS-C,WS-A,WS-B');
  });

  it('the selection starts on the active workspace and moves in the registered columns', async () => {
    const p = await panel(true);
    const selected = async () =>
      (await firstValueFrom(p.service.entries$)).filter((e) => e.isSelected).map((e) => e.id);
    expect(await selected()).toEqual(['WS-B']);
    const columns = () => 2;
    p.service.registerColumnCount(columns);
    p.service.selectNext('right');
    expect(await selected()).toEqual(['WS-C']);
    p.service.selectNext('down');
    expect(await selected()).toEqual(['WS-A']);
    p.service.unregisterColumnCount(columns);
    p.service.selectNext('down');
    expect(await selected()).toEqual(['WS-B']);
  });

  it.each([
    ['"Cancel" clears nothing', undefined, []],
    ['"Delete" clears the saved session', true, ['clear WS-DEFAULT']],
  ])('clearing restore data: %s', async (_, answer, calls) => {
    const p = await panel(answer);
    await p.service.clearRestoreData();
    expect(p.asked.map((c) => c.title)).toEqual(['Delete restore data']);
    expect(p.calls.filter((c) => c.startsWith('clear'))).toEqual(calls);
  });

  it('the edit dialog gets a copy of the record; the create dialog a draft', async () => {
    const p = await panel(true);
    p.service.openEditWorkspaceDialog('WS-A');
    p.service.openCreateWorkspaceDialog();
    p.service.openEditWorkspaceDialog('WS-gone');
    expect(p.opened.map((c) => [c.title, c.width, c.data?.id, c.data?.name])).toEqual([
      ['Edit Alpha', '420px', 'WS-A', 'Alpha'],
      ['Create workspace', '420px', '', ''],
    ]);
    p.opened[0]!.data!.name = 'changed';
    expect(p.host.getWorkspaceById('WS-A')?.name).toBe('Alpha');
  });
});
