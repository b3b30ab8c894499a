import { describe, expect, it } from 'vitest';
import { alphaOf, pickedValue, pickerColor, swatchColor, typedValue } from './color-field';
import { nextFocusIndex } from './focusables';
import { placeMenu, placeTooltip } from './placement';
import { ELLIPSIS, fitStart, mergeRanges, shownPieces } from './start-ellipsis';
import { isNodeOpen } from './tree-rule';

const viewport = { width: 800, height: 600 };

describe('placeTooltip', () => {
  it.each([
    ['below, centred', { left: 100, top: 100, width: 40, height: 20 }, { left: 70, top: 126, above: false }],
    ['above at the bottom edge', { left: 100, top: 580, width: 40, height: 20 }, { left: 70, top: 544, above: true }],
    ['moved in from the left', { left: 0, top: 100, width: 20, height: 20 }, { left: 6, top: 126, above: false }],
    ['moved in from the right', { left: 780, top: 100, width: 20, height: 20 }, { left: 694, top: 126, above: false }],
  ])('%s', (_name, anchor, expected) => {
    expect(placeTooltip(anchor, { width: 100, height: 30 }, viewport)).toEqual(expected);
  });
});

describe('placeMenu', () => {
  it.each([
    ['2 px below the point', { x: 100, y: 100 }, 200, 'left', { left: 100, top: 102, width: null }],
    [
      'right alignment moves it left by its width',
      { x: 400, y: 100 },
      200,
      'right',
      { left: 200, top: 102, width: null },
    ],
    ['kept 8 px inside the right edge', { x: 700, y: 100 }, 200, 'left', { left: 592, top: 102, width: null }],
    ['kept 8 px inside the left edge', { x: 100, y: 100 }, 200, 'right', { left: 8, top: 102, width: null }],
    ['too wide: the window less 16 px', { x: 300, y: 100 }, 900, 'left', { left: 8, top: 102, width: 784 }],
    ['kept above the bottom edge', { x: 100, y: 590 }, 200, 'left', { left: 100, top: 292, width: null }],
  ] as const)('%s', (_name, point, width, align, expected) => {
    expect(placeMenu(point, { width, height: 300 }, viewport, align)).toMatchObject(expected);
  });

  it('is at most the window height less 16 px, or a smaller given height', () => {
    expect(placeMenu({ x: 0, y: 0 }, { width: 10, height: 2000 }, viewport).maxHeight).toBe(584);
    expect(placeMenu({ x: 0, y: 0 }, { width: 10, height: 2000 }, viewport, 'left', 300).maxHeight).toBe(300);
    expect(placeMenu({ x: 0, y: 0 }, { width: 10, height: 2000 }, viewport, 'left', 900).maxHeight).toBe(584);
  });
});

describe('fitStart', () => {
  const chars = (s: string) => s.length;
  const path = '/home/user/.config';

  it('shows a text that fits whole and otherwise the longest tail behind the ellipsis', () => {
    expect(fitStart(path, 18, chars)).toEqual({ start: 0, truncated: false });
    const fitted = fitStart(path, 12, chars);
    expect(ELLIPSIS + path.slice(fitted.start)).toBe(`${ELLIPSIS}ser/.config`);
    expect(fitted.truncated).toBe(true);
  });

  it('keeps ".config" whole after "/home/user/"', () => {
    // A measure in which the ellipsis takes a following dot into itself, as some fonts draw "…."
    const kerned = (s: string) => s.replace(`${ELLIPSIS}.`, ELLIPSIS).length;
    const fitted = fitStart(path, 7, kerned);
    expect(path.slice(fitted.start)).toBe('.config');
    // Without room for the dot the name is cut after it.
    expect(path.slice(fitStart(path, 6, chars).start)).toBe('onfig');
  });
});

describe('marked ranges', () => {
  it('are clamped, merged when touching or overlapping, and shifted into the tail', () => {
    expect(
      mergeRanges(
        [
          [5, 8],
          [-3, 2],
          [2, 4],
          [7, 10],
          [30, 40],
          [12, 12],
        ],
        20,
      ),
    ).toEqual([
      [0, 4],
      [5, 10],
    ]);
    const text = '/home/user/.config';
    const pieces = shownPieces(text, { start: 11, truncated: true }, [
      [1, 5],
      [9, 13],
      [16, 30],
    ]);
    expect(pieces).toEqual([
      { text: ELLIPSIS, match: false },
      { text: '.c', match: true },
      { text: 'onf', match: false },
      { text: 'ig', match: true },
    ]);
  });
});

describe('colour field', () => {
  it.each([
    ['abc', '#aabbcc', '#aabbcc', ''],
    ['#ABCD', '#aabbccdd', '#aabbcc', 'dd'],
    [' 112233 ', '#112233', '#112233', ''],
    ['aabbcc80', '#aabbcc80', '#aabbcc', '80'],
    ['xyz', null, '#000000', ''],
    ['abcde', null, '#000000', ''],
    ['', null, '#000000', ''],
  ])('%j shows %s, hands the picker %s and keeps the alpha %j', (value, swatch, picker, alpha) => {
    expect(swatchColor(value)).toBe(swatch);
    expect(pickerColor(value)).toBe(picker);
    expect(alphaOf(value)).toBe(alpha);
  });

  it('emits a pick with the current alpha and a typed text without its first "#"', () => {
    expect(pickedValue('#112233', 'aabbcc80')).toBe('11223380');
    expect(pickedValue('#AABBCC', 'abcd')).toBe('aabbccdd');
    expect(pickedValue('#112233', 'nope')).toBe('112233');
    expect(typedValue('  #ff00ff ')).toBe('ff00ff');
  });
});

describe('tree open rule and focus cycle', () => {
  it.each([
    [false, false, false, true],
    [false, false, true, false],
    [false, true, false, false],
    [false, true, true, true],
    [true, true, false, true],
    [true, false, true, true],
  ])('expandAll %s, closedAtFirst %s, toggled %s: open %s', (expandAll, closedAtFirst, toggled, open) => {
    expect(isNodeOpen('k', expandAll, closedAtFirst, new Set(toggled ? ['k'] : []))).toBe(open);
  });

  it.each([
    [3, 2, false, 0],
    [3, 0, true, 2],
    [3, 1, false, 2],
    [3, -1, false, 0],
    [3, -1, true, 2],
    [0, -1, false, null],
  ])('with %s elements from %s (back %s) goes to %s', (count, current, back, next) => {
    expect(nextFocusIndex(count, current, back)).toBe(next);
  });
});
