import { describe, expect, it } from 'vitest';
import { moveInGrid, type GridDirection } from './workspace-grid';

describe('moving the selection among tiles', () => {
  it.each<[string, number, number, number, GridDirection, number]>([
    // eight tiles in two columns: rows 0-1, 2-3, 4-5, 6-7
    ['down from the bottom row wraps to the top of the column', 6, 8, 2, 'down', 0],
    ['right from a row end goes to the row start', 7, 8, 2, 'right', 6],
    ['left from a row start goes to the row end', 0, 8, 2, 'left', 1],
    ['down inside the grid', 1, 8, 2, 'down', 3],
    ['up from the top row goes to the bottom of the column', 1, 8, 2, 'up', 7],
    ['up inside the grid', 5, 8, 2, 'up', 3],
    // five tiles in two columns: the last row holds only tile 4
    ['down from above the shorter last row stops on its last tile', 3, 5, 2, 'down', 4],
    ['right from the lone last tile wraps to the first row', 4, 5, 2, 'right', 0],
    ['up from a column with no tile in the last row', 1, 5, 2, 'up', 3],
    ['down from the lone last tile goes to the top of its column', 4, 5, 2, 'down', 0],
    // one column
    ['left in one column goes to the previous row', 2, 4, 1, 'left', 1],
    ['right in one column goes to the next row, wrapping', 3, 4, 1, 'right', 0],
    ['down in one column wraps', 3, 4, 1, 'down', 0],
    // nothing to move to
    ['a single tile stays', 0, 1, 2, 'right', 0],
    ['a column count below one counts as one', 0, 3, 0, 'down', 1],
  ])('%s', (_, index, count, columns, direction, expected) => {
    expect(moveInGrid(index, count, columns, direction)).toBe(expected);
  });
});
