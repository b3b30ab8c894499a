import { describe, expect, it } from 'vitest';
import { paneTreeFromPlacements, tabShownElsewhere } from './remote-placements';

const split = (direction: 'vertical' | 'horizontal', ratio: number, second: boolean) => ({ direction, ratio, second });

describe('paneTreeFromPlacements', () => {
  it('rebuilds a vertical split whose right child splits horizontally', () => {
    const tree = paneTreeFromPlacements('m', [
      { terminalId: 'a', splits: [split('vertical', 0.4, false)] },
      { terminalId: 'b', splits: [split('vertical', 0.4, true), split('horizontal', 0.3, false)] },
      { terminalId: 'c', splits: [split('vertical', 0.4, true), split('horizontal', 0.3, true)] },
    ]);
    expect(tree).toEqual({
      splitDirection: 'vertical',
      ratio: 0.4,
      leftChild: { terminalId: 'a', host: 'm' },
      rightChild: {
        splitDirection: 'horizontal',
        ratio: 0.3,
        leftChild: { terminalId: 'b', host: 'm' },
        rightChild: { terminalId: 'c', host: 'm' },
      },
    });
  });

  it.each([
    ['no splits', [[], []], 'vertical', 0.5],
    ['a ratio past the end', [[split('horizontal', 1.5, false)], [split('horizontal', 1.5, true)]], 'horizontal', 0.95],
    [
      'a ratio that is no number',
      [[split('horizontal', NaN, false)], [split('horizontal', NaN, true)]],
      'horizontal',
      0.5,
    ],
    ['directions that differ', [[split('horizontal', 0.2, false)], [split('vertical', 0.2, true)]], 'vertical', 0.5],
  ])('two terminals with %s', (_name, splits, direction, ratio) => {
    const tree = paneTreeFromPlacements('m', [
      { terminalId: 'a', splits: splits[0]! },
      { terminalId: 'b', splits: splits[1]! },
    ]);
    expect(tree).toEqual({
      splitDirection: direction,
      ratio,
      leftChild: { terminalId: 'a', host: 'm' },
      rightChild: { terminalId: 'b', host: 'm' },
    });
  });

  it('lays three terminals without splits out evenly', () => {
    const tree = paneTreeFromPlacements(
      'm',
      ['a', 'b', 'c'].map((terminalId) => ({ terminalId, splits: [] })),
    );
    expect(tree).toMatchObject({
      ratio: 1 / 3,
      leftChild: { terminalId: 'a' },
      rightChild: { ratio: 0.5, leftChild: { terminalId: 'b' }, rightChild: { terminalId: 'c' } },
    });
  });
});

describe('tabShownElsewhere', () => {
  const names = (id: string) => (id === 'm1' ? 'office' : undefined);
  it.each([
    ['nothing taken over', [null, null], undefined],
    [
      'one of two, by a paired machine',
      [{ name: 'x', machine: 'm1' }, null],
      { all: false, names: ['office'], unnamed: false },
    ],
    [
      'all, by an instance with its own name and one without',
      [{ name: 'laptop', machine: 'm9' }, {}],
      { all: true, names: ['laptop'], unnamed: true },
    ],
  ] as const)('%s', (_n, takenBy, expected) => {
    expect(tabShownElsewhere(takenBy as never, names)).toEqual(expected);
  });
});
