import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/headless';
import { FakeNative } from '../ports/testing/fake-native';
import { PtyPort } from '../ports/pty.port';
import { PtyClient } from './pty-client';
import { ReadAlongConnector, ReadAlongRenderer } from './read-along-connector';
import { outputMessage, settle } from './testing/output-messages';

const ID = 'TE1';

async function setup() {
  const native = new FakeNative().on('pty_attach', () => ({ version: 0 }));
  const pty = new PtyClient(new PtyPort(native), { integrationVersion: '3' });
  await pty.attach(ID, () => {});
  native.emit(`pty-session-state:${ID}`, {
    version: 1,
    shown: { kind: 'other', by: { name: 'win-2' } },
    readers: [],
    stopped: false,
    ended: null,
  });
  const term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
  const log: string[] = [];
  const renderer: ReadAlongRenderer = {
    terminal: term,
    open: (_c, ligatures) => log.push(`open ${ligatures}`),
    setOptions: () => {},
    dispose: () => log.push('renderer disposed'),
  };
  const connector = new ReadAlongConnector(
    pty,
    renderer,
    {
      onFailed: (e) => log.push(`failed ${(e as { code: string }).code}`),
      onStopped: () => log.push('stopped'),
    },
    () => false,
  );
  const parsed = () => new Promise<void>((r) => term.write('', () => setTimeout(r, 0)));
  const screen = () => term.buffer.active.getLine(0)!.translateToString(true);
  return { native, pty, term, log, connector, parsed, screen };
}

describe('ReadAlongConnector', () => {
  it('follows output read-only, starts over on a fresh widget when the stream ends, acknowledging each stream', async () => {
    const s = await setup();
    await s.connector.open({} as HTMLElement, true);
    expect(s.term.options.disableStdin).toBe(true);
    const first = s.native.channelOf('pty_watch');
    s.native.send(first, outputMessage(0, 2, 'first', 100, 30));
    await s.parsed();
    expect(s.screen()).toBe('first');
    expect(s.term.cols).toBe(100);
    s.native.emit(`pty-watch-ended:${ID}`, null);
    await s.parsed();
    await settle();
    expect(s.native.called('pty_watch')).toHaveLength(2);
    const second = s.native.channelOf('pty_watch');
    s.native.send(second, outputMessage(0, 2, 'again', 100, 30));
    await s.parsed();
    expect(s.screen()).toBe('again');
    expect(s.native.called('pty_ack')).toEqual([
      { terminalId: ID, channel: first, seq: 0 },
      { terminalId: ID, channel: second, seq: 0 },
    ]);
  });

  it('gives up when read-along is stopped', async () => {
    const s = await setup();
    await s.connector.open({} as HTMLElement, false);
    s.native.emit(`pty-session-state:${ID}`, {
      version: 2,
      shown: { kind: 'other', by: { name: 'win-2' } },
      readers: [],
      stopped: true,
      ended: null,
    });
    await s.parsed();
    await settle();
    expect(s.log).toEqual(['open false', 'stopped']);
    expect(s.native.called('pty_watch')).toHaveLength(1);
  });

  it.each([
    ['readAlongStopped is a stop', 'readAlongStopped', ['stopped']],
    ['a raced code is ignored', 'sessionNotFound', []],
    ['another failure is reported', 'io', ['failed io']],
  ])('a failing pty_watch: %s', async (_name, code, want) => {
    const s = await setup();
    s.native.on('pty_watch', () => {
      throw { code, message: code };
    });
    await s.connector.open({} as HTMLElement, false);
    expect(s.log.slice(1)).toEqual(want);
  });

  it("dispose ends this window's read-along once", async () => {
    const s = await setup();
    await s.connector.open({} as HTMLElement, false);
    s.connector.dispose();
    s.connector.dispose();
    await settle();
    expect(s.native.called('pty_unwatch')).toEqual([{ terminalId: ID, host: null }]);
    expect(s.log).toEqual(['open false', 'renderer disposed']);
  });
});
