// The change ruler beside a comparison: one mark per changed chunk, placed by its lines in the
// modified text.
import { Chunk } from '@codemirror/merge';
import { Text } from '@codemirror/state';

export interface RulerMark {
  /** Percent of the ruler's height. */
  top: number;
  height: number;
  kind: 'ruler-mark-delete' | 'ruler-mark-change';
}

export const MIN_MARK_PERCENT = 0.5;

export function textOf(s: string): Text {
  return Text.of(s.split(/\r\n|\r|\n/));
}

export function rulerMarks(chunks: readonly Chunk[], modified: Text): RulerMark[] {
  const count = Math.max(modified.lines, 1);
  return chunks.map((c) => {
    const first = modified.lineAt(Math.min(c.fromB, modified.length)).number;
    const removesOnly = c.fromB === c.toB;
    const lines = removesOnly ? 0 : modified.lineAt(Math.min(c.endB, modified.length)).number - first + 1;
    return {
      top: ((first - 1) / count) * 100,
      height: Math.max((lines / count) * 100, MIN_MARK_PERCENT),
      kind: removesOnly ? 'ruler-mark-delete' : 'ruler-mark-change',
    };
  });
}

/** The marks of two texts compared as the merge view compares them. */
export function compareMarks(original: string, modified: string): RulerMark[] {
  const a = textOf(original);
  const b = textOf(modified);
  return rulerMarks(Chunk.build(a, b), b);
}
