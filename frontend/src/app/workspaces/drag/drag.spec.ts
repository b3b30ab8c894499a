import { describe, expect, it } from 'vitest';
import { DragDropService } from './drag-drop';
import type { DraggedItem, DropTarget } from './drag-model';
import { DragPreviewService } from './drag-preview';
import { DropHandler } from './drop-handler';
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
  const fire = (type: string, x: number, y: number, button = 0) => win.dispatchEvent(mouse(type, x, y, button) as unknown as Event);
  return { win, body, preview, press, fire };
}

describe('tracking a press', () => {
  it.each([
    ['a 3 px move is a click', [[103, 97]], false],
    ['4 px on one axis is a drag', [[101, 104]], true],
  ] as const)('%s', (_, moves, dragged) => {
    const f = fixture();
    const log: string[] = [];
    trackDrag(f.press, f.preview, {
      onDragStart: () => log.push('start'),
      onMove: () => (log.push('move'), false),
      onRelease: (_e, d) => log.push(`release ${d}`),
    }, f.win as unknown as Window);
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
    expect(f.body.children).toEqual([expect.objectContaining({
      className: 'drag-preview-rectangle', style: { width: '24px', height: '40px', transform: 'translate(108px, 80px)' } })]);
    itself = true;
    f.fire('mousemove', 130, 100);
    expect(f.body.children).toEqual([]);
  });

  it('any other button cancels', () => {
    const f = fixture();
    const log: string[] = [];
    trackDrag(f.press, f.preview, { onRelease: () => log.push('release'), onCancel: () => log.push('cancel') }, f.win as unknown as Window);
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
    const drops = new DropHandler({ joinSlot: (t, s) => void joined.push(`${t}→${s}`) });
    const drag = new DragDropService(f.preview, drops, (press, preview, callbacks) => trackDrag(press, preview, callbacks, f.win as unknown as Window));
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
    expect(s.joined).toEqual(['a→b']);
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

  it('only a tab onto a slot does something here', () => {
    const s = service();
    s.drops.drop({ kind: 'stack', stackId: 'S' }, slot);
    s.drops.drop(tab, { kind: 'gap' });
    s.drops.drop({ kind: 'pane', terminalId: 't', title: 'x' }, { kind: 'slot', id: 'b' });
    expect(s.joined).toEqual([]);
  });
});
