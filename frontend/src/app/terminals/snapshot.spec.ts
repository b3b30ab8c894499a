import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/headless';
import type { CommandRecord } from './session-model';
import {
  BOUNDARY_LINE,
  RESTORE_BOUNDARY,
  TerminalSnapshot,
  captureSnapshot,
  drawSnapshot,
  readSnapshot,
  scheduleRestore,
  serializeBufferLines,
} from './snapshot';

const E = '\x1b[';

async function headless(text: string, cols = 40, rows = 10): Promise<Terminal> {
  const term = new Terminal({ cols, rows, scrollback: 1000, allowProposedApi: true });
  await new Promise<void>((r) => term.write(text, r));
  return term;
}

const serialise = async (text: string) => serializeBufferLines((await headless(text)).buffer.active, 0);

describe('serialising the buffer', () => {
  it.each([
    ['bold with a true colour', `${E}1;38;2;10;20;30mX${E}0m`, `${E}0;1;38;2;10;20;30mX${E}0m`],
    ['palette 5, 12 and 200', `${E}35mA${E}94mB${E}38;5;200mC`, `${E}0;35mA${E}0;94mB${E}0;38;5;200mC${E}0m`],
    ['palette backgrounds', `${E}41mA${E}101mB${E}48;5;77mC`, `${E}0;41mA${E}0;101mB${E}0;48;5;77mC${E}0m`],
    ['true-colour background', `${E}48;2;1;2;3mZ`, `${E}0;48;2;1;2;3mZ${E}0m`],
    [
      'dim, italic, inverse, overline',
      `${E}2mD${E}0;3mI${E}0;7mV${E}0;53mO${E}0m`,
      `${E}0;2mD${E}0;3mI${E}0;7mV${E}0;53mO${E}0m`,
    ],
    ['underline, blink, invisible, strike', `${E}4;5;8;9mU`, `${E}0;4;5;8;9mU${E}0m`],
    ['wide characters once', '漢字x', `漢字x${E}0m`],
    ['trailing default-background cells dropped', 'ab   \r\n', `ab${E}0m`],
    ['a coloured blank cell kept', `a${E}41m ${E}0m`, `a${E}0;41m ${E}0m`],
    [
      'attributes carried across lines',
      `${E}31mred\r\nstill${E}0m\r\nplain`,
      `${E}0;31mred\r\nstill\r\n${E}0mplain${E}0m`,
    ],
    ['empty lines inside kept, trailing ones dropped', 'one\r\n\r\ntwo\r\n\r\n\r\n', `one\r\n\r\ntwo${E}0m`],
    ['nothing at all', '', ''],
  ])('%s', async (_name, input, expected) => {
    expect(await serialise(input)).toBe(expected);
  });
});

const cmd = (id: string, command = '', extra: Partial<CommandRecord> = {}): CommandRecord => ({
  id,
  directory: '/home/u',
  machine: 'box',
  user: 'u',
  data: command ? { command, returnCode: '0' } : {},
  ...extra,
});

// What bash's integration leaves in the buffer: a concealed marker line opens every prompt.
const marker = (n: string) => `\r\n${E}8m^^#${n}${E}0m\r\n`;

describe('capturing a snapshot', () => {
  it('keeps the output, cuts the idle prompt and its command, raises markers and ids by 10^15', async () => {
    const term = await headless(`${marker('1')}echo hi\r\nhi${marker('9007199254740993')}ls\r\nfile${marker('3')}`);
    const commands = [
      cmd('0', 'source shell-integration.bash'),
      cmd('1', 'echo hi'),
      cmd('9007199254740993', 'ls'),
      cmd('3'),
      cmd('x-7', 'odd'),
    ];
    const snap = captureSnapshot({ limit: 1000, pending: null, buffer: term.buffer.active, commands });
    expect(snap.scrollback).toContain('^^#1000000000000001');
    expect(snap.scrollback).toContain('^^#10007199254740993');
    expect(snap.scrollback).not.toMatch(/\^\^#3\b|\^\^#1000000000000003/);
    expect(snap.scrollback!.endsWith(`file${E}0m`)).toBe(true);
    expect(snap.commands.map((c) => c.id)).toEqual(['1000000000000001', '10007199254740993', 'x-7']);
    expect(snap.commands[0]).toEqual({
      id: '1000000000000001',
      directory: '/home/u',
      machine: 'box',
      user: 'u',
      data: { command: 'echo hi', returnCode: '0' },
    });
  });

  it.each([
    ['a limit of 0', 0],
    ['a negative limit', -5],
  ])('%s gives version 3 with nothing', async (_n, limit) => {
    const term = await headless('output\r\n');
    expect(captureSnapshot({ limit, pending: null, buffer: term.buffer.active, commands: [cmd('1', 'x')] })).toEqual({
      version: 3,
      scrollback: null,
      commands: [],
    });
  });

  it('gives nothing for a buffer holding only an idle prompt, and keeps only the last lines', async () => {
    const idle = await headless(marker('1'));
    expect(captureSnapshot({ limit: 100, pending: null, buffer: idle.buffer.active, commands: [cmd('1')] })).toEqual({
      version: 3,
      scrollback: null,
      commands: [],
    });
    const long = await headless('a\r\nb\r\nc\r\nd', 40, 4);
    expect(captureSnapshot({ limit: 2, pending: null, buffer: long.buffer.active, commands: [] }).scrollback).toBe(
      `c\r\nd${E}0m`,
    );
  });

  it('returns a pending restore unchanged', async () => {
    const pending: TerminalSnapshot = { version: 3, scrollback: 'old^^#5', commands: [cmd('5')] };
    const term = await headless('new output');
    expect(captureSnapshot({ limit: 10, pending, buffer: term.buffer.active, commands: [] })).toBe(pending);
  });
});

// Draws a snapshot the way the session host does, then lets a "new shell" print its first prompt.
async function restoreInto(snapshot: TerminalSnapshot, windows = false) {
  const term = new Terminal({ cols: 40, rows: 6, scrollback: 1000, allowProposedApi: true });
  const steps: string[] = [];
  let commands: CommandRecord[] = [];
  await new Promise<void>((done) =>
    drawSnapshot(snapshot, {
      rows: term.rows,
      windows,
      isEnding: () => false,
      fitWithoutPty: () => steps.push('fit'),
      beginRestore: () => steps.push('begin'),
      write: (data, parsed) => term.write(data, parsed),
      drawBoundary: () => steps.push('boundary'),
      finish: (c) => {
        commands = c;
        steps.push('finish');
        done();
      },
      connect: () => {
        steps.push('connect');
        done();
      },
    }),
  );
  return { term, steps, commands };
}

describe('capture, restore, capture', () => {
  it('draws one boundary line, and the next capture drops it and raises the restored numbers again', async () => {
    const first = await headless(`${marker('1')}echo hi\r\nhi${marker('2')}`);
    const snap = captureSnapshot({
      limit: 1000,
      pending: null,
      buffer: first.buffer.active,
      commands: [cmd('1', 'echo hi'), cmd('2')],
    });

    const { term, steps, commands } = await restoreInto(snap);
    expect(steps).toEqual(['fit', 'begin', 'boundary', 'finish']);
    expect(commands.map((c) => c.id)).toEqual(['1000000000000001']);
    const shown = serializeBufferLines(term.buffer.active, 0).split('\r\n');
    expect(shown.filter((l) => l.includes(RESTORE_BOUNDARY))).toHaveLength(1);

    await new Promise<void>((r) => term.write(`${marker('1')}`, r));
    const again = captureSnapshot({
      limit: 1000,
      pending: null,
      buffer: term.buffer.active,
      commands: [...commands, cmd('1')],
    });
    expect(again.scrollback).not.toContain(RESTORE_BOUNDARY);
    expect(again.scrollback).toContain('^^#2000000000000001');
    expect(again.scrollback).toContain('hi');
    expect(again.commands.map((c) => c.id)).toEqual(['2000000000000001']);
  });

  it('a paired Windows machine gets a screen of line breaks and cursor home after the boundary', async () => {
    const writes: string[] = [];
    drawSnapshot(
      { version: 3, scrollback: 'x', commands: [] },
      {
        rows: 3,
        windows: true,
        isEnding: () => false,
        fitWithoutPty: () => {},
        beginRestore: () => {},
        write: (d) => writes.push(d),
        drawBoundary: () => {},
        finish: () => {},
        connect: () => {},
      },
    );
    expect(writes).toEqual([`x${BOUNDARY_LINE}`, `\r\n\r\n\r\n${E}H`]);
  });

  it('a snapshot with nothing worth drawing connects the shell at once', async () => {
    const { steps } = await restoreInto({
      version: 3,
      scrollback: `${E}0m  \r\n${E}8m^^#4${E}0m\r\n`,
      commands: [cmd('4')],
    });
    expect(steps).toEqual(['connect']);
  });
});

describe('reading a stored snapshot', () => {
  const good = {
    version: 3,
    scrollback: 'x',
    commands: [{ id: '1', directory: '', machine: '', user: '', data: { a: 'b' } }],
  };
  it.each([
    ['the stored form', good, true],
    ['a null scrollback and no commands', { version: 3, scrollback: null, commands: [] }, true],
    ['another version', { ...good, version: 2 }, false],
    ['a scrollback that is no text', { ...good, scrollback: 5 }, false],
    ['commands that are no list', { ...good, commands: {} }, false],
    ['a numeric command id', { ...good, commands: [{ ...good.commands[0], id: 1 }] }, false],
    ['a command without its user', { ...good, commands: [{ id: '1', directory: '', machine: '', data: {} }] }, false],
    ['data that is a list', { ...good, commands: [{ ...good.commands[0], data: ['b'] }] }, false],
    ['data with a number', { ...good, commands: [{ ...good.commands[0], data: { a: 1 } }] }, false],
  ])('%s', (_name, value, valid) => {
    expect(readSnapshot(JSON.stringify(value)) !== null).toBe(valid);
  });

  it('refuses text that does not parse', () => {
    expect(readSnapshot('{"version":3,')).toBeNull();
  });
});

describe('scheduling a restore', () => {
  it.each([
    ['the frame comes first', 'frame'],
    ['the timeout comes first', 'timer'],
  ])('%s: runs once and cancels the other', (_name, first) => {
    let frame: (() => void) | null = null;
    let timer: (() => void) | null = null;
    const cancelled: string[] = [];
    let runs = 0;
    scheduleRestore(() => runs++, {
      requestFrame: (fn) => {
        frame = fn;
        return 1;
      },
      cancelFrame: () => cancelled.push('frame'),
      setTimer: (fn, ms) => {
        expect(ms).toBe(100);
        timer = fn;
        return 2;
      },
      clearTimer: () => cancelled.push('timer'),
    });
    (first === 'frame' ? frame! : timer!)();
    (first === 'frame' ? timer! : frame!)();
    expect(runs).toBe(1);
    expect(cancelled).toEqual([first === 'frame' ? 'timer' : 'frame']);
  });
});
