import { describe, expect, it } from 'vitest';
import {
  PromptViewRecord,
  SegmentSettings,
  conditionHolds,
  promptSegmentsOf,
  segmentColour,
  segmentStyle,
  segmentText,
  shownSegments,
  timespan,
  viewRecordOf,
} from './prompt-segments.js';

const ran: PromptViewRecord = {
  directory: '/home/ann/src',
  user: 'ann',
  machine: 'box',
  returnCode: 2,
  duration: 3_723_004,
  isInput: false,
};
const live: PromptViewRecord = { directory: '/tmp', user: 'ann', machine: 'box', isInput: true };

describe('when', () => {
  it.each([
    ['returnCode!=0', ran, true],
    ['returnCode==0', ran, false],
    ['returnCode == 2', ran, true],
    // a missing field is false whichever the operator
    ['returnCode==0', live, false],
    ['returnCode!=0', live, false],
    ['isInput==true', live, true],
    ['isInput!=true', ran, true],
    ['user==ann', ran, true],
    ['machine!=box', ran, false],
    ['nonsense', ran, false],
  ])('%s on %j is %s', (condition, record, holds) => expect(conditionHolds(condition, record)).toBe(holds));
});

describe('segment text', () => {
  it.each<[SegmentSettings, PromptViewRecord, string]>([
    [{ text: '!' }, ran, '!'],
    [{ text: '' }, ran, ' '],
    [{ field: 'user', format: 'upper' }, ran, 'ANN'],
    [{ field: 'machine', format: 'lower' }, { ...ran, machine: 'BOX' }, 'box'],
    [{ field: 'directory', format: 'json' }, ran, '"/home/ann/src"'],
    [{ field: 'returnCode', format: 'number' }, ran, '2'],
    [{ field: 'duration', format: 'timespan' }, ran, '~ 1h 2m'],
    [{ field: 'duration', format: 'whatever' }, ran, '3723004'],
    [{ field: 'duration', fallback: '-' }, live, '-'],
    [{ field: 'duration' }, live, ''],
  ])('%j on the record gives %j', (segment, record, text) => expect(segmentText(segment, record)).toBe(text));

  it.each([
    [0, ''],
    [NaN, ''],
    [999, '999ms'],
    [10_000, '10s'],
    [61_000, '1m 1s'],
    [3_600_000, '1h'],
    [3_723_004, '~ 1h 2m'],
    [62_005, '~ 1m 2s'],
  ])('timespan of %d ms is %j', (ms, text) => expect(timespan(ms)).toBe(text));
});

describe('shown segments of the default profile', () => {
  const config = {
    prompt: {
      active: 'default',
      profile: { default: { order: ['dir', 'error_code', 'ok_code', 'duration', 'gone'], default_separator: '|' } },
      segment: {
        dir: { field: 'directory' },
        error_code: { text: '!', when: 'returnCode!=0' },
        ok_code: { text: '✓', when: 'returnCode==0' },
        duration: { field: 'duration', format: 'timespan' },
      },
    },
  };

  it('shows the status mark the return code asks for, nothing of it on the live prompt, and skips unknown names', () => {
    const { segments, separator } = promptSegmentsOf(config);
    expect(separator).toBe('|');
    const texts = (r: PromptViewRecord) => shownSegments(segments, r).map((s) => s.text);
    expect(texts({ ...ran, returnCode: 0, duration: 10 })).toEqual(['/home/ann/src', '✓', '10ms']);
    expect(texts(ran)).toEqual(['/home/ann/src', '!', '~ 1h 2m']);
    expect(texts(live)).toEqual(['/tmp']);
    expect(promptSegmentsOf({}).segments).toEqual([]);
  });

  it('reads the view record from a command record: only a ran command has a return code', () => {
    expect(viewRecordOf({ id: '1', directory: '/d', user: 'u', machine: 'm', data: {} } as never)).toEqual({
      directory: '/d',
      user: 'u',
      machine: 'm',
      isInput: true,
    });
    expect(
      viewRecordOf({
        directory: '/d',
        user: '',
        machine: '',
        data: { command: 'false', returnCode: '1', duration: '5' },
      }),
    ).toEqual({ directory: '/d', returnCode: 1, duration: 5, isInput: false });
  });
});

describe('segment style', () => {
  const theme = { background: '#101010', blue: '#0000ee' };

  it('resolves colours: the theme background, terminal colour names, hex with or without "#"', () => {
    expect(segmentColour('background', theme)).toBe('#101010');
    expect(segmentColour('blue', theme)).toBe('#0000ee');
    expect(segmentColour('2f8fda', theme)).toBe('#2f8fda');
    expect(segmentColour('#abc', theme)).toBe('#abc');
    expect(segmentColour('not a colour', theme)).toBeUndefined();
  });

  it('stacks segments 99 minus their position and writes sizes in pixels, radii on both corners of a side', () => {
    expect(
      segmentStyle(
        { text: 'x', bold: true, radius_right: 5, margin_left: -5, size: 10, foreground: 'background' },
        2,
        theme,
      ),
    ).toEqual({
      position: 'relative',
      'z-index': '97',
      color: '#101010',
      'font-weight': '600',
      'font-size': '10px',
      'border-top-right-radius': '5px',
      'border-bottom-right-radius': '5px',
      'margin-left': '-5px',
    });
  });
});
