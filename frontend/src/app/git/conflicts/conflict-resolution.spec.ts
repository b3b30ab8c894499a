import { describe, expect, it } from 'vitest';
import { ConflictChoices } from './conflict-state';
import {
  conflictPrompt,
  paneRows,
  paneWidth,
  resolve,
  sideNames,
  toggleEverywhere,
  type ResolutionSegment,
} from './conflict-resolution';

const text = (t: string): ResolutionSegment => ({ kind: 'text', text: t });
const block = (ours: string, theirs: string): ResolutionSegment => ({
  kind: 'conflict',
  ours,
  theirs,
  oursLabel: 'HEAD',
  theirsLabel: 'topic',
});
const file = [text('a\n'), block('o1\no2\n', 't1\n'), text('m\n'), block('', 't2\r\nt3\r\n'), text('z\n')];

describe('conflict resolution', () => {
  it('puts the ticked sides in tick order and records where each conflict starts', () => {
    expect(resolve(file, [['theirs', 'ours'], []])).toEqual({ text: 'a\nt1\no1\no2\nm\nz\n', starts: [2, 13] });
    expect(resolve(file, [['ours'], ['theirs']]).text).toBe('a\no1\no2\nm\nt2\r\nt3\r\nz\n');
  });

  it('gives each pane numbered rows and fillers up to the longer side', () => {
    const row = (r: { text: string; number: number | null; conflict: number | null; first: boolean }) => [
      r.text,
      r.number,
      r.conflict,
      r.first,
    ];
    expect(paneRows(file, 'ours').map(row)).toEqual([
      ['a', 1, null, false],
      ['o1', 2, 0, true],
      ['o2', 3, 0, false],
      ['m', 4, null, false],
      ['', null, 1, true],
      ['', null, 1, false],
      ['z', 5, null, false],
    ]);
    expect(paneRows(file, 'theirs').map(row)).toEqual([
      ['a', 1, null, false],
      ['t1', 2, 0, true],
      ['', null, 0, false],
      ['m', 3, null, false],
      ['t2', 4, 1, true],
      ['t3', 5, 1, false],
      ['z', 6, null, false],
    ]);
    expect(paneRows([block('', '')], 'ours').map(row)).toEqual([['', null, 0, true]]);
    expect(paneWidth([{ text: '\tab', number: 1, conflict: null, first: false }])).toBe(10);
  });

  it('names the sides by branch, incoming name, the labels, or the defaults', () => {
    const head = { sha: 'abcdef1234', branch: 'main' };
    expect(sideNames(head, { sha: '1234567890', name: 'topic', message: null }, file)).toEqual({
      ours: { sha: 'abcdef1', name: 'main' },
      theirs: { sha: '1234567', name: 'topic' },
    });
    expect(sideNames({ sha: null, branch: null }, null, file)).toEqual({
      ours: { sha: null, name: 'HEAD' },
      theirs: { sha: null, name: 'topic' },
    });
    expect(sideNames({ sha: null, branch: null }, null, [text('x')])).toEqual({
      ours: { sha: null, name: 'current' },
      theirs: { sha: null, name: 'incoming' },
    });
  });

  const stages = (flags: string) => ({
    tooLarge: flags.includes('L'),
    hasBase: flags.includes('1'),
    hasOurs: flags.includes('2'),
    hasTheirs: flags.includes('3'),
  });
  it.each([
    ['', 'f is no longer conflicted.', []],
    ['1', 'f has been deleted on both main and topic.', ['Delete the File:ours', 'Keep Base Version:base']],
    [
      '3',
      'f has been deleted on main, but modified on topic.',
      ['Keep Modified Version:theirs', 'Delete the File:ours'],
    ],
    [
      '12',
      'f has been modified on main, but deleted on topic.',
      ['Keep Modified Version:ours', 'Delete the File:theirs', 'Keep Base Version:base'],
    ],
    [
      '23L',
      'f differs on main and topic and is too large to show. Keep one version as a whole, or resolve it in your editor.',
      ['Keep main Version:ours', 'Keep topic Version:theirs'],
    ],
    [
      '123',
      'f differs on main and topic in a way that cannot be shown line by line (a binary file, or the markers were removed).',
      ['Keep main Version:ours', 'Keep topic Version:theirs', 'Keep Base Version:base', 'Mark Resolved As It Is:as-is'],
    ],
  ])('prompts for a file without blocks with stages %j', (flags, message, buttons) => {
    const p = conflictPrompt('f', stages(flags), 'main', 'topic');
    expect(p.text).toBe(message);
    expect(p.buttons.map((b) => b.label + ':' + b.choice)).toEqual(buttons);
  });

  it('toggles a side everywhere: adds it last where missing, removes it when all have it', () => {
    expect(toggleEverywhere([['theirs'], []], 'ours')).toEqual([['theirs', 'ours'], ['ours']]);
    expect(toggleEverywhere([['ours'], ['theirs', 'ours']], 'ours')).toEqual([[], ['theirs']]);
  });

  it('drops an edit of the output when a box is ticked, and saves once decided or edited', () => {
    const c = new ConflictChoices(file);
    expect(c.canSave).toBe(false);
    c.tick(1, 'theirs');
    expect([c.current, c.decided, c.canSave]).toEqual([1, 1, false]);
    c.edit('by hand\n');
    expect([c.edited, c.canSave, c.output]).toEqual([true, true, 'by hand\n']);
    c.tick(0, 'ours');
    expect([c.edited, c.current, c.canSave]).toEqual([false, 0, true]);
    expect(c.output).toBe('a\no1\no2\nm\nt2\r\nt3\r\nz\n');
    expect(c.goTo(2)).toBe(false);
  });
});
