import { describe, expect, it } from 'vitest';
import { followShift, gapAfter, liveMove, OncePerSpot, paneTarget, tabTooltip, type BarSpot } from './tab-bar-rules';

const box = { left: 100, top: 0, width: 100, height: 30 };

describe('tab tooltip', () => {
  it.each([
    [undefined, undefined, 'Shell'],
    ['/home/u/src', undefined, '/home/u/src'],
    ['/w', { all: true, names: ['desk', 'lap'], unnamed: false }, '/w - shown on desk, lap'],
    [undefined, { all: false, names: [], unnamed: true }, 'Shell - partly shown in another Zelto'],
    ['/w', { all: false, names: ['desk'], unnamed: true }, '/w - partly shown on desk, another Zelto'],
  ] as const)('folder %s, elsewhere %j', (folder, elsewhere, text) => {
    expect(tabTooltip(folder, 'Shell', elsewhere)).toBe(text);
  });
});

describe('a dragged tab or stack over the bar', () => {
  const slot: BarSpot = { kind: 'slot', id: 'b', box };
  const stack: BarSpot = { kind: 'slot', id: 'S', box, stack: { expanded: true, members: ['x', 'y'] } };
  const member: BarSpot = { kind: 'member', stackId: 'S', id: 'x', box };
  const tab = { kind: 'tab', tabId: 'a' } as const;
  const dStack = { kind: 'stack', stackId: 'T' } as const;
  it.each([
    ['tab, left quarter of a slot', tab, slot, 124, { kind: 'place', id: 'a', target: 'b', side: 'before' }],
    ['tab, right quarter', tab, slot, 176, { kind: 'place', id: 'a', target: 'b', side: 'after' }],
    ['tab, middle half: the drop target', tab, slot, 130, { kind: 'target', slotId: 'b' }],
    ['a member over the middle of its own stack', { kind: 'tab', tabId: 'x' }, stack, 150, undefined],
    ['tab over itself', { kind: 'tab', tabId: 'b' }, slot, 110, undefined],
    [
      'tab over a member, right half',
      tab,
      member,
      151,
      { kind: 'in-stack', tabId: 'a', stackId: 'S', memberId: 'x', side: 'after' },
    ],
    ['stack over a member', dStack, member, 110, undefined],
    ['stack over a slot, left half', dStack, slot, 149, { kind: 'place', id: 'T', target: 'b', side: 'before' }],
  ] as const)('%s', (_, dragged, spot, x, move) => {
    expect(liveMove(dragged, spot as BarSpot, x)).toEqual(move);
  });

  it('a placement goes through once per spot and side in a row', () => {
    const once = new OncePerSpot();
    const before = liveMove(tab, slot, 110);
    expect([
      once.take(before),
      once.take(liveMove(tab, slot, 120)),
      once.take(liveMove(tab, slot, 190)),
      once.take(before),
    ]).toEqual([true, false, true, true]);
  });

  it('the follower stays between the row’s edges', () => {
    const el = { left: 200, width: 50 };
    expect([followShift(-500, el, 100, 400), followShift(500, el, 100, 400), followShift(30, el, 100, 400)]).toEqual([
      -100, 150, 30,
    ]);
  });
});

describe('a dragged pane over the bar', () => {
  const last: BarSpot = { kind: 'slot', id: 'b', box };
  const inner: BarSpot = { kind: 'slot', id: 'a', box, next: 'b' };
  const expanded: BarSpot = { kind: 'slot', id: 'S', box, next: 'b', stack: { expanded: true, members: ['x', 'y'] } };
  const member: BarSpot = { kind: 'member', stackId: 'S', id: 'x', box, next: 'y' };
  const lastMember: BarSpot = { kind: 'member', stackId: 'S', id: 'y', box };
  it.each([
    ['left quarter: the gap before', inner, 110, { kind: 'gap', place: { kind: 'slot', id: 'a', side: 'before' } }],
    [
      'right quarter: the gap before the next slot',
      inner,
      190,
      { kind: 'gap', place: { kind: 'slot', id: 'b', side: 'before' } },
    ],
    ['right quarter of the last slot: the end gap', last, 190, { kind: 'gap' }],
    ['right quarter of an expanded stack: the slot', expanded, 190, { kind: 'slot', id: 'S' }],
    ['middle: the slot', inner, 150, { kind: 'slot', id: 'a' }],
    [
      'after a member: before the next member',
      member,
      190,
      { kind: 'gap', place: { kind: 'member', stackId: 'S', id: 'y', side: 'before' } },
    ],
    [
      'after the last member',
      lastMember,
      190,
      { kind: 'gap', place: { kind: 'member', stackId: 'S', id: 'y', side: 'after' } },
    ],
    ['middle of a member: its stack', member, 150, { kind: 'slot', id: 'S' }],
  ] as const)('%s', (_, spot, x, target) => {
    expect(paneTarget(spot, x, gapAfter)).toEqual(target);
  });
});
