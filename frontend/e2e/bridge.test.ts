// The bridge against the real test application (browser window backend), from Node with `ws`.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { Bridge, BridgeEvent, Channel, ChannelMessage } from '../src/app/ports/bridge/bridge';
import { fs as shellFs, opener, os, ShellWindow } from '../src/app/ports/bridge/services';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { TestApp, WindowAddress, connect, eventually, sleep } from './app_fixture';

describe('bridge', () => {
  const app = new TestApp();
  let mainWindow: WindowAddress;
  let second: WindowAddress;
  const open: Bridge[] = [];
  const bridge = (w: WindowAddress) => {
    const b = connect(w);
    open.push(b);
    return b;
  };

  before(async () => {
    app.start(['--second-window', '--data-dir', join(app.dir, 'webview')]);
    mainWindow = await app.window('main');
    second = await app.window('win-1');
  });

  after(async () => {
    for (const b of open) b.close();
    await app.stop();
  });

  test('commands answer, fail with their error value, and unknown ones are not found', async () => {
    const b = bridge(mainWindow);
    assert.deepEqual(await b.invoke('echo', { value: { a: [1, 'two'] } }), { a: [1, 'two'] });
    assert.equal(await b.invoke('echo', {}), null);
    await assert.rejects(b.invoke('nope'), (e) => e === 'Command nope not found');
    await assert.rejects(b.invoke('Echo'), (e) => e === 'Command Echo not found');
    await assert.rejects(b.invoke('fail'), (e) => {
      assert.deepEqual(e, { code: 'sessionNotFound', message: 'No session runs under t1' });
      return true;
    });
  });

  test('arguments that are not an object are refused before any command runs', async () => {
    const ws = new WebSocket(
      `ws://127.0.0.1:${mainWindow.port}/bridge`,
      ['zelto-bridge', `zelto-secret.${mainWindow.secret}`],
      {
        origin: `http://127.0.0.1:${mainWindow.port}`,
      },
    );
    await new Promise((r, j) => {
      ws.on('open', r);
      ws.on('error', j);
    });
    const replies: unknown[] = [];
    ws.on('message', (data) => replies.push(JSON.parse(String(data))));
    ws.send(JSON.stringify({ t: 'invoke', id: 1, cmd: 'record', args: [1, 2] }));
    ws.send('not json');
    ws.send(JSON.stringify({ t: 'invoke', id: 2, cmd: 'echo' }));
    await eventually(() => (replies.length === 2 ? true : undefined), 'two replies');
    assert.deepEqual(replies, [
      { t: 'reply', id: 1, ok: false, error: 'invalid args for command `record`: the arguments are not an object' },
      { t: 'reply', id: 2, ok: true, value: null },
    ]);
    ws.close();
  });

  test('the calling window comes from the socket, not from the arguments', async () => {
    const b = bridge(second);
    const config = await b.invoke<{ label: string }>('test_config', { label: 'main' });
    assert.equal(config.label, 'win-1');
  });

  test('calls reach the application in the order they were sent', async () => {
    const b = bridge(mainWindow);
    await Promise.all(Array.from({ length: 200 }, (_, n) => b.invoke('record', { n })));
    const recorded = await b.invoke<number[]>('recorded');
    assert.deepEqual(
      recorded,
      Array.from({ length: 200 }, (_, n) => n),
    );
  });

  test('a channel gets messages 0..2 in order, then the end mark', async () => {
    const b = bridge(mainWindow);
    const got: ChannelMessage<unknown>[] = [];
    let ended = false;
    const channel = new Channel<unknown>((m) => got.push(m), b);
    channel.onend = () => (ended = true);
    assert.equal(await b.invoke('stream', { onData: channel, count: 3 }), channel.id);
    await eventually(() => (ended ? true : undefined), 'the end mark');
    assert.deepEqual(
      got.map((m) => [...(m as Uint8Array)]),
      [
        [0, 0xab],
        [1, 0xab],
        [2, 0xab],
      ],
    );
    assert.equal(channel.ended, true);
  });

  test('a flood of channel messages arrives whole and in order', async () => {
    const b = bridge(mainWindow);
    const got: number[] = [];
    let ended = false;
    const channel = new Channel<unknown>((m) => got.push((m as Uint8Array)[0]! | ((m as Uint8Array)[1]! << 8)), b);
    channel.onend = () => (ended = true);
    const count = 20000;
    await b.invoke('stream', { onData: channel, count });
    await eventually(() => (ended ? true : undefined), 'the end mark', 20000);
    assert.equal(got.length, count);
    assert.ok(
      got.every((v, i) => v === ((i & 0xff) | (0xab << 8))),
      'messages out of order or changed',
    );
  });

  test('JSON channel messages carry their values', async () => {
    const b = bridge(mainWindow);
    const got: unknown[] = [];
    let ended = false;
    const channel = new Channel<unknown>((m) => got.push(m), b);
    channel.onend = () => (ended = true);
    await b.invoke('stream_json', { onData: channel, count: 3 });
    await eventually(() => (ended ? true : undefined), 'the end mark');
    assert.deepEqual(got, [{ n: 0 }, { n: 1 }, { n: 2 }]);
  });

  test('a channel argument that names no channel is refused', async () => {
    const b = bridge(mainWindow);
    for (const onData of ['__CHANNEL__:', '__CHANNEL__:-1', '__CHANNEL__:4294967296', 'channel:1', 7]) {
      await assert.rejects(b.invoke('stream', { onData }), /invalid args `onData` for command `stream`/);
    }
  });

  test('an event to main reaches main; win-1 takes it only with an app-wide listener', async () => {
    const m = bridge(mainWindow);
    const w = bridge(second);
    const atMain: BridgeEvent<unknown>[] = [];
    const atSecond: BridgeEvent<unknown>[] = [];
    const appWide: BridgeEvent<unknown>[] = [];
    await m.listen('ping', (e) => atMain.push(e));
    await w.listen('ping', (e) => atSecond.push(e));
    await w.invoke('echo'); // the window's socket is open
    await m.invoke('emit_to', { target: 'main', event: 'ping', payload: 1 });
    // The same socket carries both, so the second arriving means the first would have.
    await m.invoke('emit_all', { event: 'ping', payload: 2 });
    await eventually(() => (atSecond.length && atMain.length === 2 ? true : undefined), 'the events');
    assert.deepEqual(
      atMain.map((e) => [e.payload, e.to]),
      [
        [1, 'main'],
        [2, null],
      ],
    );
    assert.deepEqual(
      atSecond.map((e) => e.payload),
      [2],
    );

    const unlisten = await w.listen('ping', (e) => appWide.push(e), { target: 'app' });
    await w.invoke('echo'); // the listen has reached the application
    await m.invoke('emit_to', { target: 'main', event: 'ping', payload: 3 });
    await eventually(() => (appWide.length ? true : undefined), 'the app-wide event');
    assert.deepEqual(
      appWide.map((e) => [e.payload, e.to]),
      [[3, 'main']],
    );
    assert.deepEqual(
      atSecond.map((e) => e.payload),
      [2],
    );
    unlisten();
    await w.invoke('echo');
    await m.invoke('emit_to', { target: 'main', event: 'ping', payload: 4 });
    await m.invoke('emit_all', { event: 'ping', payload: 5 });
    await eventually(() => (atSecond.length === 2 ? true : undefined), 'the last event');
    assert.deepEqual(
      appWide.map((e) => e.payload),
      [3],
    );
  });

  test('events for a window whose page has not connected wait for it', async () => {
    const m = bridge(mainWindow);
    await m.invoke('build_window', { label: 'win-2' });
    const late = await app.window('win-2');
    await m.invoke('emit_to', { target: 'win-2', event: 'early', payload: 'a' });
    await m.invoke('emit_all', { event: 'early', payload: 'b' });
    await m.invoke('emit_to', { target: 'win-9', event: 'early', payload: 'nobody' });
    const w = bridge(late);
    const got: unknown[] = [];
    await w.listen('early', (e) => got.push(e.payload));
    await eventually(() => (got.length === 2 ? true : undefined), 'the kept events');
    assert.deepEqual(got, ['a', 'b']);
  });

  test('a reconnect of the same window replaces its socket', async () => {
    const first = new WebSocket(
      `ws://127.0.0.1:${second.port}/bridge`,
      ['zelto-bridge', `zelto-secret.${second.secret}`],
      {
        origin: `http://127.0.0.1:${second.port}`,
      },
    );
    await new Promise((r, j) => {
      first.on('open', r);
      first.on('error', j);
    });
    const closed = new Promise<number>((r) => first.on('close', (code) => r(code)));
    const b = bridge(second);
    assert.equal(await b.invoke('echo', { value: 'new' }), 'new');
    assert.equal(await closed, 1001);
  });

  test('a channel held by the application ends with its page: after a reconnect, sends fail', async () => {
    const first = bridge(mainWindow);
    const got: unknown[] = [];
    let ended = false;
    const channel = new Channel<unknown>((m) => got.push(m), first);
    channel.onend = () => (ended = true);
    await first.invoke('hold_channel', { onData: channel });
    assert.equal(await first.invoke('send_held', { value: 'one' }), 'sent');
    await eventually(() => (got.length === 1 ? true : undefined), 'the first message');
    const next = bridge(mainWindow);
    assert.equal(await next.invoke('send_held', { value: 'two', drop: true }), 'The data channel has closed.');
    assert.deepEqual(got, ['one']);
    // The replaced page's channels end with its socket.
    await eventually(() => (ended ? true : undefined), "the end of the replaced page's channel");
  });

  test('dropping a held channel sends the end mark after its messages', async () => {
    const b = bridge(mainWindow);
    const got: unknown[] = [];
    let ended = false;
    const channel = new Channel<unknown>((m) => got.push(m), b);
    channel.onend = () => (ended = true);
    await b.invoke('hold_channel', { onData: channel });
    await b.invoke('send_held', { value: 1 });
    await b.invoke('send_held', { value: 2, drop: true });
    await eventually(() => (ended ? true : undefined), 'the end mark');
    assert.deepEqual(got, [1, 2]);
  });

  test('shell services answer for the application windows only', async () => {
    const b = bridge(mainWindow);
    assert.equal(await os.platform(b), 'linux');
    assert.equal(await new ShellWindow('main', b).isVisible(), false);
    await b.invoke('build_window', { label: 'other' });
    const other = bridge(await app.window('other'));
    assert.equal(await other.invoke('echo', { value: 1 }), 1);
    await assert.rejects(os.platform(other), /not allowed on window "other"/);
  });

  test("the file of window addresses is the owner's alone", () => {
    assert.equal(statSync(app.urlsFile).mode & 0o777, 0o600);
  });

  test('log records reach the windows as log://log', async () => {
    const b = bridge(mainWindow);
    const records: { level: number; message: string }[] = [];
    await b.listen<{ level: number; message: string }>('log://log', (e) => records.push(e.payload), { target: 'app' });
    await b.invoke('log', { message: 'hello from the test' });
    const record = await eventually(
      () => records.find((r) => r.message.includes('hello from the test')),
      'the log record',
    );
    assert.deepEqual(record, { level: 4, message: '[test] hello from the test' });
  });

  test('the opener takes http, https, mailto and tel addresses only', async () => {
    const b = bridge(mainWindow);
    for (const url of ['https://example.com/', 'HTTP://example.com/', 'mailto:a@example.com', 'tel:123']) {
      assert.equal(await opener.openUrl(url, b), null);
    }
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'zelto://localhost/']) {
      await assert.rejects(opener.openUrl(url, b), new RegExp(`Not allowed to open url`));
    }
  });

  test("files: written, read and listed; the webview's own data is refused", async () => {
    const b = bridge(mainWindow);
    const folder = join(app.dir, 'files');
    await shellFs.mkdir(folder, { recursive: true }, b);
    await shellFs.writeTextFile(join(folder, 'a.txt'), 'text ü', b);
    assert.equal(await shellFs.readTextFile(join(folder, 'a.txt'), b), 'text ü');
    assert.deepEqual(await shellFs.readDir(folder, b), [
      { name: 'a.txt', isDirectory: false, isFile: true, isSymlink: false },
    ]);
    assert.equal(await shellFs.exists(join(folder, 'b.txt'), b), false);
    await shellFs.remove(folder, { recursive: true }, b);
    assert.equal(await shellFs.exists(folder, b), false);
    await assert.rejects(shellFs.readTextFile('relative.txt', b), /forbidden path/);
    const own = join(app.dir, 'webview', 'data', 'x');
    await assert.rejects(shellFs.writeTextFile(own, 'no', b), /forbidden path/);
    await assert.rejects(
      shellFs.readTextFile(join(app.dir, 'webview', 'data', '..', 'data', 'x'), b),
      /forbidden path/,
    );
  });

  const refusals: [string, (w: WindowAddress) => { url: string; protocols: string[]; origin: string }][] = [
    [
      'without the secret',
      (w) => ({
        url: `ws://127.0.0.1:${w.port}/bridge`,
        protocols: ['zelto-bridge'],
        origin: `http://127.0.0.1:${w.port}`,
      }),
    ],
    [
      'with another secret',
      (w) => ({
        url: `ws://127.0.0.1:${w.port}/bridge`,
        protocols: ['zelto-bridge', `zelto-secret.${'0'.repeat(64)}`],
        origin: `http://127.0.0.1:${w.port}`,
      }),
    ],
    [
      'without the bridge protocol',
      (w) => ({
        url: `ws://127.0.0.1:${w.port}/bridge`,
        protocols: [`zelto-secret.${w.secret}`],
        origin: `http://127.0.0.1:${w.port}`,
      }),
    ],
    [
      'with a foreign Origin',
      (w) => ({
        url: `ws://127.0.0.1:${w.port}/bridge`,
        protocols: ['zelto-bridge', `zelto-secret.${w.secret}`],
        origin: 'http://evil.example',
      }),
    ],
    [
      'with a foreign Host',
      (w) => ({
        url: `ws://localhost:${w.port}/bridge`,
        protocols: ['zelto-bridge', `zelto-secret.${w.secret}`],
        origin: `http://127.0.0.1:${w.port}`,
      }),
    ],
  ];
  for (const [name, make] of refusals) {
    test(`a socket ${name} is refused`, async () => {
      const { url, protocols, origin } = make(mainWindow);
      const status = await new Promise<number | string>((resolve) => {
        const ws = new WebSocket(url, protocols, { origin });
        ws.on('unexpected-response', (_req, res) => resolve(res.statusCode ?? 0));
        ws.on('open', () => {
          resolve('open');
          ws.close();
        });
        ws.on('error', (e) => resolve(String(e)));
      });
      assert.equal(status, 403);
    });
  }

  test('the application exits once on request, with its code', async () => {
    const b = bridge(mainWindow);
    await b.invoke('exit', { code: 7 });
    assert.equal(await app.exitCode, 7);
    assert.deepEqual(
      app.reports().filter((r) => 'exit' in r),
      [{ exit: 7 }],
    );
    await sleep(0);
  });
});

describe('restart', () => {
  test('the restart exit code starts the application again', async () => {
    const app = new TestApp();
    try {
      app.start(['--restart-once', `${app.dir}/marker`]);
      assert.equal(await app.exitCode, 0);
      assert.deepEqual(app.reports(), [{ exit: 2147483647 }, { restarted: true }, { exit: 0 }]);
    } finally {
      await app.stop();
    }
  });
});
