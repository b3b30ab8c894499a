import { describe, expect, it } from 'vitest';
import { conflictsOf, parseConflicts, type Segment } from './conflict-blocks';
import { withConflictMarkers } from './conflict-markers';

const block = (ours: string, theirs: string, oursLabel = 'HEAD', theirsLabel = 'topic') =>
  ({ kind: 'conflict', ours, theirs, oursLabel, theirsLabel }) as Segment;
const text = (t: string) => ({ kind: 'text', text: t }) as Segment;

describe('conflict blocks', () => {
  it.each<[string, string, Segment[]]>([
    [
      'a plain block between text',
      'a\n<<<<<<< HEAD\nmine\n=======\nyours\n>>>>>>> topic\nz\n',
      [text('a\n'), block('mine\n', 'yours\n'), text('z\n')],
    ],
    [
      'diff3: the base section is dropped',
      '<<<<<<< HEAD\nmine\n||||||| base\nold\n=======\nyours\n>>>>>>> topic\n',
      [block('mine\n', 'yours\n')],
    ],
    [
      'CR LF line ends and empty labels',
      '<<<<<<<\r\nm\r\n=======\r\nt\r\n>>>>>>>\r\n',
      [block('m\r\n', 't\r\n', '', '')],
    ],
    [
      'an unterminated block is text, a later block still counts',
      '<<<<<<< HEAD\nx\n<<<<<<< HEAD\nm\n=======\nt\n>>>>>>> topic',
      [text('<<<<<<< HEAD\nx\n'), block('m\n', 't\n')],
    ],
    [
      'a start marker at the end of the text is text',
      'a\n<<<<<<< HEAD\nm\n=======\nt\n',
      [text('a\n<<<<<<< HEAD\nm\n=======\nt\n')],
    ],
    [
      'a separator with a label and an eight-character run are content',
      '<<<<<<< HEAD\n======= note\n<<<<<<<<\n=======\n>>>>>>>>\nt\n>>>>>>> topic\n',
      [block('======= note\n<<<<<<<<\n', '>>>>>>>>\nt\n')],
    ],
    [
      'a marker out of order belongs to its section',
      '<<<<<<< HEAD\n>>>>>>> early\nm\n=======\n||||||| late\nt\n>>>>>>> topic\n',
      [block('>>>>>>> early\nm\n', '||||||| late\nt\n')],
    ],
  ])('%s', (_name, input, expected) => {
    expect(parseConflicts(input)).toEqual(expected);
  });

  it('keeps every character of a file without blocks', () => {
    const input = 'one\r\ntwo\n\nno end';
    expect(parseConflicts(input)).toEqual([text(input)]);
    expect(conflictsOf(parseConflicts(input))).toEqual([]);
  });
});

describe('files that still hold conflict markers', () => {
  const files: Record<string, { content: string; truncated: boolean } | Error> = {
    'marked.txt': { content: '<<<<<<< HEAD\na\n=======\nb\n>>>>>>> x\n', truncated: false },
    'clean.txt': { content: 'a\n', truncated: false },
    'cut.txt': { content: 'a', truncated: true },
    'gone.txt': new Error('io'),
    'half.txt': { content: '<<<<<<< HEAD\na\n', truncated: false },
  };
  const read = (path: string) => {
    const f = files[path]!;
    return f instanceof Error ? Promise.reject(f) : Promise.resolve(f);
  };

  it('returns marked, truncated and unreadable files in their order', async () => {
    const found = await withConflictMarkers({ shownKey: () => 'k', readWorkingFile: read }, 'k', Object.keys(files));
    expect(found).toEqual(['marked.txt', 'cut.txt', 'gone.txt']);
  });

  it('reads groups of four and stops when another repository is shown', async () => {
    let key = 'k';
    const asked: string[] = [];
    const paths = ['1', '2', '3', '4', '5', '6'];
    const found = await withConflictMarkers(
      {
        shownKey: () => key,
        readWorkingFile: (p) => {
          asked.push(p);
          if (p === '4') key = 'other';
          return Promise.resolve(files['marked.txt'] as { content: string; truncated: boolean });
        },
      },
      'k',
      paths,
    );
    expect(asked).toEqual(['1', '2', '3', '4']);
    expect(found).toEqual(['1', '2', '3', '4']);
  });
});
