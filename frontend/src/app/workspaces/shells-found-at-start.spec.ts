import { describe, expect, it } from 'vitest';
import type { SessionInfo } from '../ports/hosts.port';
import { ShellsFoundAtStart } from './shells-found-at-start';

const session = (terminalId: string) => ({ terminalId }) as SessionInfo;

describe('shells found at start', () => {
  it('reads the sessions once and gives each one once', async () => {
    let reads = 0;
    const shells = new ShellsFoundAtStart(async () => (reads++, [session('a'), session('b')]));
    await Promise.all([shells.find(), shells.find()]);
    await shells.find();
    expect(reads).toBe(1);
    expect(shells.claim('a')?.terminalId).toBe('a');
    expect([shells.claim('a'), shells.claim('x')]).toEqual([undefined, undefined]);
    expect(shells.claim('b')?.terminalId).toBe('b');
  });

  it('a failed read is reported and leaves the list empty', async () => {
    const reports: unknown[] = [];
    const shells = new ShellsFoundAtStart(
      async () => {
        throw new Error('host down');
      },
      (error, o) => reports.push([error, o]),
    );
    await shells.find();
    expect(reports).toEqual([
      [new Error('host down'), { source: 'ShellsFoundAtStart', context: { operation: 'find' } }],
    ]);
    expect(shells.claim('a')).toBeUndefined();
  });
});
