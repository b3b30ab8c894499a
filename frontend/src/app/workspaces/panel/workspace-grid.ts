// Moving the selection through the workspace panel's tiles with the arrow keys. The tiles stand in
// rows of `columns`; a move past an edge wraps to the other side of the row or column, and a move
// down from above a shorter last row stops on its last tile.
export type GridDirection = 'left' | 'right' | 'up' | 'down';

export function moveInGrid(index: number, count: number, columns: number, direction: GridDirection): number {
  if (count < 2) return index;
  const c = Math.max(1, Math.floor(columns));
  const rows = Math.ceil(count / c);
  const row = Math.floor(index / c);
  const col = index % c;
  const firstOther = (candidates: Iterable<number>): number => {
    for (const k of candidates) if (k >= 0 && k < count && k !== index) return k;
    return index;
  };
  switch (direction) {
    case 'right':
      if (col < c - 1 && index + 1 < count) return index + 1;
      return firstOther([row * c, ((row + 1) % rows) * c]);
    case 'left':
      if (col > 0) return index - 1;
      return firstOther(wrapping(rows, row, -1).map((r) => Math.min(r * c + c - 1, count - 1)));
    case 'down':
      if (index + c < count) return index + c;
      if (row < rows - 1) return count - 1;
      return firstOther(wrapping(c, col, 1).map((k) => k));
    case 'up':
      if (row > 0) return index - c;
      return firstOther(wrapping(c, col, -1).map((k) => bottomOf(k, c, count)));
  }
}

// Every one of `n` places once, from `start` on in `step`s, wrapping.
function wrapping(n: number, start: number, step: 1 | -1): number[] {
  return Array.from({ length: n }, (_, k) => (((start + step * k) % n) + n) % n);
}

// The lowest tile of a column; -1 when the column has none.
function bottomOf(column: number, columns: number, count: number): number {
  if (column >= count) return -1;
  return column + Math.floor((count - 1 - column) / columns) * columns;
}
