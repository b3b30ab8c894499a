import { describe, expect, it } from 'vitest';
import type { Runtime } from '../terminals/session-runtime';
import { readAlongTag } from './read-along-tag';

const running: Runtime = { status: 'running' };
const takenBy = (name: string | null): Runtime => ({ status: 'takenOver', takenBy: { name, machine: null } });
const remote = (name: string | null) => ({ name, machine: `peer-${name}` });

describe('the read-along tag', () => {
  it.each([
    [
      'another window drives the shell',
      takenBy('laptop'),
      true,
      [],
      { kind: 'typing', text: 'laptop', hint: 'laptop is typing', button: 'Take over' },
    ],
    [
      'a nameless one',
      takenBy(null),
      true,
      [],
      { kind: 'typing', text: 'Another Zelto', hint: 'Another Zelto is typing', button: 'Take over' },
    ],
    ['taken over but read-along not possible', takenBy('laptop'), false, [], null],
    [
      'one machine reads along',
      running,
      false,
      [remote('box')],
      { kind: 'reading', text: 'box', hint: 'box reads along', button: 'Stop' },
    ],
    [
      'two',
      running,
      false,
      [remote('box'), remote(null)],
      { kind: 'reading', text: 'box +1', hint: 'box and Another Zelto read along', button: 'Stop' },
    ],
    [
      'three',
      running,
      false,
      [remote('a'), remote('b'), remote('c')],
      { kind: 'reading', text: 'a +2', hint: 'a, b and c read along', button: 'Stop' },
    ],
    ['only windows of this machine read along', running, false, [{ name: 'here', machine: null }], null],
  ] as const)('%s', (_, runtime, readsAlong, readers, tag) => {
    expect(readAlongTag(runtime, readsAlong, readers)).toEqual(tag);
  });
});
