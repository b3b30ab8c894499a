import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppBus, BusMessage } from '../../ground/app-bus';
import type { Statement } from '../../ports/database.port';
import { DISMISS_LISTENER_ID, SideMenuService, panelDropTarget, resizedPanelWidth } from '../../ground/side-menu';
import { DELETE_PANELS, INSERT_PANEL, PanelRow, SidePanelStore } from './side-menu-store';

function menu(labels = ['Git', 'Notification', 'Workspace']) {
  const bus = new AppBus();
  const messages: string[] = [];
  bus.all().subscribe((m: BusMessage) => {
    const label = (m.payload as { label?: string } | undefined)?.label;
    messages.push(label ? `${m.type} ${label}` : m.type);
  });
  const listeners = new Map<string, () => void>();
  const service = new SideMenuService({
    bus,
    keys: {
      registerListener: (id, _keys, handler) => listeners.set(id, handler as () => void),
      unregisterListener: (id) => listeners.delete(id),
    },
  });
  labels.forEach((label, n) => service.addMenuItem({ label, order: n * 10 }));
  return { bus, service, messages, listeners };
}

describe('the side menu', () => {
  it('floats an unpinned panel with the keyboard, binds Escape, and closes it on Escape', () => {
    const m = menu();
    m.service.open('Git');
    expect(m.service.floating()).toBe('Git');
    expect(m.service.focused()).toBe('Git');
    m.listeners.get(DISMISS_LISTENER_ID)?.();
    expect(m.service.isOpen('Git')).toBe(false);
    expect(m.listeners.has(DISMISS_LISTENER_ID)).toBe(false);
    expect(m.messages).toEqual([
      'SideMenuViewOpened Git',
      'SideMenuViewFocused Git',
      'SideMenuViewBlurred Git',
      'SideMenuViewClosed Git',
      'FocusActiveTerminal',
    ]);
  });

  it('opening a floating panel while another floats hides the other', () => {
    const m = menu();
    m.service.open('Git');
    m.service.open('Notification');
    expect(m.service.isOpen('Git')).toBe(false);
    expect(m.service.floating()).toBe('Notification');
    expect(m.messages).toContain('SideMenuViewClosed Git');
  });

  it('a pinned panel stays open when dismissed and only gives the keyboard back', () => {
    const m = menu();
    m.service.togglePin('Git');
    m.service.open('Git');
    m.service.open('Notification');
    // a floating panel beside a pinned one: the pinned one loses the keyboard, not its place
    expect(m.service.openPanels().map((i) => i.label)).toEqual(['Git', 'Notification']);
    expect(m.service.keyboardInPinnedPanel()).toBe(false);
    m.service.pointerDown(null);
    expect(m.service.openPanels().map((i) => i.label)).toEqual(['Git']);
    m.service.toggle('Git');
    expect(m.service.keyboardInPinnedPanel()).toBe(true);
    m.service.toggle('Git');
    expect(m.service.isOpen('Git')).toBe(true);
    expect(m.service.focused()).toBeNull();
    expect(m.messages.at(-1)).toBe('FocusActiveTerminal');
  });

  it.each([
    ['pinned', true, false],
    ['floating', false, true],
  ])('a %s expanded panel giving up the keyboard keeps its expansion: %s', (_kind, pin, keeps) => {
    const m = menu();
    if (pin) m.service.togglePin('Git');
    m.service.open('Git');
    m.service.toggleExpanding('Git');
    expect(m.service.isExpanded('Git')).toBe(true);
    m.service.open('Workspace');
    expect(m.service.isExpanding('Git')).toBe(keeps);
  });

  it('pinning moves the open floating panel beside the terminals and unpinning floats it again', () => {
    const m = menu();
    m.service.open('Git');
    m.service.togglePin('Git');
    expect(m.service.floating()).toBeNull();
    expect(m.service.pinnedPanelOpen()).toBe(true);
    m.service.togglePin('Git');
    expect(m.service.floating()).toBe('Git');
    expect(m.service.pinnedPanelOpen()).toBe(false);
  });

  it('places a panel before or after another in the order, and ignores an unknown target', () => {
    const m = menu();
    m.service.placePanel('Workspace', 'Git', 'before');
    expect(m.service.panelOrder()).toEqual(['Workspace', 'Git', 'Notification']);
    m.service.placePanel('Workspace', 'Notification', 'after');
    expect(m.service.panelOrder()).toEqual(['Git', 'Notification', 'Workspace']);
    m.service.placePanel('Git', 'Nope', 'after');
    expect(m.service.panelOrder()).toEqual(['Git', 'Notification', 'Workspace']);
  });

  it('keeps the keyboard in the focused panel while a keeper is held', () => {
    const m = menu();
    m.service.open('Git');
    const release = m.service.keepKeyboardInPanel();
    expect(m.service.keepsKeyboardInPanel()).toBe(true);
    release();
    release();
    expect(m.service.keepsKeyboardInPanel()).toBe(false);
  });
});

describe('dragging and resizing panels', () => {
  const standing = [
    { label: 'A', left: 100, width: 100 },
    { label: 'B', left: 200, width: 100 },
    { label: 'C', left: 300, width: 100 },
  ];

  it.each([
    ['within its own place (left half)', 230, 1, null],
    ['within its own place (right half)', 290, 1, null],
    ['far left of the first', 70, 1, null],
    ['just left of the first', 80, 1, { label: 'A', side: 'before' }],
    ['past the last centre', 390, 0, { label: 'C', side: 'after' }],
    ['between the second and the third', 280, 0, { label: 'C', side: 'before' }],
  ])('a drop %s', (_name, x, dragged, expected) => {
    expect(panelDropTarget(x, standing, dragged)).toEqual(expected);
  });

  it('a pinned panel keeps the terminals 80 columns wide, a floating one has no limit', () => {
    expect(resizedPanelWidth(360, 500, 200)).toBe(560);
    expect(resizedPanelWidth(360, 500, null)).toBe(860);
    expect(resizedPanelWidth(360, -50, 200)).toBe(310);
  });
});

describe('the side-menu panel store', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function store(rows: Partial<PanelRow>[]) {
    const m = menu(['Git', 'Notification']);
    const batches: Statement[][] = [];
    const s = new SidePanelStore({
      bus: m.bus,
      db: {
        select: async <T>() =>
          rows.map((r) => ({
            is_pinned: 0,
            is_expanded: 0,
            width_pixels: null,
            is_open: 0,
            position: null,
            ...r,
          })) as T[],
        batch: async (st) => {
          batches.push([...st]);
        },
      },
      menu: m.service,
    });
    return { ...m, store: s, batches };
  }

  it('restores pins, widths raised to 280, order, and reopens only pinned open panels', async () => {
    const t = store([
      { label: 'Git', is_pinned: 1, width_pixels: 100, is_open: 1, position: 1 },
      { label: 'Notification', is_open: 1, is_expanded: 1, position: 0 },
      { label: 'Remote', is_pinned: 1, is_open: 1 },
    ]);
    t.bus.publish({ type: 'DBInitialized' });
    await vi.advanceTimersByTimeAsync(0);
    expect(t.service.panelWidthInPixels('Git')).toBe(280);
    expect(t.service.isOpen('Git')).toBe(true);
    expect(t.service.focused()).toBeNull();
    expect(t.service.isOpen('Notification')).toBe(false);
    expect(t.service.isExpanding('Notification')).toBe(true);
    expect(t.service.panelOrder()).toEqual(['Notification', 'Git']);
    // a later item is reopened when it arrives
    t.service.addMenuItem({ label: 'Remote' });
    expect(t.service.isOpen('Remote')).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.batches).toEqual([]);
  });

  it('writes one batch 500 ms after the last change that replaces every row', async () => {
    const t = store([]);
    t.bus.publish({ type: 'DBInitialized' });
    await vi.advanceTimersByTimeAsync(0);
    t.service.togglePin('Notification');
    t.service.open('Notification');
    await vi.advanceTimersByTimeAsync(400);
    t.service.setPanelWidthInPixels('Notification', 500.4);
    t.service.open('Git');
    t.service.placePanel('Git', 'Notification', 'after');
    await vi.advanceTimersByTimeAsync(499);
    expect(t.batches).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.batches).toEqual([
      [
        { sql: DELETE_PANELS },
        { sql: INSERT_PANEL, params: ['Notification', 1, 0, 500, 1, 0] },
        // floating: stored by its place in the order, never as open
        { sql: INSERT_PANEL, params: ['Git', 0, 0, null, 0, 1] },
      ],
    ]);
  });

  it('saves nothing before the rows were read', async () => {
    const t = store([]);
    t.service.togglePin('Git');
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.batches).toEqual([]);
  });
});
