import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WindowLayout } from './window-layout';
import type { PaneJson } from './model/pane-json';
import type { WorkspaceRecord } from './model/workspace';
import { WorkspaceHost, layoutSignature } from './workspace-host';
import type { StoredWorkspace } from './workspace-repository';
import { ShellsFoundAtStart } from './shells-found-at-start';
import { startWorkspaces } from './workspace-start';
import type { SessionInfo } from '../ports/hosts.port';

// The window's real tab rows and pane trees; sessions and bus messages go nowhere.
const newLayout = () =>
  new WindowLayout(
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

// What reached the database, in order.
class Repository {
  readonly calls: string[] = [];
  readonly saved: StoredWorkspace[] = [];
  fail = false;
  async upsertWorkspace(w: StoredWorkspace) {
    this.calls.push(`upsert ${w.id}`);
    if (this.fail) throw new Error('disk full');
    this.saved.push(structuredClone(w));
  }
  async saveOpenState(open: readonly string[], active?: string) {
    this.calls.push(`open ${open.join(',')} active ${active}`);
  }
  async clearRestoreData(id: string) {
    this.calls.push(`clear ${id}`);
  }
  async deleteWorkspace(id: string) {
    this.calls.push(`delete ${id}`);
  }
  async reorderWorkspaces(ids: readonly string[]) {
    this.calls.push(`order ${ids.join(',')}`);
  }
  async deleteTerminalSession(workspaceId: string, terminalId: string) {
    this.calls.push(`forget ${workspaceId} ${terminalId}`);
  }
}

const V = (l: PaneJson, r: PaneJson): PaneJson => ({
  splitDirection: 'vertical',
  ratio: 0.4,
  leftChild: l,
  rightChild: r,
});

function stored(
  id: string,
  name: string,
  grids: Record<string, PaneJson>,
  extra: Partial<WorkspaceRecord> = {},
): WorkspaceRecord {
  const tabIds = Object.keys(grids);
  return {
    id,
    name,
    color: 'blue',
    position: 0,
    isOpen: false,
    isActive: false,
    tabs: tabIds.map((tabId, i) => ({ tabId, isActive: i === 0 })),
    stacks: [],
    grids: tabIds.map((tabId) => ({ tabId, pane: grids[tabId]! })),
    ...extra,
  };
}

function host(options: { restore?: boolean; label?: string; claim?: (id: string) => Promise<boolean> } = {}) {
  const layout = newLayout();
  const repo = new Repository();
  const reports: { error: unknown; source?: string; context?: unknown }[] = [];
  const notices: unknown[] = [];
  const released: string[] = [];
  const h = new WorkspaceHost({
    repository: repo,
    layout,
    window: {
      label: options.label ?? 'main',
      claimWorkspace: options.claim ?? (async () => true),
      releaseWorkspace: async (id) => void released.push(id),
    },
    restoreEnabled: () => options.restore ?? true,
    notify: (n) => notices.push(n),
    report: (error, o) => reports.push({ error, source: o.source, context: o.context }),
  });
  return { h, layout, repo, reports, notices, released };
}

async function withTwoWorkspaces(options: Parameters<typeof host>[0] = {}) {
  const w = host(options);
  w.h.load([
    stored('WS-A', 'A', {
      A1: V({ terminalId: 'a1', shellName: 'zsh', workingDir: '/src' }, { terminalId: 'a2', host: 'peer' }),
      A2: { terminalId: 'a3' },
    }),
    stored('WS-B', 'B', { B1: { terminalId: 'b1' } }, { position: 1 }),
  ]);
  await w.h.activateWorkspace(w.h.getWorkspaceById('WS-A')!);
  w.repo.calls.length = 0;
  return w;
}

describe('switching, creating, closing and deleting', () => {
  it('switching from A to B saves A before B is shown, and stores the open state', async () => {
    const w = await withTwoWorkspaces();
    await w.h.restoreWorkspaceById('WS-B');
    expect(w.repo.calls).toEqual(['upsert WS-A', 'open WS-A,WS-B active WS-B']);
    expect(w.layout.grids.activeWorkspaceId).toBe('WS-B');
    expect(w.layout.grids.active?.activeTabId).toBe('B1');
  });

  it('a refused claim changes nothing; a failing claim is reported and counts as refused', async () => {
    const refused = host({ claim: async () => false });
    refused.h.load([stored('WS-A', 'A', { A1: {} })]);
    await refused.h.activateWorkspace(refused.h.getWorkspaceById('WS-A')!);
    expect(refused.h.getWorkspaceById('WS-A')!.isOpen).toBe(false);
    expect(refused.repo.calls).toEqual([]);

    const broken = host({
      claim: async () => {
        throw new Error('no window');
      },
    });
    broken.h.load([stored('WS-A', 'A', { A1: {} })]);
    await broken.h.activateWorkspace(broken.h.getWorkspaceById('WS-A')!);
    expect(broken.h.getWorkspaceById('WS-A')!.isOpen).toBe(false);
    expect(broken.reports).toEqual([
      {
        error: new Error('no window'),
        source: 'WorkspaceHost',
        context: { operation: 'claimWorkspace', workspaceId: 'WS-A' },
      },
    ]);
  });

  it('creating from the active workspace copies its two split tabs with new ids and no terminals', async () => {
    const w = await withTwoWorkspaces();
    const draft = { ...w.h.createWorkspaceDraft(), name: 'copy' };
    const id = await w.h.save(draft);
    const copy = w.repo.saved.at(-1)!;
    expect(copy.id).toBe(id);
    expect(id).not.toMatch(/^WS-[AB]$/);
    expect(copy.position).toBe(2);
    expect(copy.tabs.map((t) => t.tabId)).not.toContain('A1');
    expect(copy.grids.map((g) => g.tabId)).toEqual(copy.tabs.map((t) => t.tabId));
    expect(copy.grids.map((g) => g.pane)).toEqual([V({ shellName: 'zsh', workingDir: '/src' }, {}), {}]);
    expect(copy.color).toBeDefined();
    // the copy is active and starts its own terminals
    expect(w.h.getActiveWorkspace()!.id).toBe(id);
    const terminals = w.layout.terminalIdsForWorkspace(id);
    expect(terminals).toHaveLength(3);
    expect(terminals).not.toContain('a1');
  });

  it('deleting the active workspace activates the default one and releases the claim', async () => {
    const w = await withTwoWorkspaces();
    await w.h.deleteWorkspace('WS-A');
    expect(w.repo.calls[0]).toBe('delete WS-A');
    expect(w.released).toEqual(['WS-A']);
    expect(w.h.getActiveWorkspace()!.id).toBe('WS-DEFAULT');
    expect(w.layout.terminalIdsForWorkspace('WS-A')).toEqual([]);
    await expect(w.h.deleteWorkspace('WS-X')).rejects.toThrow('Workspace id not found');
  });

  it('closing a workspace that is not open touches nothing; closing the open one releases it', async () => {
    const w = await withTwoWorkspaces();
    await w.h.closeWorkspace('WS-B');
    expect([w.repo.calls, w.released]).toEqual([[], []]);
    await w.h.closeWorkspace('WS-A');
    expect(w.released).toEqual(['WS-A']);
    expect(w.h.getActiveWorkspace()!.id).toBe('WS-DEFAULT');
    expect(w.repo.calls.at(-1)).toBe('open WS-DEFAULT active WS-DEFAULT');
  });

  it('clearing the restore data runs the repository call and tells the user', async () => {
    const w = host();
    await w.h.clearRestoreData();
    expect(w.repo.calls).toEqual(['clear WS-DEFAULT']);
    expect(w.notices).toEqual([
      {
        source: 'Workspace',
        header: 'Restore data deleted',
        body: 'The saved session was removed. The next launch starts fresh.',
      },
    ]);
  });
});

describe('loading at start', () => {
  it.each([
    ['the main window with restore on keeps the stored default and the active one', 'main', true, 'Mine', 'WS-B'],
    [
      'another window drops the stored default and starts on its own',
      'second',
      true,
      'Default Workspace',
      'WS-DEFAULT',
    ],
    ['the main window with restore off does the same', 'main', false, 'Default Workspace', 'WS-DEFAULT'],
  ])('%s', (_, label, restore, defaultName, active) => {
    const w = host({ label, restore });
    w.h.load([
      stored('WS-DEFAULT', 'Mine', { D1: {} }, { isActive: false }),
      stored('WS-B', 'B', { B1: {} }, { isOpen: true, isActive: true }),
    ]);
    expect(w.h.records.map((r) => r.id)).toEqual(['WS-DEFAULT', 'WS-B']);
    expect([w.h.records[0]!.name, w.h.getActiveWorkspace()!.id]).toEqual([defaultName, active]);
    expect(w.h.records.some((r) => r.isOpen)).toBe(false);
  });
});

describe('the start once the database is open', () => {
  it('looks up the running shells before the active workspace builds its panes, and stores the open state', async () => {
    const w = host();
    const order: string[] = [];
    let release!: () => void;
    const shells = new ShellsFoundAtStart(
      () =>
        new Promise<SessionInfo[]>((r) => {
          order.push('find');
          release = () => r([{ terminalId: 'b1' } as SessionInfo]);
        }),
    );
    const started = startWorkspaces({
      shells,
      repository: Object.assign(w.repo, {
        getAllWorkspaces: async () => (
          order.push('read'),
          [stored('WS-B', 'B', { B1: { terminalId: 'b1' } }, { isOpen: true, isActive: true })]
        ),
      }),
      host: w.h,
      isMain: true,
    });
    await Promise.resolve();
    expect(w.layout.terminalIdsForWorkspace('WS-B')).toEqual([]);
    release();
    await started;
    expect(order).toEqual(['find', 'read']);
    expect(w.layout.terminalIdsForWorkspace('WS-B')).toEqual(['b1']);
    expect(shells.claim('b1')?.terminalId).toBe('b1');
    expect(w.repo.calls).toEqual(['open WS-B active WS-B']);
  });

  it('without the saved workspaces (the database did not open) the terminal area starts empty and new tabs work', async () => {
    const w = host();
    const reports: unknown[] = [];
    await startWorkspaces({
      shells: new ShellsFoundAtStart(async () => []),
      repository: Object.assign(w.repo, {
        getAllWorkspaces: async (): Promise<WorkspaceRecord[]> => {
          throw new Error('database is not open');
        },
      }),
      host: w.h,
      isMain: true,
      report: (error, o) => reports.push([error, o]),
    });
    expect(reports).toEqual([
      [new Error('database is not open'), { source: 'WorkspaceHost', context: { operation: 'getAllWorkspaces' } }],
    ]);
    expect(w.h.getActiveWorkspace()!.id).toBe('WS-DEFAULT');
    expect(w.layout.tabs.getTabs('WS-DEFAULT')).toEqual([]);
    expect(w.layout.terminalIdsForWorkspace('WS-DEFAULT')).toEqual([]);
    w.layout.tabs.createTab('T-NEW', 'Shell');
    expect(w.layout.tabs.getTabs('WS-DEFAULT').map((t) => t.id)).toEqual(['T-NEW']);
    expect(w.layout.terminalIdsForWorkspace('WS-DEFAULT')).toHaveLength(1);
  });
});

describe('dirty state', () => {
  it('a layout change makes an open named workspace dirty; terminal ids and focus do not', async () => {
    const w = await withTwoWorkspaces({ restore: false });
    const dirty = () => w.h.entries.find((e) => e.id === 'WS-A')!.isDirty;
    expect(dirty()).toBe(false);
    w.layout.grids.applyPaneFocus('a1');
    w.h.layoutChanged();
    expect(dirty()).toBe(false);
    w.layout.grids.split('a1', 'horizontal', 'r');
    w.h.layoutChanged();
    expect(dirty()).toBe(true);
    await w.h.saveWorkspace('WS-A');
    expect(dirty()).toBe(false);
  });

  it('the signature keeps only the layout members', () => {
    const a = {
      tabs: [{ tabId: 't', isActive: true }],
      stacks: [],
      grids: [{ tabId: 't', pane: { terminalId: 'x', workingDir: '/a' } }],
    };
    const b = {
      tabs: [{ tabId: 't', isActive: false }],
      stacks: [],
      grids: [{ tabId: 't', pane: { terminalId: 'y', workingDir: '/a' } }],
    };
    expect(layoutSignature(a)).toBe(layoutSignature(b));
    expect(layoutSignature(a)).not.toBe(layoutSignature({ ...b, grids: [{ tabId: 't', pane: { workingDir: '/b' } }] }));
  });
});

describe('automatic save', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const flush = async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };

  it.each([
    ['one line saves once 2.5 s later', true, 2_499, 0, 1],
    ['restore off saves nothing', false, 5_000, 0, 0],
  ])('%s', async (_, restore, before, countBefore, countAfter) => {
    const w = await withTwoWorkspaces({ restore });
    w.h.outputReceived('a1');
    await vi.advanceTimersByTimeAsync(before);
    expect(w.repo.calls.filter((c) => c.startsWith('upsert'))).toHaveLength(countBefore);
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(w.repo.calls.filter((c) => c.startsWith('upsert'))).toHaveLength(countAfter);
  });

  it('a minute of output saves at 30 s and 60 s; output of another workspace saves nothing', async () => {
    const w = await withTwoWorkspaces();
    const saves: number[] = [];
    const upsert = w.repo.upsertWorkspace.bind(w.repo);
    w.repo.upsertWorkspace = async (s) => {
      saves.push(Date.now());
      await upsert(s);
    };
    const start = Date.now();
    for (let t = 0; t < 60_000; t += 500) {
      w.h.outputReceived('a2');
      w.h.outputReceived('b1');
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(saves.map((s) => s - start)).toEqual([30_000, 60_000]);
  });

  it('a failing save marks the workspace and is reported; the next success clears the mark', async () => {
    const w = await withTwoWorkspaces();
    w.repo.fail = true;
    await w.h.autoPersistWorkspace('WS-A');
    expect(w.h.entries.find((e) => e.id === 'WS-A')!.autoSaveFailed).toBe(true);
    expect(w.reports).toEqual([
      { error: new Error('disk full'), source: 'WorkspaceAutosave', context: { workspaceId: 'WS-A' } },
    ]);
    w.repo.fail = false;
    await w.h.autoPersistWorkspace('WS-A');
    expect(w.h.entries.find((e) => e.id === 'WS-A')!.autoSaveFailed).toBe(false);
  });

  it('saving a workspace that is not open keeps its stored layout', async () => {
    const w = await withTwoWorkspaces();
    await w.h.autoPersistWorkspace('WS-B');
    expect(w.repo.saved.at(-1)!.grids).toEqual([{ tabId: 'B1', pane: { terminalId: 'b1' } }]);
  });

  it('the default workspace is saved only by the window that carries the session', async () => {
    for (const [label, saves] of [
      ['main', 1],
      ['second', 0],
    ] as const) {
      const w = host({ label });
      await w.h.autoPersistWorkspace('WS-DEFAULT');
      await w.h.autoPersistWorkspace('WS-NONE');
      expect(w.repo.calls.filter((c) => c.startsWith('upsert'))).toHaveLength(saves);
    }
  });
});
