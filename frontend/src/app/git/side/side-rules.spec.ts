import { signal } from '@angular/core';
import { describe, expect, it } from 'vitest';
import { emptyStatus, type Commit, type GitStatus, type Head } from '../git-model';
import { GitViewState, layoutFor, type DiffSource } from './git-view-state';
import type { TileGroup } from './repository-tiles';
import {
  GitArrowKeys,
  clampPanelWidth,
  draggedWidth,
  tabTitles,
  tileTarget,
  tilesByWorkspace,
  type ArrowPress,
  type FileWalker,
} from './side-rules';

function viewState() {
  const repo = {
    key: signal<string | null>('m\0/r'),
    head: signal<Head>({ sha: 'c1', branch: 'main' }),
    status: signal<GitStatus>({ ...emptyStatus(), unstaged: [{ path: 'a', status: 'M', isDirectory: false }] }),
    commits: signal<Commit[]>(
      ['c1', 'c2'].map((sha) => ({ sha, parents: [], author: '', email: '', timestamp: 0, subject: '' })),
    ),
  };
  return new GitViewState(repo, null);
}

describe('layout by the view width', () => {
  it.each([
    [559, 'compact', false, false],
    [560, 'narrow', false, true],
    [759, 'narrow', false, true],
    [760, 'full', true, true],
  ] as const)('%i px is %s; refs shown %s, after toggling %s', (width, layout, shown, toggled) => {
    const view = viewState();
    view.setLayout(layoutFor(width));
    expect(view.layout()).toBe(layout);
    // full starts with the refs wanted; toggling there hides them, elsewhere it opens the drawer
    expect(view.refsVisible()).toBe(shown);
    view.toggleRefs();
    expect(view.refsVisible()).toBe(layout === 'full' ? false : toggled);
  });

  it('closes the drawer when the layout changes', () => {
    const view = viewState();
    view.setLayout('narrow');
    view.toggleRefs();
    view.setLayout('full');
    view.setLayout('narrow');
    expect(view.refsVisible()).toBe(false);
  });
});

describe('splitter widths', () => {
  it.each([
    ['inside the bounds', 300, 1200, 400, 300],
    ['below the panel minimum', 90, 1200, 400, 160],
    ['taking the centre', 700, 1200, 400, 560],
    ['rounded', 250.6, 1200, 400, 251],
    ['a body too small for both minimums', 300, 500, 200, 160],
  ])('%s', (_name, width, body, others, expected) => {
    expect(clampPanelWidth(width, body, others)).toBe(expected);
  });

  it('widens the refs panel to the right and the others to the left', () => {
    expect(draggedWidth('refs', 200, 30)).toBe(230);
    expect(draggedWidth('detail', 200, 30)).toBe(170);
    expect(draggedWidth('repositories', 200, -30)).toBe(230);
  });
});

const unstaged: DiffSource = { kind: 'unstaged', file: { path: 'a', status: 'M', isDirectory: false } };

function press(key: string, extra: Partial<ArrowPress> = {}): ArrowPress {
  return { key, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, target: null, ...extra };
}

function arrows(files: number) {
  const view = viewState();
  const steps: number[] = [];
  const walker: FileWalker = {
    hasFiles: () => files > 0,
    stepFile: (d) => {
      steps.push(d);
      view.openDiff(unstaged);
    },
  };
  const keys = new GitArrowKeys(view);
  keys.walkFilesWith(walker);
  return { view, keys, steps };
}

describe('git arrow keys', () => {
  it.each([
    ['Ctrl', { ctrlKey: true }],
    ['Alt', { altKey: true }],
    ['Shift', { shiftKey: true }],
    ['Meta', { metaKey: true }],
    ['an input', { target: { closest: (s: string) => (s.includes('input') ? {} : null) } as unknown as EventTarget }],
    ['an editable element', { target: { isContentEditable: true, closest: () => null } as unknown as EventTarget }],
  ])('leaves presses with %s', (_name, extra) => {
    const { keys } = arrows(2);
    expect(keys.takes(press('ArrowDown', extra))).toBe(false);
  });

  it('takes Right only without a diff and with files, Left only with a diff', () => {
    const plain = { closest: () => null } as unknown as EventTarget;
    const { view, keys } = arrows(2);
    expect(keys.takes(press('ArrowUp', { target: plain }))).toBe(true);
    expect(keys.takes(press('ArrowRight'))).toBe(true);
    expect(keys.takes(press('ArrowLeft'))).toBe(false);
    view.openDiff(unstaged);
    expect(keys.takes(press('ArrowRight'))).toBe(false);
    expect(keys.takes(press('ArrowLeft'))).toBe(true);
    expect(arrows(0).keys.takes(press('ArrowRight'))).toBe(false);
    expect(keys.takes(press('Enter'))).toBe(false);
  });

  it('steps the selection without a diff and the files with one', () => {
    const { view, keys, steps } = arrows(2);
    view.select({ kind: 'commit', sha: 'c1' });
    keys.press(press('ArrowDown'));
    expect(view.selection()).toEqual({ kind: 'commit', sha: 'c2' });
    expect(steps).toEqual([]);
    keys.press(press('ArrowRight'));
    expect(view.diff()).toEqual(unstaged);
    keys.press(press('ArrowDown'));
    keys.press(press('ArrowUp'));
    expect(steps).toEqual([1, 1, -1]);
    expect(view.selection()).toEqual({ kind: 'commit', sha: 'c2' });
    keys.press(press('ArrowLeft'));
    expect(view.diff()).toBeNull();
  });
});

function group(
  id: string,
  ws: { id: string; position: number } | null,
  terminalIds: string[],
  tabs: { tabIndex: number; title: string }[] = [],
): TileGroup {
  return {
    terminalId: terminalIds[0],
    machine: 'local',
    root: `/r/${id}`,
    branch: 'main',
    sha: 'abc',
    counts: { added: 0, modified: 0, deleted: 0 },
    placement: ws && {
      workspaceId: ws.id,
      workspaceName: ws.id,
      workspaceColor: '#123',
      workspacePosition: ws.position,
      tabTitle: '',
      tabColor: null,
      tabIndex: 0,
    },
    terminalIds,
    tabs: tabs.map((t) => ({ ...t, color: null, terminalIds })),
  };
}

describe('repository tiles in the panel', () => {
  it('groups by workspace in workspace order, unplaced last', () => {
    const groups = [
      group('a', { id: 'w2', position: 1 }, ['t1']),
      group('b', null, ['t2']),
      group('c', { id: 'w1', position: 0 }, ['t3']),
      group('d', { id: 'w2', position: 1 }, ['t4']),
    ];
    expect(tilesByWorkspace(groups).map((w) => [w.id, w.tiles.map((t) => t.root)])).toEqual([
      ['w1', ['/r/c']],
      ['w2', ['/r/a', '/r/d']],
      [null, ['/r/b']],
    ]);
  });

  it('numbers untitled and repeated tab titles', () => {
    expect(
      tabTitles([
        { title: 'build', tabIndex: 0 },
        { title: '', tabIndex: 1 },
        { title: 'build', tabIndex: 3 },
        { title: 'logs', tabIndex: 4 },
      ]),
    ).toEqual(['build (1)', 'Tab 2', 'build (4)', 'logs']);
  });

  it('shows the bound terminal when the tile holds it, else its first', () => {
    const g = group('a', null, ['t1', 't2']);
    expect(tileTarget(g, 't2')).toBe('t2');
    expect(tileTarget(g, 't9')).toBe('t1');
    expect(tileTarget(g, null)).toBe('t1');
  });
});
