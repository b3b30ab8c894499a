import { describe, expect, it } from 'vitest';
import { DRAG_REGION_ATTRIBUTE, PressLike, dragRegionAction, installDragRegions } from './bridge/drag-region';

const region = { hasAttribute: (name: string) => name === DRAG_REGION_ATTRIBUTE };
const plain = { hasAttribute: () => false };

describe('drag regions', () => {
  it.each([
    ['a primary press on a region drags', { button: 0, detail: 1, target: region }, 'start_dragging'],
    [
      'a double click on a region toggles maximize',
      { button: 0, detail: 2, target: region },
      'internal_toggle_maximize',
    ],
    ['a secondary press does nothing', { button: 2, detail: 1, target: region }, null],
    ['a middle press does nothing', { button: 1, detail: 1, target: region }, null],
    ['a press on a child of the region does nothing', { button: 0, detail: 1, target: plain }, null],
    ['a press on a non-element target does nothing', { button: 0, detail: 1, target: {} }, null],
    ['a press with no target does nothing', { button: 0, detail: 1, target: null }, null],
  ])('%s', (_, press, expected) => {
    expect(dragRegionAction(press as PressLike)).toBe(expected);
  });

  it('sends the operation for this window, keeps text selection off the region, and undoes', async () => {
    let handler: ((e: PressLike) => void) | null = null;
    const source = {
      addEventListener: (_: 'mousedown', h: (e: PressLike) => void) => (handler = h),
      removeEventListener: (_: 'mousedown', h: (e: PressLike) => void) => {
        if (handler === h) handler = null;
      },
    };
    const calls: [string, Record<string, unknown>][] = [];
    const undo = installDragRegions(source, async (command, args) => calls.push([command, args]), 'win-3');
    let prevented = 0;
    const press = (detail: number, target: unknown) =>
      handler!({ button: 0, detail, target, preventDefault: () => prevented++ });
    press(1, region);
    press(2, region);
    press(1, plain);
    expect(calls).toEqual([
      ['plugin:window|start_dragging', { label: 'win-3' }],
      ['plugin:window|internal_toggle_maximize', { label: 'win-3' }],
    ]);
    expect(prevented).toBe(2);
    undo();
    expect(handler).toBeNull();
  });

  it('a refused operation is swallowed', async () => {
    let handler: ((e: PressLike) => void) | null = null;
    installDragRegions(
      { addEventListener: (_, h) => (handler = h), removeEventListener: () => {} },
      () => Promise.reject('The window is not open.'),
      'main',
    );
    expect(() => handler!({ button: 0, detail: 1, target: region })).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
  });
});
