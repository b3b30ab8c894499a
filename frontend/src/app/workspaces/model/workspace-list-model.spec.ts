import { describe, expect, it } from 'vitest';
import { DEFAULT_WORKSPACE_ID } from './ids';
import {
  createDefaultWorkspace,
  createWorkspaceDraft,
  settleStack,
  Stack,
  Tab,
  toWorkspaceEntry,
  WorkspaceRecord,
} from './workspace';
import { workspaceBadge } from './workspace-badge';
import {
  activateWorkspace,
  closeWorkspace,
  createInitialWorkspaceState,
  deleteWorkspace,
  reorderWorkspaces,
  upsertWorkspace,
} from './workspace-list-model';

const DEF = createDefaultWorkspace(DEFAULT_WORKSPACE_ID, 'TB0');

function ws(id: string, over: Partial<WorkspaceRecord> = {}): WorkspaceRecord {
  return { id, name: id.toLowerCase(), isOpen: false, isActive: false, tabs: [], stacks: [], grids: [], ...over };
}

// id, then flags: A active, O open, and the position
const flags = (list: WorkspaceRecord[]) =>
  list.map((w) => `${w.id}${w.isActive ? 'A' : ''}${w.isOpen ? 'O' : ''}${w.position ?? ''}`).join(' ');

describe('default workspace and draft', () => {
  it('are one tab with the empty pane', () => {
    expect(DEF).toMatchObject({
      id: 'WS-DEFAULT',
      name: 'Default Workspace',
      color: 'grey',
      stacks: [],
      tabs: [{ tabId: 'TB0' }],
      grids: [{ tabId: 'TB0', pane: {} }],
    });
    expect(DEF.position).toBeUndefined();
    expect(createWorkspaceDraft('TB1')).toMatchObject({
      id: '',
      name: '',
      isActive: true,
      isOpen: false,
      grids: [{ tabId: 'TB1', pane: {} }],
    });
    expect(createWorkspaceDraft('TB1').color).toBeUndefined();
  });
});

describe('createInitialWorkspaceState', () => {
  it.each([
    ['puts the given default first and activates it', [ws('WS1', { isOpen: true })], 'WS-DEFAULTA WS1'],
    [
      'keeps the stored default and the stored active one',
      [ws('WS1'), ws('WS-DEFAULT', { name: 'kept' }), ws('WS2', { isActive: true, isOpen: true })],
      'WS-DEFAULT WS1 WS2A',
    ],
    [
      'keeps only the first of two stored as active',
      [ws('WS1', { isActive: true }), ws('WS2', { isActive: true })],
      'WS-DEFAULT WS1A WS2',
    ],
  ])('%s', (_what, stored, want) => {
    const list = createInitialWorkspaceState(stored, DEF);
    expect(flags(list)).toBe(want);
  });

  it('prefers the stored default record', () => {
    const list = createInitialWorkspaceState([ws('WS-DEFAULT', { name: 'kept' })], DEF);
    expect(list[0]!.name).toBe('kept');
  });
});

describe('activateWorkspace', () => {
  const list = [{ ...DEF, isActive: true, isOpen: true }, ws('WS1'), ws('WS2', { isOpen: true })];

  it.each([
    ['WS1', true, 'WS-DEFAULTO WS1AO WS2O'],
    ['WS2', false, 'WS-DEFAULTO WS1 WS2AO'],
  ])('of %s restores its runtime: %s', (id, restore, want) => {
    const r = activateWorkspace(list, id);
    expect(r.shouldRestoreRuntime).toBe(restore);
    expect(flags(r.workspaceList)).toBe(want);
    expect(r.workspaceToActivate).toBe(r.workspaceList.find((w) => w.id === id));
    expect(flags(list)).toBe('WS-DEFAULTAO WS1 WS2O');
  });

  it('of an unknown id changes nothing', () => {
    const r = activateWorkspace(list, 'WSx');
    expect(r.shouldRestoreRuntime).toBe(false);
    expect(r.workspaceToActivate).toBeUndefined();
    expect(r.workspaceList).toEqual(list);
  });
});

describe('upsertWorkspace', () => {
  const list = [
    { ...DEF, isOpen: true },
    ws('WS1', { position: 0, isActive: true, isOpen: true }),
    ws('WS2', { position: 1 }),
  ];

  it('replaces by id, keeping the old flags', () => {
    const r = upsertWorkspace(list, ws('WS2', { name: 'renamed', position: 1, isActive: true }));
    expect(r.wasExisting).toBe(true);
    expect(r.workspaceList[2]).toMatchObject({ name: 'renamed', isActive: false, isOpen: false });
    expect(flags(r.workspaceList)).toBe('WS-DEFAULTO WS1AO0 WS21');
  });

  it('replaces a draft of id "" by its name', () => {
    const r = upsertWorkspace(list, ws('', { name: 'ws2', color: 'cyan' }));
    expect(r.wasExisting).toBe(true);
    expect(r.workspaceList).toHaveLength(3);
    expect(r.workspaceList[2]).toMatchObject({ color: 'cyan', isActive: false });
  });

  it('appends a new one as the only active workspace, placed after the named ones', () => {
    const r = upsertWorkspace(list, ws('WS3'));
    expect(r.wasExisting).toBe(false);
    expect(flags(r.workspaceList)).toBe('WS-DEFAULTO WS1O0 WS21 WS3A2');
    expect(upsertWorkspace(list, ws('WS3', { position: 7 })).workspaceEntry.position).toBe(7);
  });
});

describe('reorderWorkspaces', () => {
  const list = [DEF, ws('WS1', { position: 0 }), ws('WS2', { position: 1 }), ws('WS3', { position: 2 })];

  it.each([
    ['WS3', 'WS1', 'WS-DEFAULT WS30 WS11 WS22'],
    ['WS1', 'WS3', 'WS-DEFAULT WS20 WS31 WS12'],
    ['WS-DEFAULT', 'WS2', 'WS-DEFAULT WS10 WS21 WS32'],
    ['WS2', 'WS-DEFAULT', 'WS-DEFAULT WS10 WS21 WS32'],
    ['WS2', 'WS2', 'WS-DEFAULT WS10 WS21 WS32'],
    ['WSx', 'WS2', 'WS-DEFAULT WS10 WS21 WS32'],
  ])('%s onto %s', (dragged, target, want) => {
    expect(flags(reorderWorkspaces(list, dragged, target))).toBe(want);
  });
});

describe('closeWorkspace', () => {
  it.each([
    [
      'the active one, another open',
      [ws('WS1', { isOpen: true }), ws('WS2', { isOpen: true, isActive: true })],
      'WS2',
      'WS-DEFAULT WS1O WS2',
      'WS1',
    ],
    [
      'the active one, nothing else open',
      [ws('WS1'), ws('WS2', { isOpen: true, isActive: true })],
      'WS2',
      'WS-DEFAULT WS1 WS2',
      DEFAULT_WORKSPACE_ID,
    ],
    [
      'an inactive open one',
      [ws('WS1', { isOpen: true }), ws('WS2', { isOpen: true, isActive: true })],
      'WS1',
      'WS-DEFAULT WS1 WS2AO',
      undefined,
    ],
  ])('%s', (_what, named, id, want, activate) => {
    const r = closeWorkspace([DEF, ...named], id);
    expect(flags(r.workspaceList)).toBe(want);
    expect(r.closedWorkspace?.id).toBe(id);
    expect(r.workspaceToActivateId).toBe(activate);
  });

  it.each([['WS-DEFAULT'], ['WS1'], ['WSx']])('leaves %s alone (default, not open, unknown)', (id) => {
    const list = [{ ...DEF, isOpen: true, isActive: true }, ws('WS1')];
    const r = closeWorkspace(list, id);
    expect(r.closedWorkspace).toBeUndefined();
    expect(r.workspaceList).toEqual(list);
  });
});

describe('deleteWorkspace', () => {
  it('drops the entry and, when it was active, activates the default', () => {
    const list = [DEF, ws('WS1', { isActive: true, isOpen: true }), ws('WS2')];
    const r = deleteWorkspace(list, 'WS1');
    expect(flags(r.workspaceList)).toBe('WS-DEFAULT WS2');
    expect(r.deletedWorkspace.id).toBe('WS1');
    expect(r.workspaceToActivateId).toBe(DEFAULT_WORKSPACE_ID);
    expect(deleteWorkspace(list, 'WS2').workspaceToActivateId).toBeUndefined();
  });

  it.each([
    ['WSx', 'Workspace id not found'],
    ['WS-DEFAULT', 'cannot be deleted'],
  ])('fails for %s', (id, message) => {
    expect(() => deleteWorkspace([DEF, ws('WS1')], id)).toThrow(message);
  });
});

describe('settleStack', () => {
  const tab = (id: string, isActive = false): Tab => ({ id, systemTitle: 'Shell', isActive });
  const stack = (tabs: Tab[], currentTabId: string): Stack => ({ id: 'TS1', currentTabId, isExpanded: false, tabs });

  it.each([
    ['the active member', [tab('a'), tab('b', true), tab('c')], 'c', 'b'],
    ['the previous current member', [tab('a'), tab('b'), tab('c')], 'c', 'c'],
    ['the first member when the current one left', [tab('a'), tab('b')], 'gone', 'a'],
  ])('points at %s', (_what, tabs, current, want) => {
    expect(settleStack(stack(tabs, current))).toMatchObject({ currentTabId: want });
  });

  it('turns into its last tab, or into nothing', () => {
    expect(settleStack(stack([tab('a')], 'a'))).toEqual(tab('a'));
    expect(settleStack(stack([], 'a'))).toBeUndefined();
  });
});

describe('workspaceBadge', () => {
  const entry = (over: Partial<WorkspaceRecord>, dirty = false) =>
    toWorkspaceEntry(ws('WS1', { name: 'Work', ...over }), dirty);

  it.each([
    [
      'failed save with restore on',
      entry({ autoSaveFailed: true, isActive: true }),
      true,
      { icon: 'mdiAlert', isError: true, tooltip: 'Work \u00b7 auto-save failed' },
    ],
    [
      'failed save with restore off, dirty',
      entry({ autoSaveFailed: true }, true),
      false,
      { icon: 'mdiViewDashboardEdit', isError: false },
    ],
    ['dirty with restore on, active', entry({ isActive: true }, true), true, { icon: 'mdiCheck', isError: false }],
    ['nothing to say', entry({}), true, undefined],
  ])('marker: %s', (_what, e, restore, marker) => {
    expect(workspaceBadge(e, restore).marker).toEqual(marker);
  });

  it('takes the first letter and the colour, with fallbacks', () => {
    expect(workspaceBadge(entry({ color: 'blue' }), true)).toMatchObject({ letter: 'W', color: 'var(--color-blue)' });
    expect(workspaceBadge(entry({ name: '' }), true)).toMatchObject({ letter: '?', color: 'var(--color-green)' });
  });
});
