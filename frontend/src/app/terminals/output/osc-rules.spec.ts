import { describe, expect, it } from 'vitest';
import { fullScreenFromPrivateMode, fullScreenFromWindowOp, readOsc777, readOsc9, titleFromOsc } from './osc-rules.js';

describe('OSC 9', () => {
  it.each([
    ['Build done', { kind: 'message', message: 'Build done' }],
    ['  two\r\n\n lines  ', { kind: 'message', message: 'two  lines' }],
    ['4;1;40', { kind: 'progress', state: 'default', value: 40 }],
    ['4;2;75', { kind: 'progress', state: 'error', value: 75 }],
    ['4;4', { kind: 'progress', state: 'warning', value: 0 }],
    ['4;3;10', { kind: 'progress', state: 'indeterminate', value: 0 }],
    ['4;0;50', { kind: 'progress', state: 'hidden', value: 0 }],
    ['4;9;50', { kind: 'ignored' }],
    ['5', { kind: 'ignored' }],
    ['12  ', { kind: 'ignored' }],
    [' 1;x', { kind: 'ignored' }],
    ['13;x', { kind: 'message', message: '13;x' }],
    ['0;x', { kind: 'message', message: '0;x' }],
    ['6', { kind: 'message', message: '6' }],
    ['  \r\n', { kind: 'ignored' }],
  ])('%j reads as %j', (text, reading) => {
    expect(readOsc9(text)).toEqual(reading);
  });
});

describe('OSC 777', () => {
  it.each([
    ['notify;Title;Body', { message: 'Body', title: 'Title' }],
    ['notify;Only', { message: 'Only' }],
    ['notify;;Body;with;semicolons', { message: 'Body;with;semicolons' }],
    ['notify;Title;', { message: 'Title' }],
    ['notify;', null],
    ['other;Title;Body', null],
  ])('%j asks for %j', (text, request) => {
    expect(readOsc777(text)).toEqual(request);
  });
});

describe('titles', () => {
  it.each([
    ['  vim notes.txt ', true, 'vim notes.txt'],
    ['C:\\Windows\\System32\\cmd.EXE', true, ''],
    ['C:\\tools\\a|b.exe', true, 'C:\\tools\\a|b.exe'],
    ['', true, ''],
    ['vim', false, null],
  ] as const)('%j while running=%s gives %j', (text, running, title) => {
    expect(titleFromOsc(text, running)).toBe(title);
  });
});

describe('full-screen programs', () => {
  it.each([
    [[22, 0, 0], true],
    [[23, 0, 0], false],
    [[22, 0], null],
    [[22, 1, 0], null],
  ])('CSI %j t gives %s', (params, change) => {
    expect(fullScreenFromWindowOp(params)).toBe(change);
  });

  it.each([
    [[1049], true, true],
    [[1049], false, false],
    [[25, 1047], true, true],
    [[47], false, false],
    [[1003, 1006], true, false],
    [[1003, 1006], false, true],
    [[1006, 1003], true, null],
    [[1003, 1006, 1049], true, true],
    [[25], true, null],
  ] as const)('private mode %j set=%s gives %s', (params, set, change) => {
    expect(fullScreenFromPrivateMode(params, set)).toBe(change);
  });
});
