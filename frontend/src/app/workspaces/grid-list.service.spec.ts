import '@angular/compiler';
import { describe, expect, it } from 'vitest';
import { Injector } from '@angular/core';
import { BehaviorSubject, type Observable } from 'rxjs';
import { SESSION_REGISTRY } from '../terminals/session-scopes';
import { SessionRegistry } from '../terminals/session-registry';
import type { SessionHost } from '../terminals/session-host';
import { GridListService, type GridView, type PaneView } from './grid-list.service';
import type { PaneJson } from './model/pane-json';
import { TabListService } from './tab-list.service';
import { WindowLayout } from './window-layout';
import { WINDOW_LAYOUT } from './window-layout.token';

const V = (l: PaneJson, r: PaneJson): PaneJson => ({
  splitDirection: 'vertical',
  ratio: 0.5,
  leftChild: l,
  rightChild: r,
});

// A window with two tabs (A split into t1 | t2, B with t3) over a real layout whose effects run
// deferred focus at once.
function window() {
  const registry = new SessionRegistry();
  const layout: WindowLayout = new WindowLayout(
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
    'W',
    [
      { tabId: 'A', isActive: true },
      { tabId: 'B', isActive: false },
    ],
    [],
  );
  layout.restoreGridsForWorkspace(
    [
      { tabId: 'A', pane: V({ terminalId: 't1', workingDir: '/a' }, { terminalId: 't2', workingDir: '/b' }) },
      { tabId: 'B', pane: { terminalId: 't3' } },
    ],
    'W',
  );
  layout.activateWorkspace('W');
  layout.selectTab('A');
  const injector = Injector.create({
    providers: [
      { provide: WINDOW_LAYOUT, useValue: layout },
      { provide: SESSION_REGISTRY, useValue: registry },
      GridListService,
      TabListService,
    ],
  });
  return { layout, registry, grids: injector.get(GridListService), tabs: injector.get(TabListService), injector };
}

function record<T>(source: Observable<T>): T[] {
  const seen: T[] = [];
  source.subscribe((v) => seen.push(v));
  return seen;
}

const shape = (view: PaneView): unknown =>
  view.kind === 'leaf' ? view.leaf.terminalId : [view.direction, shape(view.first), shape(view.second)];
const shapes = (grids: readonly GridView[]) => grids.map((g) => [g.tabId, shape(g.root)]);

describe('GridListService observables', () => {
  it('grids$ pictures the trees after each change of their shape and not on focus-free changes', () => {
    const w = window();
    const seen = record(w.grids.grids$);
    expect(shapes(seen[0]!)).toEqual([
      ['A', ['vertical', 't1', 't2']],
      ['B', 't3'],
    ]);

    w.grids.togglePaneMaximize('t1'); // the keyboard is already there: only the maximized pane changes
    w.grids.minimizePane();
    expect(seen).toHaveLength(1);

    const id = w.grids.split('t2', 'horizontal', 'r');
    expect(shapes(seen.at(-1)!)[0]).toEqual(['A', ['vertical', 't1', ['horizontal', 't2', id]]]);
    // the earlier picture stays as it was
    expect(shapes(seen[0]!)[0]).toEqual(['A', ['vertical', 't1', 't2']]);
    const split = (seen.at(-1)![0]!.root as Extract<PaneView, { kind: 'branch' }>).second as Extract<
      PaneView,
      { kind: 'branch' }
    >;
    expect([split.first, split.second].map((v) => v.kind === 'leaf' && v.leaf.isFocused)).toEqual([false, true]);
  });

  it('grids$ follows the active workspace even when no tree changed', () => {
    const w = window();
    w.layout.activateWorkspace('X');
    w.layout.restoreGridsForWorkspace([{ tabId: 'C', pane: { terminalId: 't9' } }], 'X');
    const seen = record(w.grids.grids$);
    w.layout.activateWorkspace('W');
    expect(seen.map(shapes)).toEqual([
      [['C', 't9']],
      [
        ['A', ['vertical', 't1', 't2']],
        ['B', 't3'],
      ],
    ]);
  });

  it('the active tab, maximized pane, split state and folder of a tab emit only when they change', () => {
    const w = window();
    const tab = record(w.grids.activeTabId$);
    const max = record(w.grids.maximizedTerminalId$);
    const split = record(w.grids.activeGridIsSplit$);
    const dir = record(w.grids.directoryOfTab$('A'));

    w.grids.focusTerminal('t2');
    w.grids.togglePaneMaximize('t2');
    w.grids.togglePaneMaximize('t2');
    w.layout.send({ type: 'SelectTab', tabId: 'B' });
    w.layout.send({ type: 'SelectTab', tabId: 'B' });
    w.layout.grids.folderReported('t3', '/c');
    w.layout.send({ type: 'SelectTab', tabId: 'A' });
    w.layout.grids.folderReported('t2', '/b2');

    expect(tab).toEqual(['A', 'B', 'A']);
    expect(max).toEqual([undefined, 't2', undefined]);
    expect(split).toEqual([true, false, true]);
    // the focused pane's folder once focus moved to t2, then its new folder
    expect(dir).toEqual(['/a', '/b', '/b2']);
  });

  it("a terminal's program title follows its session, and is gone with it", () => {
    const w = window();
    const seen = record(w.grids.programTitle$('t1'));
    const state = new BehaviorSubject({ title: '' });
    const host = {
      model: { state$: state },
      facts$: new BehaviorSubject({ type: 'outputReceived' }),
      runtime$: new BehaviorSubject({ status: 'running' }),
    };
    w.registry.register('t1', {} as never, host as unknown as SessionHost);
    state.next({ title: 'vim' });
    state.next({ title: 'vim' });
    w.registry.register('t2', {} as never, host as unknown as SessionHost);
    w.registry.unregister('t1');
    expect(seen).toEqual([undefined, 'vim', undefined]);
  });

  it('the keyboard moving into a pinned panel restores a maximized pane', () => {
    const w = window();
    const max = record(w.grids.maximizedTerminalId$);
    w.grids.togglePaneMaximize('t1');
    w.grids.setSidePanels({ pinnedPanelOpen: true, keyboardInPinnedPanel: false });
    expect(max.at(-1)).toBe('t1');
    w.grids.setSidePanels({ pinnedPanelOpen: true, keyboardInPinnedPanel: true });
    expect(max).toEqual([undefined, 't1', undefined]);
  });

  it('stops following the core when the injector goes', () => {
    const w = window();
    const seen = record(w.grids.activeTabId$);
    w.injector.destroy();
    w.layout.send({ type: 'SelectTab', tabId: 'B' });
    expect(seen).toEqual(['A']);
  });
});

describe('TabListService', () => {
  it('slots$ emits the shown row when it changes, not for a row that is not shown or a write of the same row', () => {
    const w = window();
    const seen = record(w.tabs.slots$);
    w.tabs.selectTab('B');
    w.tabs.selectTab('B');
    w.layout.removeWorkspaceRuntime('elsewhere');
    // the new tab's pane retitles it, and retitles it again with the same title when it takes the keyboard
    w.tabs.createTab('N', 'new');
    expect(
      seen.map((row) => row.map((s) => [s.id, 'isActive' in s && s.isActive, 'systemTitle' in s && s.systemTitle])),
    ).toEqual([
      [
        ['A', true, '/a'],
        ['B', false, 'Shell'],
      ],
      [
        ['A', false, '/a'],
        ['B', true, 'Shell'],
      ],
      [
        ['A', false, '/a'],
        ['B', false, 'Shell'],
        ['N', true, 'new'],
      ],
      [
        ['A', false, '/a'],
        ['B', false, 'Shell'],
        ['N', true, 'Shell'],
      ],
    ]);
  });
});
