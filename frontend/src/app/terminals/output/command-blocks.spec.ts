import { Terminal } from '@xterm/headless';
import { afterEach, describe, expect, it } from 'vitest';
import {
  BlockBuffer,
  CommandMenuEntry,
  EMPTY_BLOCK_RANGE,
  ScrollingWidget,
  blockMenuActions,
  buildCommandMenu,
  commandBlock,
  findMarkerLineByCommandId,
} from './command-blocks.js';

const terminals: Terminal[] = [];
afterEach(() => terminals.splice(0).forEach((t) => t.dispose()));

async function screenWith(text: string): Promise<Terminal> {
  const term = new Terminal({ cols: 40, rows: 10, allowProposedApi: true });
  terminals.push(term);
  await new Promise<void>((resolve) => term.write(text, resolve));
  return term;
}

const buffer = (t: Terminal) => t.buffer.active as unknown as BlockBuffer;
// two prompts: "ls" printed two lines, the second prompt is the live one
const SESSION = '\r\n^^#1\r\n$ ls\r\na.txt  \r\nb.txt\r\n\r\n^^#2\r\n$ ';

describe('command blocks', () => {
  it('run from the line after the marker to the line before the next one, 1-based, rows without the padding of the width', async () => {
    const t = await screenWith(SESSION);
    expect(commandBlock(buffer(t), 1)).toEqual({
      markerLineIndex: 1,
      nextMarkerLineIndex: 6,
      outputText: '$ ls\na.txt  \nb.txt',
      blockRange: { beginBufferLine: 3, endBufferLine: 6 },
    });
    // the last block ends at the buffer's end
    expect(commandBlock(buffer(t), 6).nextMarkerLineIndex).toBe(buffer(t).length);
  });

  it('is empty with the range 1..0 for a line that is no marker line', async () => {
    const t = await screenWith(SESSION);
    for (const line of [-1, 2, 99]) {
      expect(commandBlock(buffer(t), line)).toMatchObject({ outputText: '', blockRange: EMPTY_BLOCK_RANGE });
    }
  });

  it("finds a command's marker line by its id from the top", async () => {
    const t = await screenWith(SESSION + 'echo ^^#1');
    expect(findMarkerLineByCommandId(buffer(t), '2')).toBe(6);
    expect(findMarkerLineByCommandId(buffer(t), '1')).toBe(1);
    expect(findMarkerLineByCommandId(buffer(t), '3')).toBe(-1);
  });
});

describe('command menu', () => {
  const items = (m: CommandMenuEntry[]) =>
    m.map((e) => (e.kind === 'separator' ? '-' : `${e.label}${e.disabled ? ' (off)' : ''}`));

  it("copies the command and the output, scrolls to the block's ends and hands the range to the filter", async () => {
    const t = await screenWith(SESSION + '\r\n'.repeat(20));
    const scrolled: number[] = [];
    const widget: ScrollingWidget = { buffer: { active: buffer(t) }, scrollToLine: (l) => scrolled.push(l) };
    const copied: string[] = [];
    const filtered: unknown[] = [];
    const menu = buildCommandMenu(
      '  ls  ',
      {
        writeText: (x) => {
          copied.push(x);
        },
      },
      blockMenuActions(widget, 1),
      (r) => filtered.push(r),
    );
    expect(items(menu)).toEqual([
      'Copy Command',
      'Copy Output',
      '-',
      'Scroll to Top',
      'Scroll to Bottom',
      '-',
      'Filter Block',
    ]);
    for (const e of menu) if (e.kind === 'item') e.run();
    expect(copied).toEqual(['ls', '$ ls\na.txt  \nb.txt']);
    expect(scrolled).toEqual([1, 5]);
    expect(filtered).toEqual([{ beginBufferLine: 3, endBufferLine: 6 }]);
  });

  it('disables what has nothing to act on', async () => {
    const t = await screenWith(SESSION);
    const widget: ScrollingWidget = { buffer: { active: buffer(t) }, scrollToLine: () => {} };
    const clipboard = { writeText: () => Promise.reject(new Error('no clipboard')) };
    // a blank command: nothing to copy; no filter callback: no filtering
    expect(items(buildCommandMenu(' ', clipboard, blockMenuActions(widget, 1)))).toEqual([
      'Copy Command (off)',
      'Copy Output (off)',
      '-',
      'Scroll to Top',
      'Scroll to Bottom',
      '-',
      'Filter Block (off)',
    ]);
    // no block: no output, no scrolling, no range
    const none = buildCommandMenu('ls', clipboard, null, () => {});
    expect(items(none)).toEqual([
      'Copy Command',
      'Copy Output (off)',
      '-',
      'Scroll to Top (off)',
      'Scroll to Bottom (off)',
      '-',
      'Filter Block (off)',
    ]);
    // a clipboard that fails does not throw out of the menu
    expect(() => none.forEach((e) => e.kind === 'item' && e.run())).not.toThrow();
  });
});
