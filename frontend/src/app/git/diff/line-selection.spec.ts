import { describe, expect, it } from 'vitest';
import { clickLine, selectedIn, type LineSelection } from './line-selection';
import { parsePatch } from './patch';

const { hunks } = parsePatch('@@ -1,4 +1,4 @@\n a\n-b\n c\n+d\n+e\n@@ -9 +9 @@\n-x\n+y\n');

/** Clicks in order, each [hunk, line, shift]; the selected lines per hunk afterwards. */
function clicks(...list: [number, number, boolean][]): [number[], number[]] {
  let s: LineSelection | null = null;
  for (const [h, l, shift] of list) s = clickLine(s, hunks, h, l, shift);
  return [selectedIn(s, 0), selectedIn(s, 1)];
}

describe('line selection', () => {
  it.each<[string, [number, number, boolean][], [number[], number[]]]>([
    [
      'a click toggles a changed line',
      [
        [0, 1, false],
        [0, 3, false],
        [0, 1, false],
      ],
      [[3], []],
    ],
    [
      'context lines are not picked',
      [
        [0, 0, false],
        [0, 2, false],
      ],
      [[], []],
    ],
    [
      'Shift adds the changed lines between the last click and this one',
      [
        [0, 4, false],
        [0, 1, true],
      ],
      [[1, 3, 4], []],
    ],
    [
      'a click in another hunk starts over there',
      [
        [0, 1, false],
        [1, 1, true],
      ],
      [[], [1]],
    ],
  ])('%s', (_name, list, expected) => {
    expect(clicks(...list)).toEqual(expected);
  });
});
