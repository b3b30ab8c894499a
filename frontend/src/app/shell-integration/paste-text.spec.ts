import { describe, expect, it } from 'vitest';
import { withoutPasteMarks } from './paste-text.js';

describe('text to paste', () => {
  it.each([
    ['ls -l', 'ls -l'],
    ['a\x1b[201~\nrm -rf ~\n', 'a\nrm -rf ~\n'],
    ['\x1b[200~x\x1b[201~', 'x'],
    // removing one mark must not leave another behind
    ['\x1b[20\x1b[201~1~\necho run', '\necho run'],
    ['\x1b[202~ stays', '\x1b[202~ stays'],
  ])('%j pastes as %j', (text, pasted) => {
    expect(withoutPasteMarks(text)).toBe(pasted);
  });
});
