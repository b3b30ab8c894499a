import { describe, expect, it } from 'vitest';
import { fromText } from './colors';
import { newId, newStackId, newTabId, newTerminalId, newWorkspaceId } from './ids';

const ID = /^(TB|TS|TE|WS|ID)[0-9a-z]+-[0-9a-z]{0,6}$/;

describe('identifiers', () => {
  it('carry their prefix, the time in base 36 and at most six random characters', () => {
    const made = { TB: newTabId(), TS: newStackId(), TE: newTerminalId(), WS: newWorkspaceId(), ID: newId() };
    for (const [prefix, id] of Object.entries(made)) {
      expect(id).toMatch(ID);
      expect(id.startsWith(prefix)).toBe(true);
    }
    expect(newId('TB', 1_700_000_000_000, 0.123456789)).toBe(`TB${(1_700_000_000_000).toString(36)}-4fzzzx`);
  });

  it.each([
    [0.5, 'i'], // "0.i" in base 36: one character only
    [0, ''], // no fraction at all
  ])('keep a short random part of %s as it is', (random, tail) => {
    const id = newId('TE', 36, random);
    expect(id).toBe(`TE10-${tail}`);
    expect(id).toMatch(ID);
  });
});

describe('fromText', () => {
  it.each([
    ['abc', 'red'],
    ['', 'red'],
    ['a', 'green'],
    // the hash overflows and ends negative (-247462239): read unsigned it is 4047505057, index 1
    ['A workspace with a rather long name \u2713', 'green'],
  ])('gives %j the colour %s', (text, color) => {
    expect(fromText(text)).toBe(color);
  });
});
