import { Terminal } from '@xterm/headless';
import { expect, it } from 'vitest';
import { LinkWidget, logicalLine } from './terminal-links.js';

it('joins the wrapped rows of a logical line from any of its rows, the unwritten cells cut from the last', async () => {
  const term = new Terminal({ cols: 10, rows: 5, allowProposedApi: true });
  await new Promise<void>((r) => term.write('ab\r\nsee /home/ann/file.txt  \r\nnext', r));
  const buffer = term.buffer.active as unknown as LinkWidget['buffer']['active'];
  const expected = { text: 'see /home/ann/file.txt  ', first: 1, starts: [0, 10, 20] };
  expect(logicalLine(buffer, 1)).toEqual(expected);
  expect(logicalLine(buffer, 3)).toEqual(expected);
  expect(logicalLine(buffer, 0)).toEqual({ text: 'ab', first: 0, starts: [0] });
  term.dispose();
});
