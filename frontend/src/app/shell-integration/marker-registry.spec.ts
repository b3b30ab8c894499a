import { Terminal } from '@xterm/headless';
import { afterEach, describe, expect, it } from 'vitest';
import {
  ANCHOR_ATTEMPTS,
  MarkerWidget,
  PromptMarkerRegistry,
  markerIdOf,
  withoutMarkerLines,
} from './marker-registry.js';

const terminals: Terminal[] = [];
afterEach(() => terminals.splice(0).forEach((t) => t.dispose()));

function setUp(options: { rows?: number; scrollback?: number } = {}) {
  const term = new Terminal({
    cols: 30,
    rows: options.rows ?? 10,
    scrollback: options.scrollback ?? 1000,
    allowProposedApi: true,
  });
  terminals.push(term);
  const registry = new PromptMarkerRegistry(term as unknown as MarkerWidget);
  term.onWriteParsed(() => registry.onWriteParsed());
  const write = (data: string) => new Promise<void>((resolve) => term.write(data, resolve));
  const lines = () => registry.markers.map((m) => [m.id, m.marker.line]);
  return { term, registry, write, lines };
}

// A prompt as the bash integration prints it: a blank line, the concealed marker, the input line.
const prompt = (id: number) => `\r\n\x1b[8m^^#${id}\x1b[0m\r\n$ `;

describe('marker lines', () => {
  it.each([
    ['^^#12', '12'],
    ['^^#7 rest', '7'],
    ['^^#', null],
    [' ^^#3', null],
    ['x^^#3', null],
  ])('%j has id %j', (text, id) => expect(markerIdOf(text)).toBe(id));

  it('copied text loses each marker line with its line break', () => {
    expect(withoutMarkerLines('out\n\n^^#1\n$ ls\na\n^^#2   \n$ ')).toBe('out\n\n$ ls\na\n$ ');
    expect(withoutMarkerLines('a ^^#1 b\n^^#22')).toBe('a ^^#1 b\n');
  });
});

describe('PromptMarkerRegistry', () => {
  it('anchors the marker of each prompt message once, on its own line', async () => {
    const { registry, write, lines } = setUp();
    await write('hello');
    registry.expectMarker();
    await write(prompt(1));
    registry.expectMarker();
    await write('ls\r\nfile' + prompt(2));
    // a second message for a known prompt registers nothing new
    registry.expectMarker();
    await write('x');
    expect(lines()).toEqual([
      ['1', 1],
      ['2', 4],
    ]);
    expect(registry.lastMarkerLine()).toBe(4);
  });

  it('looks for a marker only while its attempts last, and never without a prompt message', async () => {
    const { registry, write, lines } = setUp();
    registry.expectMarker();
    for (let i = 0; i < ANCHOR_ATTEMPTS; i++) await write('.');
    await write(prompt(1));
    expect(lines()).toEqual([]);
    // without registered markers the last marker line is found in the buffer's text (the dots wrap once)
    expect(registry.lastMarkerLine()).toBe(2);
    await write(prompt(2));
    expect(lines()).toEqual([]);
  });

  it('lastMarkerLine retries the pending anchoring before answering', async () => {
    const { term, registry } = setUp();
    registry.expectMarker();
    term.write(prompt(4));
    // the write is not parsed yet; once it is, the pending attempt finds the marker
    await new Promise<void>((resolve) => term.write('', resolve));
    expect(registry.lastMarkerLine()).toBe(1);
    expect(registry.markers.map((m) => m.id)).toEqual(['4']);
  });

  it('moves a marker whose line lost its id to the nearest line showing it, above first, else drops it', async () => {
    const { registry, write, lines } = setUp({ rows: 20 });
    registry.expectMarker();
    await write(prompt(1));
    registry.expectMarker();
    await write(prompt(2));
    registry.expectMarker();
    await write(prompt(3));
    expect(lines()).toEqual([
      ['1', 1],
      ['2', 3],
      ['3', 5],
    ]);
    // the text moved under the markers: prompt 1 one line down, prompt 2 shows both two lines above
    // and two lines below its marker, prompt 3 vanished
    await write(
      '\x1b[2;1H\x1b[2K' +
        '\x1b[4;1H\x1b[2K' +
        '\x1b[3;1H^^#1' +
        '\x1b[2;1H^^#2' +
        '\x1b[6;1H^^#2' +
        '\x1b[8;1H\x1b[2K',
    );
    registry.validateRange(0, 19);
    expect(lines()).toEqual([
      ['2', 1],
      ['1', 2],
    ]);
    // a dropped prompt can be anchored again once its line shows up
    await write('\x1b[12;1H^^#3');
    registry.anchorRestoredMarkers();
    expect(lines()).toEqual([
      ['2', 1],
      ['1', 2],
      ['3', 11],
    ]);
  });

  it('validates only the lines asked for', async () => {
    const { registry, write, lines } = setUp();
    registry.expectMarker();
    await write(prompt(1));
    await write('\x1b[2;1H\x1b[2K');
    registry.validateRange(5, 9);
    expect(lines()).toEqual([['1', 1]]);
    registry.resync();
    expect(lines()).toEqual([]);
  });

  it('forgets markers scrolled out of the scrollback', async () => {
    const { registry, write, lines } = setUp({ rows: 5, scrollback: 5 });
    registry.expectMarker();
    await write(prompt(1));
    await write('\r\nline'.repeat(20));
    expect(lines()).toEqual([]);
    expect(registry.lastMarkerLine()).toBe(-1);
    expect(() => registry.validateRange(0, 9)).not.toThrow();
  });

  it('registers restored marker lines once the restored text is written', async () => {
    const { registry, write, lines } = setUp();
    await write(prompt(1) + 'ls' + prompt(2));
    registry.anchorRestoredMarkers();
    registry.anchorRestoredMarkers();
    expect(lines()).toEqual([
      ['1', 1],
      ['2', 3],
    ]);
  });

  it('keeps no markers in the alternate buffer', async () => {
    const { registry, write, lines } = setUp();
    await write('\x1b[?1049h');
    registry.expectMarker();
    await write(prompt(1));
    registry.anchorRestoredMarkers();
    expect(lines()).toEqual([]);
  });
});
