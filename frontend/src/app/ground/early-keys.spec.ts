import { describe, expect, it } from 'vitest';
import { keepEarlyKeys, takeEarlyKeys, typedText } from './early-keys';

const key = (k: string, mods: Partial<Record<'ctrlKey' | 'altKey' | 'metaKey', boolean>> = {}) => ({
  key: k,
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  isComposing: false,
  ...mods,
});

describe('keys typed while the page starts', () => {
  it.each([
    ['a letter', key('t'), 't'],
    ['a blank', key(' '), ' '],
    ['Enter', key('Enter'), '\r'],
    ['Backspace', key('Backspace'), '\x7f'],
    ['Shift alone', key('Shift'), null],
    ['a binding', key('t', { ctrlKey: true }), null],
    ['AltGr', key('@', { ctrlKey: true, altKey: true }), null],
  ])('%s', (_, e, text) => {
    expect(typedText(e)).toBe(text);
  });

  it('are kept in order for the terminal that takes the keyboard first; a focus anywhere ends the keeping', () => {
    const win = new EventTarget();
    const body = {};
    keepEarlyKeys(win as unknown as Window, { body, documentElement: {} } as unknown as Document);
    const press = (k: string, target: unknown = body) => {
      const e = Object.assign(new Event('keydown', { cancelable: true }), key(k));
      Object.defineProperty(e, 'target', { value: target });
      win.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect([press('t'), press('o'), press('Enter'), press('x', { tagName: 'INPUT' })]).toEqual([
      true,
      true,
      true,
      false,
    ]);
    expect(takeEarlyKeys()).toBe('to\r');
    expect(takeEarlyKeys()).toBe('');
    // After what the page's first script kept.
    Object.assign(win, { zeltoEarlyKeys: { keys: [key('l'), key('Shift'), key('s')], stop: () => {} } });
    keepEarlyKeys(win as unknown as Window, { body, documentElement: {} } as unknown as Document);
    press(' ');
    expect(takeEarlyKeys()).toBe('ls ');
    keepEarlyKeys(win as unknown as Window, { body, documentElement: {} } as unknown as Document);
    press('a');
    win.dispatchEvent(new Event('focusin'));
    expect(takeEarlyKeys()).toBe('');
  });
});
