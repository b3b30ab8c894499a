import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../ports/testing/fake-native';
import { HostError } from '../ports/host-error';
import { OtherZelto, PtyPort, SessionView, Shown } from '../ports/pty.port';
import { PtyClient, PtyFault } from './pty-client';
import { deferred, outputMessage, settle } from './testing/output-messages';

const ID = 'TE1';
const A: OtherZelto = { name: 'work', machine: null };
const B: OtherZelto = { name: 'laptop', machine: 'peer-2' };
const BASH = { shell_type: 'Bash' as const, path: '/bin/bash' };

function view(version: number, shown: Shown, more: Partial<SessionView> = {}): SessionView {
  return { version, shown, readers: [], stopped: false, ended: null, ...more };
}

function setup(host: string | null = null) {
  const native = new FakeNative().on('pty_attach', () => ({ version: 0 }));
  const client = new PtyClient(new PtyPort(native), { host, integrationVersion: '3' });
  const faults: PtyFault[] = [];
  client.faults$.subscribe((f) => faults.push(f));
  const heard: string[] = [];
  client.onTakenOver((by) => heard.push(`takenOver ${by.name}`));
  client.onHandedBack(() => heard.push('handedBack'));
  client.onExit((n) => heard.push(`exit ${n.reason.kind}`));
  const state = (v: SessionView) => native.emit(`pty-session-state:${ID}`, v);
  const commands = () => native.calls.map((c) => c.command).filter((c) => c !== 'pty_ack');
  return { native, client, faults, heard, state, commands };
}

// An attach whose answer the test gives.
function pendingAttach(s: ReturnType<typeof setup>, chunks: string[] = []) {
  const answer = deferred<{ version: number }>();
  s.native.on('pty_attach', () => answer.promise);
  const opened = s.client.attach(ID, (m) => chunks.push(new TextDecoder().decode(m.data)));
  return { answer, opened };
}

const fail = (code: string) => () => {
  throw { code, message: `failed: ${code}` };
};

afterEach(() => vi.useRealTimers());

describe('PtyClient opening', () => {
  it.each([
    // Held states while opening: only the newest is kept, and the attach result's version is the floor.
    ['v5 then v4 held, result v3: only v5 is taken in', 3, ['takenOver work']],
    ['result v7 makes both held states stale', 7, []],
  ])('%s', async (_name, resultVersion, want) => {
    const s = setup();
    const { answer, opened } = pendingAttach(s);
    await settle();
    s.state(view(5, { kind: 'other', by: A }));
    s.state(view(4, { kind: 'other', by: B }));
    answer.resolve({ version: resultVersion });
    await opened;
    expect(s.heard).toEqual(want);
    expect(s.client.state.kind).toBe(want.length ? 'takenOver' : 'live');
  });

  it('an end reported while opening is taken in at once, and later states are ignored', async () => {
    const s = setup();
    const { answer, opened } = pendingAttach(s);
    await settle();
    s.state(view(2, { kind: 'you' }, { ended: { kind: 'exited', code: 3 } }));
    s.state(view(9, { kind: 'other', by: A }));
    answer.resolve({ version: 1 });
    await opened;
    expect(s.heard).toEqual(['exit exited']);
    expect(s.client.isLive).toBe(false);
  });

  it('closing the pane for good while pty_attach is pending closes the output and then sends pty_pane_closed', async () => {
    const s = setup();
    const chunks: string[] = [];
    const { answer, opened } = pendingAttach(s, chunks);
    await settle();
    const channel = s.native.channelOf('pty_attach');
    s.client.dispose();
    expect(s.native.called('pty_pane_closed')).toEqual([]);
    answer.resolve({ version: 1 });
    await opened;
    s.native.send(channel, outputMessage(0, 0, 'late'));
    expect(chunks).toEqual([]);
    expect(s.native.channels.has(channel)).toBe(false);
    expect(s.native.called('pty_pane_closed')).toEqual([{ host: null, terminalId: ID }]);
  });

  it('a failed open returns to idle and passes the error on', async () => {
    const s = setup();
    s.native.on('pty_spawn', fail('shellAlreadyRuns'));
    await expect(s.client.spawn(ID, BASH, { cols: 80, rows: 24 }, () => {})).rejects.toMatchObject({
      code: 'shellAlreadyRuns',
    });
    expect(s.client.state.kind).toBe('idle');
    expect(s.native.channels.size).toBe(0);
  });

  it('spawns with the native spelling of the options and the integration version', async () => {
    const s = setup();
    await s.client.spawn(ID, BASH, { cols: 100, rows: 30 }, () => {});
    expect(s.native.called('pty_spawn')[0]!['options']).toEqual({
      terminal_id: ID,
      size: { cols: 100, rows: 30 },
      profile: BASH,
      integration_version: '3',
    });
    expect(s.client.isLive).toBe(true);
  });

  it.each([
    [
      'disposed',
      (s: ReturnType<typeof setup>) => {
        s.client.dispose();
        return s.client.attach(ID, () => {});
      },
      'The PTY is disposed.',
    ],
    [
      'closed while its listeners were made',
      (s: ReturnType<typeof setup>) => {
        s.native.holdListens = true;
        const opened = s.client.attach(ID, () => {});
        s.client.release();
        s.native.releaseListens();
        return opened;
      },
      'The PTY was closed while it opened.',
    ],
    [
      'spawn on a paired machine',
      (s: ReturnType<typeof setup>) => {
        const c = new PtyClient(new PtyPort(s.native), { host: 'peer-2', integrationVersion: '3' });
        return c.spawn(ID, BASH, { cols: 80, rows: 24 }, () => {});
      },
      'A shell on another machine is never started from here.',
    ],
    [
      'read along of a shell not shown elsewhere',
      (s: ReturnType<typeof setup>) => s.client.readAlong(() => {}),
      'Only a shell shown elsewhere is read along.',
    ],
  ])('refuses: %s', async (_name, act, text) => {
    const s = setup();
    await expect(act(s)).rejects.toThrow(text);
    await settle();
    expect(s.native.listening(`pty-exit:${ID}`)).toBe(0);
    expect(s.native.called('pty_attach')).toEqual([]);
  });
});

describe('PtyClient session states', () => {
  it('two states showing the same other instance notify once; another instance notifies again', async () => {
    const s = setup();
    await s.client.attach(ID, () => {});
    s.state(view(1, { kind: 'other', by: { name: 'work' } }));
    s.state(view(2, { kind: 'other', by: { name: 'work', machine: null } }));
    s.state(view(3, { kind: 'other', by: B }));
    expect(s.heard).toEqual(['takenOver work', 'takenOver laptop']);
  });

  it('taken over closes the live output and is handed back when nobody shows it any more', async () => {
    const s = setup();
    const chunks: string[] = [];
    await s.client.attach(ID, (m) => chunks.push(new TextDecoder().decode(m.data)));
    const channel = s.native.channelOf('pty_attach');
    s.state(view(1, { kind: 'other', by: A }));
    s.native.send(channel, outputMessage(0, 0, 'after'));
    s.client.write('ignored');
    s.state(view(2, { kind: 'nobody', yours: false }));
    expect(s.client.state.kind).toBe('takenOver');
    s.state(view(3, { kind: 'nobody', yours: true }));
    expect(chunks).toEqual([]);
    expect(s.heard).toEqual(['takenOver work', 'handedBack']);
    expect(s.client.state).toEqual({ kind: 'handedBack', terminalId: ID, by: A });
    expect(s.native.called('pty_write')).toEqual([]);
    const late: string[] = [];
    s.client.onHandedBack(() => late.push('at once'));
    s.client.onTakenOver((by) => late.push(`by ${by.name}`));
    expect(late).toEqual(['at once', 'by work']);
  });

  it('readers are published while shown here; an empty list after an empty one is not', async () => {
    const s = setup();
    await s.client.attach(ID, () => {});
    const lists: string[][] = [];
    s.client.onReaders((r) => lists.push(r.map((x) => x.name ?? '')));
    s.state(view(1, { kind: 'you' }, { readers: [] }));
    s.state(view(2, { kind: 'you' }, { readers: [A] }));
    s.state(view(3, { kind: 'you' }, { readers: [] }));
    s.state(view(4, { kind: 'you' }, { readers: [] }));
    expect(lists).toEqual([[], ['work'], []]);
  });

  it.each([
    ['sessionNotFound is an exit by another client', 'sessionNotFound', ['exit killedByAnotherClient'], false],
    ['another raced code is ignored', 'connectionLost', [], false],
    ['any other error is passed on', 'io', [], true],
  ])('pty_follow failing: %s', async (_name, code, heard, rejects) => {
    const s = setup();
    s.native.on('pty_follow', fail(code));
    const followed = s.client.watchShownElsewhere(ID, A);
    if (rejects) await expect(followed).rejects.toMatchObject({ code });
    else await followed;
    expect(s.heard).toEqual(heard);
    expect(s.client.state.kind).toBe('takenOver');
  });

  it('pty_follow takes in the current view', async () => {
    const s = setup();
    s.native.on('pty_follow', () => view(4, { kind: 'nobody', yours: true }));
    await s.client.watchShownElsewhere(ID, A);
    expect(s.native.called('pty_follow')).toEqual([{ terminalId: ID, host: null }]);
    expect(s.heard).toEqual(['handedBack']);
  });
});

describe('PtyClient ending', () => {
  async function takenOverLocally(s: ReturnType<typeof setup>) {
    s.native.on('pty_follow', () => view(1, { kind: 'other', by: A }));
    await s.client.watchShownElsewhere(ID, A);
  }
  it.each([
    [
      'dispose of a live shell',
      null,
      async (s: ReturnType<typeof setup>) => {
        await s.client.attach(ID, () => {});
      },
      'dispose',
      1,
    ],
    ['dispose of a shell taken over on this machine', null, takenOverLocally, 'dispose', 1],
    ['dispose of a shell taken over on a paired machine', 'peer-2', takenOverLocally, 'dispose', 0],
    [
      'release of a live shell',
      null,
      async (s: ReturnType<typeof setup>) => {
        await s.client.attach(ID, () => {});
      },
      'release',
      0,
    ],
    [
      'release of a handed-back shell',
      null,
      async (s: ReturnType<typeof setup>) => {
        s.native.on('pty_follow', () => view(1, { kind: 'nobody', yours: true }));
        await s.client.watchShownElsewhere(ID, A);
      },
      'release',
      0,
    ],
  ] as const)('%s', async (_name, host, arrange, how, closes) => {
    const s = setup(host);
    await arrange(s);
    s.client[how]();
    s.client[how]();
    await settle();
    expect(s.native.called('pty_pane_closed')).toHaveLength(closes);
    if (closes) expect(s.native.called('pty_pane_closed')[0]).toEqual({ host, terminalId: ID });
    expect(s.native.listening(`pty-session-state:${ID}`)).toBe(0);
    expect(s.client.state).toEqual({ kind: 'disposed', endsShell: how === 'dispose' });
  });
});

describe('PtyClient resizing and faults', () => {
  it.each([
    ['a resize while opening is sent once live', false, [{ terminalId: ID, size: { cols: 120, rows: 40 } }]],
    ['unless pty_replayed carried a size first', true, []],
  ])('%s', async (_name, replayedFirst, want) => {
    const s = setup();
    const { answer, opened } = pendingAttach(s);
    await settle();
    s.client.resize({ cols: 100, rows: 30 });
    s.client.resize({ cols: 0, rows: 30 });
    s.client.resize({ cols: 120, rows: 40 });
    if (replayedFirst) s.client.replayed({ cols: 90, rows: 20 });
    expect(s.native.called('pty_resize')).toEqual([]);
    answer.resolve({ version: 1 });
    await opened;
    expect(s.native.called('pty_resize')).toEqual(want);
    s.client.resize({ cols: 81.5, rows: 20 });
    expect(s.native.called('pty_resize')).toEqual(want);
  });

  it('acknowledges on the current stream and reports failures unless raced', async () => {
    const s = setup();
    await s.client.attach(ID, () => {});
    const channel = s.native.channelOf('pty_attach');
    s.native.on('pty_ack', fail('connectionLost'));
    s.client.ack(4);
    s.native.on('pty_ack', fail('io'));
    s.client.ack(5);
    s.native.on('pty_write', fail('invalidRequest'));
    s.client.write('x');
    await settle();
    expect(s.native.called('pty_ack')).toEqual([
      { terminalId: ID, channel, seq: 4 },
      { terminalId: ID, channel, seq: 5 },
    ]);
    expect(s.faults.map((f) => [f.operation, (f.error as HostError).code, f.context])).toEqual([
      ['ack', 'io', { terminalId: ID, seq: 5 }],
      ['write', 'invalidRequest', { terminalId: ID }],
    ]);
  });

  it('a gap that does not fill becomes an onData fault', async () => {
    vi.useFakeTimers();
    const s = setup();
    const chunks: number[] = [];
    await s.client.attach(ID, (m) => chunks.push(m.seq));
    const channel = s.native.channelOf('pty_attach');
    s.native.send(channel, outputMessage(0, 0, 'a'));
    s.native.send(channel, outputMessage(3, 0, 'd'));
    vi.advanceTimersByTime(3000);
    expect(chunks).toEqual([0, 3]);
    expect(s.faults).toHaveLength(1);
    expect(s.faults[0]!.operation).toBe('onData');
    expect((s.faults[0]!.error as Error).message).toBe('PTY output chunks 1..2 were lost in transit and skipped');
    expect(s.faults[0]!.context).toEqual({ fromSeq: 1, toSeq: 3, terminalId: ID });
  });
});

describe('PtyClient read-along', () => {
  async function takenOver(s: ReturnType<typeof setup>) {
    await s.client.attach(ID, () => {});
    s.state(view(1, { kind: 'other', by: A }));
  }

  it('pty_unwatch waits for the pty_watch it ends', async () => {
    const s = setup();
    await takenOver(s);
    const watch = deferred();
    s.native.on('pty_watch', () => watch.promise);
    const reading = s.client.readAlong(() => {});
    await settle();
    s.client.stopReadingAlong();
    await settle();
    expect(s.commands().slice(-1)).toEqual(['pty_watch']);
    watch.resolve(null);
    await reading;
    await settle();
    expect(s.commands().slice(-2)).toEqual(['pty_watch', 'pty_unwatch']);
  });

  it('watch ended and stopped close the output and notify; acknowledgements use the read-along channel', async () => {
    const s = setup();
    await takenOver(s);
    const seen: string[] = [];
    s.client.onReadAlongEnded(() => seen.push('ended'));
    s.client.onReadAlongStopped(() => seen.push('stopped'));
    const chunks: string[] = [];
    await s.client.readAlong((m) => chunks.push(new TextDecoder().decode(m.data)));
    const first = s.native.channelOf('pty_watch');
    s.client.ackReadAlong(2);
    expect(s.native.called('pty_ack').at(-1)).toEqual({ terminalId: ID, channel: first, seq: 2 });
    s.native.emit(`pty-watch-ended:${ID}`, null);
    s.native.emit(`pty-watch-ended:${ID}`, null); // nothing open any more
    s.native.send(first, outputMessage(0, 0, 'gone'));
    await s.client.readAlong((m) => chunks.push(new TextDecoder().decode(m.data)));
    const second = s.native.channelOf('pty_watch');
    s.native.send(second, outputMessage(0, 0, 'again'));
    s.state(view(2, { kind: 'other', by: A }, { stopped: true }));
    s.native.send(second, outputMessage(1, 0, 'after stop'));
    expect(chunks).toEqual(['again']);
    expect(seen).toEqual(['ended', 'stopped']);
  });

  it('a failed pty_watch passes its error on', async () => {
    const s = setup();
    await takenOver(s);
    s.native.on('pty_watch', fail('readAlongStopped'));
    await expect(s.client.readAlong(() => {})).rejects.toMatchObject({ code: 'readAlongStopped' });
    expect(s.native.channels.size).toBe(0);
  });
});
