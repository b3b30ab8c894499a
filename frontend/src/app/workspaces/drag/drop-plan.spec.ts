import { describe, expect, it } from 'vitest';
import type { PaneJson } from '../model/pane-json';
import { dropPlan, edgeLine, gapOf, planBoxes } from './drop-plan';

const V = (l: PaneJson, r: PaneJson, ratio = 0.5): PaneJson => ({
  splitDirection: 'vertical',
  ratio,
  leftChild: l,
  rightChild: r,
});
const H = (l: PaneJson, r: PaneJson, ratio = 0.5): PaneJson => ({
  splitDirection: 'horizontal',
  ratio,
  leftChild: l,
  rightChild: r,
});
const area = { left: 0, top: 0, width: 410, height: 210 };
const boxes = (pane: PaneJson, gap = 10) =>
  planBoxes(pane, area, gap, (id) => `title ${id}`).map(
    (b) => `${b.terminalId} ${b.left},${b.top} ${b.width}x${b.height}`,
  );

describe("the drop preview's plan", () => {
  it("a swap trades the two panes' places", () => {
    expect(
      boxes(
        dropPlan(
          V({ terminalId: 'a' }, { terminalId: 'b' }, 0.25),
          { terminalId: 'b', side: 'swap' },
          { terminalId: 'a' },
          'a',
        ),
      ),
    ).toEqual(['b 0,0 100x210', 'a 110,0 300x210']);
  });

  it('a pane moved above another of its tab leaves its place to its sibling', () => {
    const active = V({ terminalId: 'a' }, H({ terminalId: 'b' }, { terminalId: 'c' }), 0.25);
    expect(boxes(dropPlan(active, { terminalId: 'a', side: 'top' }, { terminalId: 'c' }, 'c'))).toEqual([
      'c 0,0 100x100',
      'a 0,110 100x100',
      'b 110,0 300x210',
    ]);
  });

  it("a dragged tab's whole tree goes right of the target at half its room", () => {
    const tab = V({ terminalId: 'x' }, { terminalId: 'y' });
    expect(boxes(dropPlan({ terminalId: 'a' }, { terminalId: 'a', side: 'right' }, tab))).toEqual([
      'a 0,0 200x210',
      'x 210,0 95x210',
      'y 315,0 95x210',
    ]);
  });

  it('ratios are clamped and leaves without a terminal get no box; a gap that is no number is 0', () => {
    expect(boxes(V({ terminalId: 'a' }, H({}, { terminalId: 'b' }), 1.5), gapOf('auto'))).toEqual([
      'a 0,0 389.5x210',
      'b 389.5,105 20.5x105',
    ]);
    expect(gapOf('6px')).toBe(6);
  });

  it.each([
    ['left', '10,20 0x40'],
    ['right', '40,20 0x40'],
    ['top', '10,20 30x0'],
    ['bottom', '10,60 30x0'],
  ] as const)('a dragged pane coming from elsewhere starts as a line on the %s edge', (side, box) => {
    const b = edgeLine({ left: 10, top: 20, width: 30, height: 40 }, side);
    expect(`${b.left},${b.top} ${b.width}x${b.height}`).toBe(box);
  });
});
