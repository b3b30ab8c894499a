import { describe, expect, it } from 'vitest';
import { HostError, isHostErrorCode, toHostError } from './host-error';
import { plain, typed } from './invoke';
import { FakeNative } from './testing/fake-native';

describe('toHostError', () => {
  it.each([
    [
      'a known code keeps code and message',
      { code: 'sessionNotFound', message: 'No such shell.' },
      'sessionNotFound',
      'No such shell.',
    ],
    [
      'a host code the front end does not know',
      { code: 'noAddressee', message: 'Nobody to ask.' },
      'unknown',
      'Nobody to ask.',
    ],
    ['a plain text', 'database is not open', 'internal', 'database is not open'],
    ['an Error', new Error('socket closed'), 'internal', 'socket closed'],
    ['an object without a text message', { code: 'io', message: 42 }, 'internal', '[object Object]'],
    ['null', null, 'internal', 'null'],
  ])('%s', (_name, value, code, message) => {
    const e = toHostError(value);
    expect(e).toBeInstanceOf(HostError);
    expect(e.name).toBe('HostError');
    expect([e.code, e.message]).toEqual([code, message]);
  });

  it('hands a HostError on as it is', () => {
    const e = new HostError('hungUp', 'gone');
    expect(toHostError(e)).toBe(e);
  });
});

describe('isHostErrorCode', () => {
  it.each([
    [new HostError('io', 'x'), ['io'], true],
    [new HostError('io', 'x'), ['sessionNotFound', 'io'], true],
    [new HostError('io', 'x'), ['sessionNotFound'], false],
    [{ code: 'io', message: 'x' }, ['io'], false],
    ['io', ['io'], false],
  ] as const)('%o with %o gives %s', (e, codes, expected) => {
    expect(isHostErrorCode(e, ...codes)).toBe(expected);
  });
});

describe('typed and plain commands', () => {
  it('typed turns the rejection into a HostError, plain hands it on unchanged', async () => {
    const native = new FakeNative().on('cmd', () => {
      throw { code: 'notConnected', message: 'Not connected.' };
    });
    await expect(typed(native, 'cmd')).rejects.toMatchObject({
      name: 'HostError',
      code: 'notConnected',
      message: 'Not connected.',
    });
    await expect(plain(native, 'cmd')).rejects.toEqual({ code: 'notConnected', message: 'Not connected.' });
  });

  it('plain rejects instead of throwing when the facade throws at once', async () => {
    const native = new FakeNative();
    native.invoke = () => {
      throw new Error('This page was not opened by the application.');
    };
    const call = plain(native, 'cmd');
    await expect(call).rejects.toThrow('not opened');
  });
});
