import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ClipboardPort, FileSystemPort, bytesToBase64 } from './files.port';
import { FakeNative } from './testing/fake-native';

describe('bytesToBase64', () => {
  it('matches the standard encoding across slice boundaries', () => {
    const bytes = new Uint8Array(8192 * 3 + 7).map((_, i) => (i * 31) & 0xff);
    const decoded = Uint8Array.from(atob(bytesToBase64(bytes)), (c) => c.charCodeAt(0));
    expect(decoded).toEqual(bytes);
    expect(bytesToBase64(new Uint8Array([0xff, 0x00]))).toBe('/wA=');
  });
});

describe('ClipboardPort.readImageFromClipboard', () => {
  function withImage(native: FakeNative, width = 1, height = 1) {
    return native
      .on('plugin:clipboard-manager|read_image', () => 9)
      .on('plugin:image|rgba', () => Array.from({ length: width * height * 4 }, () => 255))
      .on('plugin:image|size', () => ({ width, height }));
  }

  it('saves the encoded image and releases the shell image', async () => {
    const native = withImage(new FakeNative()).on('save_clipboard_image_to_file', () => '/tmp/zelto_paste_1.png');
    const encode = vi.fn(async () => ({ bytes: new Uint8Array([1, 2, 3]), type: 'image/png' }));
    expect(await new ClipboardPort(native, encode).readImageFromClipboard()).toBe('/tmp/zelto_paste_1.png');
    expect(encode).toHaveBeenCalledWith(expect.any(Uint8ClampedArray), { width: 1, height: 1 });
    expect(native.called('save_clipboard_image_to_file')).toEqual([{ base64Data: 'AQID', extension: 'png' }]);
    expect(native.called('plugin:resources|close')).toEqual([{ rid: 9 }]);
  });

  it('a JPEG is saved as jpg', async () => {
    const native = withImage(new FakeNative());
    await new ClipboardPort(native, async () => ({
      bytes: new Uint8Array([1]),
      type: 'image/jpeg',
    })).readImageFromClipboard();
    expect(native.called('save_clipboard_image_to_file')[0]?.['extension']).toBe('jpg');
  });

  const png = async () => ({ bytes: new Uint8Array([1]), type: 'image/png' });
  it.each([
    [
      'the clipboard holds no image',
      (n: FakeNative) =>
        n.on('plugin:clipboard-manager|read_image', () => {
          throw 'The clipboard contents were not available in the requested format';
        }),
      png,
    ],
    ['the shell answers nothing', (n: FakeNative) => n, png],
    [
      'the size does not fit the pixels',
      (n: FakeNative) => withImage(n).on('plugin:image|size', () => ({ width: 2, height: 2 })),
      png,
    ],
    [
      'the encoder fails',
      withImage,
      async () => {
        throw new Error('Canvas 2D context not available');
      },
    ],
    [
      'saving fails',
      (n: FakeNative) =>
        withImage(n).on('save_clipboard_image_to_file', () => {
          throw 'Failed to write image to temp file: disk full';
        }),
      png,
    ],
  ])('null when %s', async (_name, arrange, encode) => {
    const native = arrange(new FakeNative());
    await expect(new ClipboardPort(native, encode).readImageFromClipboard()).resolves.toBeNull();
  });
});

describe('FileSystemPort.watchChanges$', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('counts content changes, creations and removals, debounced, and ends the watch', async () => {
    const native = new FakeNative().on('plugin:fs|watch', () => 4);
    let notified = 0;
    const sub = new FileSystemPort(native)
      .watchChanges$(['/w/a', new URL('file:///w/b%20c')])
      .subscribe(() => notified++);
    await vi.advanceTimersByTimeAsync(0);
    expect(native.called('plugin:fs|watch')[0]).toMatchObject({ paths: ['/w/a', '/w/b c'], options: { delayMs: 200 } });
    const channel = native.channelOf('plugin:fs|watch', 'onEvent');
    native.send(channel, { type: { modify: { kind: 'metadata', mode: 'any' } } });
    native.send(channel, { type: { access: { kind: 'open' } } });
    await vi.advanceTimersByTimeAsync(1000);
    expect(notified).toBe(0);
    native.send(channel, { type: { modify: { kind: 'data', mode: 'content' } } });
    await vi.advanceTimersByTimeAsync(200);
    native.send(channel, { type: { create: { kind: 'file' } } });
    await vi.advanceTimersByTimeAsync(299);
    expect(notified).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(notified).toBe(1);
    native.send(channel, { type: { remove: { kind: 'file' } } });
    await vi.advanceTimersByTimeAsync(300);
    expect(notified).toBe(2);
    sub.unsubscribe();
    expect(native.called('plugin:fs|unwatch')).toEqual([{ rid: 4 }]);
    expect(native.channels.has(channel)).toBe(false);
  });

  it('takes the caller delay, refuses URLs that are not file URLs', async () => {
    const native = new FakeNative();
    const port = new FileSystemPort(native);
    port.watchChanges$('/w', { delayMs: 50 }).subscribe().unsubscribe();
    expect(native.called('plugin:fs|watch')[0]).toMatchObject({ options: { delayMs: 50 } });
    let error: unknown;
    port.watchChanges$(new URL('https://example.org/x')).subscribe({ error: (e) => (error = e) });
    expect(error).toEqual(new Error('Must be a file URL.'));
  });

  it('unwatches a watch that resolves after the subscriber left', async () => {
    let resolve: (rid: number) => void = () => {};
    const native = new FakeNative().on('plugin:fs|watch', () => new Promise((r) => (resolve = r)));
    new FileSystemPort(native).watchChanges$('/w').subscribe().unsubscribe();
    resolve(11);
    await vi.advanceTimersByTimeAsync(0);
    expect(native.called('plugin:fs|unwatch')).toEqual([{ rid: 11 }]);
  });
});

describe('FileSystemPort.convertFileSrc', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  const key = 'ab'.repeat(32);
  const http = {
    protocol: 'http:',
    origin: 'http://127.0.0.1:4100',
    port: '4100',
    hash: '',
    pathname: '/',
    search: '',
  };
  it.each([
    [
      'the window shell',
      { protocol: 'zelto:', origin: 'zelto://localhost' },
      { assetKey: key },
      '/home/u/bg 1.png',
      'asset://localhost/%2Fhome%2Fu%2Fbg%201.png',
    ],
    [
      'the browser backend, with the page key',
      http,
      { assetKey: key },
      '/home/u/a#b?c%.png',
      `http://127.0.0.1:4100/__asset/${key}/%2Fhome%2Fu%2Fa%23b%3Fc%25.png`,
    ],
    [
      'the browser backend, a page the application did not open',
      http,
      undefined,
      '/x',
      'http://127.0.0.1:4100/__asset//%2Fx',
    ],
  ])('%s', (_name, location, handoff, path, expected) => {
    vi.stubGlobal('location', location);
    vi.stubGlobal('sessionStorage', { getItem: () => null, setItem: () => {} });
    if (handoff) vi.stubGlobal('__ZELTO_BRIDGE__', { label: 'main', secret: 's', port: 4100, ...handoff });
    expect(new FileSystemPort(new FakeNative()).convertFileSrc(path)).toBe(expected);
  });
});
