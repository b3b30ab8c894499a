import { describe, expect, it } from 'vitest';
import { formatDuration } from './duration';

describe('the duration text', () => {
  it.each([
    [3_723_004, '~ 1h 2m'],
    [10_000, '10s'],
    [0, ''],
    [61_000, '1m 1s'],
    [3_600_250, '1h 250ms'],
    [999, '999ms'],
    [62_005, '~ 1m 2s'],
  ])('%d ms is "%s"', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});
