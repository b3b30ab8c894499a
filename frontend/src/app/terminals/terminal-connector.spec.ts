import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/headless';
import { FakeNative } from '../ports/testing/fake-native';
import { PtyPort } from '../ports/pty.port';
import { PtyClient } from './pty-client';
import { ConnectorMode, TerminalConnector, TerminalWidget } from './terminal-connector';
import { deferred, outputMessage, settle } from './testing/output-messages';

const ID = 'TE1';
const BASH = { shell_type: 'Bash' as const, path: '/bin/bash' };

// A widget that parses only when the test says so.
class SlowWidget implements TerminalWidget {
  cols = 80;
  rows = 24;
  written: string[] = [];
  private parses: (() => void)[] = [];
  private input: (d: string) => void = () => {};
  write(data: Uint8Array | string, parsed?: () => void): void {
    this.written.push(typeof data === 'string' ? data : new TextDecoder().decode(data));
    if (parsed) this.parses.push(parsed);
  }
  resize(cols: number, rows: number): void {
    this.cols = cols;
    this.rows = rows;
  }
  onData(fn: (d: string) => void) {
    this.input = fn;
    return {
      dispose: () => {
        this.input = () => {};
      },
    };
  }
  type(d: string): void {
    this.input(d);
  }
  parseAll(): void {
    const p = this.parses;
    this.parses = [];
    for (const fn of p) fn();
  }
}

function setup(mode: ConnectorMode = 'attach', hidden = false) {
  const native = new FakeNative().on('pty_attach', () => ({ version: 0 }));
  const pty = new PtyClient(new PtyPort(native), { integrationVersion: '3' });
  const events: string[] = [];
  const connector = new TerminalConnector(ID, pty, BASH, {
    mode,
    hidden: () => hidden,
    listener: {
      onSpawned: (m) => events.push(`spawned ${m}`),
      onReplayed: () => {
        events.push('replayed');
        pty.replayed(null);
      },
      onFailed: (e, m) => events.push(`failed ${m} ${(e as { code?: string }).code}`),
      onExited: (r) => events.push(`exited ${r.kind}`),
      onTakenOver: (by) => events.push(`takenOver ${by.name}`),
      onHandedBack: () => events.push('handedBack'),
    },
  });
  const channel = () => native.channelOf(mode === 'attach' ? 'pty_attach' : 'pty_spawn');
  const acks = () => native.called('pty_ack').map((a) => a['seq']);
  const writes = () => native.called('pty_write').map((a) => a['data']);
  return { native, pty, connector, events, channel, acks, writes };
}

// Lets a headless terminal parse everything written so far.
const parsedBy = (term: Terminal) => new Promise<void>((r) => term.write('', () => setTimeout(r, 0)));

describe('TerminalConnector', () => {
  it('drops keys during a replay and sends them once the last piece is parsed', async () => {
    const s = setup('attach');
    const term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
    await s.connector.registerTerminal(term);
    expect(s.events).toEqual(['spawned attach']);
    term.input('lost');
    s.native.send(s.channel(), outputMessage(0, 1, 'one\r\n'));
    s.native.send(s.channel(), outputMessage(1, 2, 'two'));
    term.input('also lost');
    expect(s.connector.isReplaying()).toBe(true);
    await parsedBy(term);
    term.input('x');
    expect(s.events).toEqual(['spawned attach', 'replayed']);
    expect(s.writes()).toEqual(['x']);
    // One acknowledgement per parse slice of the widget: a slow machine may split the two.
    expect(s.acks().at(-1)).toBe(1);
    expect(s.native.called('pty_replayed')).toEqual([{ terminalId: ID, size: null }]);
  });

  it('a replay piece resizes the widget before its own bytes, after the output written before', async () => {
    const s = setup('attach');
    const term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
    await s.connector.registerTerminal(term);
    // "\x1b[999C" moves to the last column, so where the letter lands shows the width it met.
    s.native.send(s.channel(), outputMessage(0, 1, '\x1b[999CA\r\n', 80, 24));
    s.native.send(s.channel(), outputMessage(1, 2, '\x1b[999CB', 100, 30));
    await parsedBy(term);
    const line = (i: number) => term.buffer.active.getLine(i)!.translateToString(true);
    expect([line(0).length, line(1).length]).toEqual([80, 100]);
    expect([term.cols, term.rows]).toEqual([100, 30]);
  });

  it('spawns with the widget size, and live output ends no replay it never had', async () => {
    const s = setup('spawn');
    const w = new SlowWidget();
    w.cols = 132;
    await s.connector.registerTerminal(w);
    expect(s.native.called('pty_spawn')[0]!['options']).toMatchObject({ size: { cols: 132, rows: 24 } });
    w.type('ls\r');
    s.native.send(s.channel(), outputMessage(0, 0, 'out'));
    await settle();
    w.parseAll();
    await settle();
    expect(s.events).toEqual(['spawned spawn']);
    expect(s.writes()).toEqual(['ls\r']);
    expect(s.acks()).toEqual([0]);
  });

  it('joins the live messages of one task into one write, acknowledged once after it is parsed', async () => {
    const s = setup('spawn');
    const w = new SlowWidget();
    await s.connector.registerTerminal(w);
    for (const [seq, text] of ['a', 'b', 'c'].entries()) s.native.send(s.channel(), outputMessage(seq, 0, text));
    await settle();
    expect(w.written).toEqual(['abc']);
    expect(s.acks()).toEqual([]);
    w.parseAll();
    await settle();
    expect(s.acks()).toEqual([2]);
    s.native.send(s.channel(), outputMessage(3, 0, 'd'));
    await settle();
    expect(w.written).toEqual(['abc', 'd']);
  });

  it('keeps the order of live output and replay pieces that arrive in one task', async () => {
    const s = setup('attach');
    const w = new SlowWidget();
    await s.connector.registerTerminal(w);
    s.native.send(s.channel(), outputMessage(0, 1, 'r0'));
    s.native.send(s.channel(), outputMessage(1, 2, 'r1'));
    s.native.send(s.channel(), outputMessage(2, 0, 'x'));
    s.native.send(s.channel(), outputMessage(3, 0, 'y'));
    await settle();
    // The empty writes are the size checks in front of each replay piece.
    expect(w.written).toEqual(['', 'r0', '', 'r1', 'xy']);
    w.parseAll();
    await settle();
    expect(s.acks().at(-1)).toBe(3);
    expect(s.connector.isReplaying()).toBe(false);
  });

  it.each([
    // [hidden, message sizes, acknowledged before any parse, after parsing all]
    ['visible: only after parsing', false, [10, 10], [], [1]],
    ['hidden: on receipt', true, [10, 10], [1], [1]],
    ['hidden: on receipt up to 16 MiB unparsed, then after parsing', true, [16 * 1024 * 1024, 1], [0], [0, 1]],
  ])('%s', async (_name, hidden, sizes, early, late) => {
    const s = setup('spawn', hidden);
    const w = new SlowWidget();
    await s.connector.registerTerminal(w);
    sizes.forEach((n, seq) => s.native.send(s.channel(), outputMessage(seq, 0, new Uint8Array(n))));
    await settle();
    expect(s.acks()).toEqual(early);
    w.parseAll();
    await settle();
    expect(s.acks()).toEqual(late);
  });

  it('output and parse callbacks of an earlier start neither acknowledge nor end the new replay', async () => {
    const s = setup('spawn');
    const w = new SlowWidget();
    await s.connector.registerTerminal(w);
    s.native.send(s.channel(), outputMessage(0, 0, 'old'));
    const oldChannel = s.channel();
    const attach = deferred<{ version: number }>();
    s.native.on('pty_attach', () => attach.promise);
    const restarted = s.connector.restart('attach');
    await settle();
    w.parseAll();
    s.native.send(oldChannel, outputMessage(1, 0, 'stale'));
    attach.resolve({ version: 0 });
    await restarted;
    await settle();
    expect(s.acks()).toEqual([]);
    expect(s.connector.isReplaying()).toBe(true);
    expect(w.written).toEqual(['old']);
    expect(s.native.channels.has(oldChannel)).toBe(false);
  });

  it('a failed open ends the replay and reports the mode', async () => {
    const s = setup('attach');
    s.native.on('pty_attach', () => {
      throw { code: 'sessionNotFound', message: 'gone' };
    });
    await s.connector.registerTerminal(new SlowWidget());
    expect(s.connector.isReplaying()).toBe(false);
    expect(s.events).toEqual(['replayed', 'failed attach sessionNotFound']);
  });

  it('hands on exit, take-over and hand-back, and stops after dispose', async () => {
    const s = setup('attach');
    const w = new SlowWidget();
    await s.connector.registerTerminal(w);
    const state = (version: number, shown: unknown) =>
      s.native.emit(`pty-session-state:${ID}`, { version, shown, readers: [], stopped: false, ended: null });
    state(1, { kind: 'other', by: { name: 'win-2' } });
    state(2, { kind: 'nobody', yours: true });
    s.native.emit(`pty-exit:${ID}`, { reason: { kind: 'exited', code: 0 } });
    s.connector.dispose();
    s.native.emit(`pty-exit:${ID}`, { reason: { kind: 'hungUp' } });
    w.type('after');
    expect(s.events).toEqual(['spawned attach', 'takenOver win-2', 'handedBack', 'exited exited']);
    expect(s.writes()).toEqual([]);
  });
});
