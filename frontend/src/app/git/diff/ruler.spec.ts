import { describe, expect, it } from 'vitest';
import { compareMarks } from './ruler';
import { languageOf } from './language-table';

const lines = (n: number, change: (i: number) => string | null = () => null) =>
  Array.from({ length: n }, (_, i) => change(i) ?? `l${i}`)
    .filter((l) => l !== 'DROP')
    .join('\n') + '\n';

describe('change ruler', () => {
  it('places a change by its first line and line count in the modified text', () => {
    // 10 lines, lines 5 and 6 changed: the modified text has 11 lines (the last one empty)
    const [mark] = compareMarks(
      lines(10),
      lines(10, (i) => (i === 4 || i === 5 ? `x${i}` : null)),
    );
    expect(mark!.kind).toBe('ruler-mark-change');
    expect(mark!.top).toBeCloseTo((4 / 11) * 100);
    expect(mark!.height).toBeCloseTo((2 / 11) * 100);
  });

  it('marks a removal as a delete with the least height', () => {
    const marks = compareMarks(
      lines(400),
      lines(400, (i) => (i === 200 ? 'DROP' : null)),
    );
    expect(marks).toHaveLength(1);
    expect(marks[0]!.kind).toBe('ruler-mark-delete');
    expect(marks[0]!.height).toBe(0.5);
  });
});

describe('language table', () => {
  it.each([
    ['src/App.TSX', 'typescript'],
    ['x/.bashrc', 'shell'],
    ['Gemfile', 'ruby'],
    ['conf/nginx.conf', 'nginx'],
    ['Dockerfile', 'dockerfile'],
    ['a.tar.less', 'css'],
    ['README', null],
    ['other.conf', null],
  ])('%s is coloured as %s', (path, id) => {
    expect(languageOf(path)).toBe(id);
  });
});
