import { describe, expect, it } from 'vitest';
import { DragDropService } from './drag-drop';
import type { DraggedItem, DropTarget } from './drag-model';
import { DragPreviewService } from './drag-preview';
import { DropHandler } from './drop-handler';
import { dropSide, landingOn } from './drop-zones';
import { trackDrag } from './track-drag';

// A window to listen on, mouse events without a browser, and a document whose body records the preview.
const mouse = (type: string, clientX: number, clientY: number, button = 0) =>
  Object.assign(new Event(type), { clientX, clientY, button }) as unknown as MouseEvent;
function fixture() {
  const win = new EventTarget();
  const body: { children: Record<string, unknown>[] } = { children: [] };
  const doc = {
    body: { appendChild: (el: Record<string, unknown>) => body.children.push(el) },
    createElement: () => {
      const el: Record<string, unknown> = { style: {}, className: '' };
      el['remove'] = () => body.children.splice(body.children.indexOf(el), 1);
      return el;
    },
  } as unknown as Document;
  const preview = new DragPreviewService(doc);
  const target = { getBoundingClientRect: () => ({ width: 10, height: 40 }) };
  const press = { clientX: 100, clientY: 100, button: 0, currentTarget: target } as unknown as MouseEvent;
  const fire = (type: string, x: number, y: number, button = 0) =>
    win.dispatchEvent(mouse(type, x, y, button) as unknown as Event);
  return { win, body, preview, press, fire };
}

describe('tracking a press', () => {
  it.each([
    ['a 3 px move is a click', [[103, 97]], false],
    ['4 px on one axis is a drag', [[101, 104]], true],
  ] as const)('%s', (_, moves, dragged) => {
    const f = fixture();
    const log: string[] = [];
    trackDrag(
      f.press,
      f.preview,
      {
        onDragStart: () => log.push('start'),
        onMove: () => (log.push('move'), false),
        onRelease: (_e, d) => log.push(`release ${d}`),
      },
      f.win as unknown as Window,
    );
    for (const [x, y] of moves) f.fire('mousemove', x, y);
    f.fire('mouseup', 0, 0);
    f.fire('mousemove', 300, 300);
    expect(log).toEqual(dragged ? ['start', 'move', `release true`] : ['release false']);
    expect(f.body.children).toEqual([]);
  });

  it('the preview is at least 24 × 18, centred on the pointer, and hidden while the element moves itself', () => {
    const f = fixture();
    let itself = false;
    trackDrag(f.press, f.preview, { onMove: () => itself }, f.win as unknown as Window);
    f.fire('mousemove', 120, 100);
    expect(f.body.children).toEqual([
      expect.objectContaining({
        className: 'drag-preview-rectangle',
        style: { width: '24px', height: '40px', transform: 'translate(108px, 80px)' },
      }),
    ]);
    itself = true;
    f.fire('mousemove', 130, 100);
    expect(f.body.children).toEqual([]);
  });

  it('Escape cancels, and the key goes no further', () => {
    const f = fixture();
    const log: string[] = [];
    trackDrag(
      f.press,
      f.preview,
      { onRelease: () => log.push('release'), onCancel: () => log.push('cancel') },
      f.win as unknown as Window,
    );
    f.fire('mousemove', 150, 100);
    const later: string[] = [];
    f.win.addEventListener('keydown', () => later.push('heard'), { capture: true });
    const key = Object.assign(new Event('keydown', { cancelable: true }), { key: 'Escape' });
    f.win.dispatchEvent(key);
    f.fire('mouseup', 150, 100);
    expect(log).toEqual(['cancel']);
    expect(later).toEqual([]);
    expect(key.defaultPrevented).toBe(true);
    expect(f.body.children).toEqual([]);
  });

  it('any other button cancels', () => {
    const f = fixture();
    const log: string[] = [];
    trackDrag(
      f.press,
      f.preview,
      { onRelease: () => log.push('release'), onCancel: () => log.push('cancel') },
      f.win as unknown as Window,
    );
    f.fire('mousemove', 150, 100);
    f.fire('mouseup', 150, 100, 2);
    expect(log).toEqual(['cancel']);
    expect(f.body.children).toEqual([]);
  });
});

describe('dragging and dropping', () => {
  const tab: DraggedItem = { kind: 'tab', tabId: 'a' };
  const slot: DropTarget = { kind: 'slot', id: 'b' };
  function service() {
    const f = fixture();
    const joined: string[] = [];
    const drops = new DropHandler({ tabs: recordingTabs((call) => joined.push(call)) });
    const drag = new DragDropService(f.preview, drops, (press, preview, callbacks) =>
      trackDrag(press, preview, callbacks, f.win as unknown as Window),
    );
    return { ...f, drag, joined, drops };
  }

  it('aims only while something is dragged, and a target equal to the current one is no change', () => {
    const s = service();
    expect(s.drag.aim(slot)).toBe(false);
    s.drag.start(s.press, tab);
    s.fire('mousemove', 120, 100);
    expect(s.drag.dragged).toEqual(tab);
    expect(s.drag.aim(slot)).toBe(true);
    expect(s.drag.aim({ kind: 'slot', id: 'b' })).toBe(false);
    expect(s.drag.aim(undefined)).toBe(true);
    expect(s.drag.aim(undefined)).toBe(false);
  });

  it('a release after a drag drops on the target, then reports; the follower settles', () => {
    const s = service();
    const log: string[] = [];
    const follower = { follow: () => (log.push('follow'), true), settle: () => log.push('settle') };
    s.drag.start(s.press, tab, (d) => log.push(`done ${d}`), follower);
    s.fire('mousemove', 120, 100);
    s.drag.aim(slot);
    s.fire('mouseup', 120, 100);
    expect(log).toEqual(['follow', 'settle', 'done true']);
    expect(s.joined).toEqual(['joinSlot a b']);
    expect([s.drag.dragged, s.drag.target]).toEqual([undefined, undefined]);
  });

  it.each([
    ['a click', [], 0, 'done false'],
    ['a right-button release', [[150, 100]], 2, undefined],
  ] as const)('%s drops nothing', (_, moves, button, done) => {
    const s = service();
    const log: string[] = [];
    s.drag.start(s.press, tab, (d) => log.push(`done ${d}`));
    for (const [x, y] of moves) s.fire('mousemove', x, y);
    s.drag.aim(slot);
    s.fire('mouseup', 150, 100, button);
    expect(s.joined).toEqual([]);
    expect(log).toEqual(done ? [done] : []);
    expect(s.drag.dragged).toBeUndefined();
  });

  it('a stack or a tab into a gap does nothing', () => {
    const s = service();
    s.drops.drop({ kind: 'stack', stackId: 'S' }, slot);
    s.drops.drop(tab, { kind: 'gap' });
    expect(s.joined).toEqual([]);
  });
});

// Every call to the tab row and the pane trees, as text.
function recordingTabs(log: (call: string) => void) {
  return {
    joinSlot: (t: string, s: string) => log(`joinSlot ${t} ${s}`),
    placeSlot: (d: string, t: string, side: string) => log(`placeSlot ${d} ${t} ${side}`),
    placeTabInStack: (t: string, s: string, m: string, side: string) => log(`placeTabInStack ${t} ${s} ${m} ${side}`),
    placeLast: (id: string) => log(`placeLast ${id}`),
    currentTabOfSlot: (id: string) => (id === 'S' ? 'T2' : id === 'missing' ? undefined : id),
    selectTab: (id: string) => log(`selectTab ${id}`),
  };
}

describe('what a drop does', () => {
  const pane = (terminalId: string): DraggedItem => ({ kind: 'pane', terminalId, title: terminalId });
  function handler(newTab: string | null = 'N') {
    const log: string[] = [];
    const grids = {
      swapPanes: (a: string, b: string) => void log.push(`swapPanes ${a} ${b}`),
      movePane: (t: string, place: object) => void log.push(`movePane ${t} ${JSON.stringify(place)}`),
      movePaneToNewTab: (t: string) => (log.push(`movePaneToNewTab ${t}`), newTab ?? undefined),
      moveTab: (t: string, place: object) => void log.push(`moveTab ${t} ${JSON.stringify(place)}`),
    };
    const drops = new DropHandler({
      tabs: recordingTabs((c) => log.push(c)),
      grids,
      placePanel: (l, t, side) => void log.push(`placePanel ${l} ${t} ${side}`),
    });
    return { drops, log };
  }

  it.each<[string, DraggedItem, DropTarget, string[]]>([
    ['pane onto a pane centre swaps', pane('a'), { kind: 'pane', terminalId: 'b', side: 'swap' }, ['swapPanes a b']],
    [
      'pane onto a pane side moves it there',
      pane('a'),
      { kind: 'pane', terminalId: 'b', side: 'top' },
      ['movePane a {"terminalId":"b","side":"top"}'],
    ],
    [
      'pane onto a stack lands right of its current tab, which is selected',
      pane('a'),
      { kind: 'slot', id: 'S' },
      ['movePane a {"tabId":"T2"}', 'selectTab T2'],
    ],
    ['pane onto a slot that is gone does nothing', pane('a'), { kind: 'slot', id: 'missing' }, []],
    [
      'pane into a gap without a place goes last',
      pane('a'),
      { kind: 'gap' },
      ['movePaneToNewTab a', 'placeLast N', 'selectTab N'],
    ],
    [
      'pane into a gap beside a slot',
      pane('a'),
      { kind: 'gap', place: { kind: 'slot', id: 'X', side: 'before' } },
      ['movePaneToNewTab a', 'placeSlot N X before', 'selectTab N'],
    ],
    [
      'pane into a gap inside a stack',
      pane('a'),
      { kind: 'gap', place: { kind: 'member', stackId: 'S', id: 'M', side: 'after' } },
      ['movePaneToNewTab a', 'placeTabInStack N S M after', 'selectTab N'],
    ],
    ['tab onto a slot joins it', { kind: 'tab', tabId: 'A' }, { kind: 'slot', id: 'B' }, ['joinSlot A B']],
    [
      'tab onto a pane side moves the tab beside it',
      { kind: 'tab', tabId: 'A' },
      { kind: 'pane', terminalId: 'b', side: 'left' },
      ['moveTab A {"terminalId":"b","side":"left"}'],
    ],
    ['tab never swaps', { kind: 'tab', tabId: 'A' }, { kind: 'pane', terminalId: 'b', side: 'swap' }, []],
    [
      'panel onto panel reorders the side menu',
      { kind: 'panel', label: 'Git' },
      { kind: 'panel', label: 'Workspace', side: 'before' },
      ['placePanel Git Workspace before'],
    ],
    [
      'panel onto a pane does nothing',
      { kind: 'panel', label: 'Git' },
      { kind: 'pane', terminalId: 'b', side: 'left' },
      [],
    ],
  ])('%s', (_, dragged, target, calls) => {
    const h = handler();
    h.drops.drop(dragged, target);
    expect(h.log).toEqual(calls);
  });

  it('a pane that makes no new tab places nothing', () => {
    const h = handler(null);
    h.drops.drop(pane('a'), { kind: 'gap' });
    expect(h.log).toEqual(['movePaneToNewTab a']);
  });
});

describe('landing on a pane', () => {
  const tabOf = (id: string) => ({ a: 'T1', b: 'T1', c: 'T2' })[id];
  it.each<[string, DraggedItem, string, ReturnType<typeof landingOn>]>([
    ['a pane on a pane of its tab may swap', { kind: 'pane', terminalId: 'a', title: '' }, 'b', { canSwap: true }],
    [
      "a pane on another tab's pane only lands beside",
      { kind: 'pane', terminalId: 'a', title: '' },
      'c',
      { canSwap: false },
    ],
    ['a pane on itself lands nowhere', { kind: 'pane', terminalId: 'a', title: '' }, 'a', undefined],
    ['a tab on its own pane lands nowhere', { kind: 'tab', tabId: 'T1' }, 'b', undefined],
    ["a tab on another tab's pane never swaps", { kind: 'tab', tabId: 'T1' }, 'c', { canSwap: false }],
    ['a stack lands on no pane', { kind: 'stack', stackId: 'S' }, 'c', undefined],
    ['a panel lands on no pane', { kind: 'panel', label: 'Git' }, 'c', undefined],
  ])('%s', (_, dragged, on, landing) => {
    expect(landingOn(dragged, on, tabOf)).toEqual(landing);
  });

  const box = { left: 100, top: 0, width: 200, height: 100 };
  it.each([
    ['the centre swaps', 200, 50, true, 'swap'],
    ['the centre without swapping goes to the nearer edge (a tie: left or right)', 200, 50, false, 'right'],
    ['exactly at a quarter is outside the swap zone', 150, 50, true, 'left'],
    ['just inside the quarter swaps', 151, 50, true, 'swap'],
    ['at three quarters of the height is outside', 200, 75, true, 'bottom'],
    ['on the diagonal near the top left corner', 110, 5, true, 'left'],
    ['near the top edge', 200, 10, true, 'top'],
    ['near the right edge', 290, 40, true, 'right'],
  ] as const)('%s', (_, x, y, canSwap, side) => {
    expect(dropSide(box, x, y, canSwap)).toBe(side);
  });

  it('a box without size counts its middle', () => {
    expect(dropSide({ left: 0, top: 0, width: 0, height: 0 }, 5, 5, true)).toBe('swap');
  });
});
