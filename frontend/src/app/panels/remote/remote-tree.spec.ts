import { describe, expect, it } from 'vitest';
import { hostChildren, pairingClock, shellEntry, shellNodes, shownOf, TreeNode } from './remote-tree';
import { Attached, SessionInfo, SessionPlacement } from '../../ports/hosts.port';
import { RemoteSessions } from '../../terminals/remote-session-reader';

const machines = [{ name: 'office', endpointId: 'm1' }];

function info(terminalId: string, placement: SessionPlacement | null, extra: Partial<SessionInfo> = {}): SessionInfo {
  return {
    terminalId,
    placement,
    profile: null,
    size: { cols: 80, rows: 24 },
    attached: { to: 'nowhere' },
    openedBy: null,
    version: 1,
    ...extra,
  } as SessionInfo;
}

const names = (nodes: TreeNode[]): unknown[] =>
  nodes.map((n) => {
    const label = n.kind === 'shells' ? n.name : n.kind === 'host' ? n.machine : 'text' in n ? n.text : n.name;
    return n.children.length > 0 ? [label, names(n.children)] : label;
  });

describe('shown', () => {
  it.each([
    [{ to: 'nowhere' }, false, 'nowhere'],
    [{ to: 'thisClient' }, true, 'thisWindow'],
    [{ to: 'thisClient' }, false, 'otherWindow'],
    [{ to: 'otherClient', by: { machine: 'm1' }, owner: true }, false, 'itsZelto'],
    [{ to: 'otherClient', by: {}, owner: false }, false, 'otherZelto'],
  ] as [Attached, boolean, string][])('%o (shown here: %s) is %s', (attached, here, shown) => {
    expect(shownOf({ attached }, here)).toBe(shown);
  });

  it('names the other instance by its paired machine, else by its own name', () => {
    const byMachine = shellEntry(
      info('t', null, { attached: { to: 'otherClient', by: { machine: 'm1', name: 'laptop' }, owner: false } }),
      null,
      machines,
      false,
    );
    const byName = shellEntry(
      info('t', null, { attached: { to: 'otherClient', by: { name: 'laptop' }, owner: false } }),
      null,
      machines,
      false,
    );
    const unnamed = shellEntry(
      info('t', null, { attached: { to: 'otherClient', by: { name: '' }, owner: false } }),
      'm2',
      machines,
      false,
    );
    expect([byMachine.shownBy, byName.shownBy, unnamed.shownBy]).toEqual(['office', 'laptop', null]);
  });
});

describe('shellNodes', () => {
  const ws = (id: string, position: number) => ({ id, name: `W${id}`, position, color: null });
  const tab = (id: string, position: number, title = '') => ({ id, title, position });

  it('sorts by workspace, tab and split path, groups a tab into one named row, then the opened ones', () => {
    const entries = [
      info('c', { workspace: ws('2', 1), tab: tab('t3', 0), directory: '/srv' }),
      info('b2', {
        workspace: ws('1', 0),
        tab: tab('t1', 1, 'build'),
        splits: [{ direction: 'vertical', ratio: 0.5, second: true }],
        title: 'make',
      }),
      info('b1', {
        workspace: ws('1', 0),
        tab: tab('t1', 1, 'build'),
        splits: [{ direction: 'vertical', ratio: 0.5, second: false }],
        title: 'vim',
      }),
      info('a', { workspace: ws('1', 0), tab: null, title: 'loose' }),
      info('n', null),
      info('h', { title: 'mine' }, { openedBy: { byYou: true } }),
      info('e', null, { openedBy: { byYou: false, machine: 'm9' } }),
    ].map((s) => shellEntry(s, 'm1', machines, false));
    expect(names(shellNodes('m1', entries))).toEqual([
      ['W1', ['loose', ['build', ['vim', 'make']]]],
      ['W2', ['/srv']],
      ['No workspace', ['n']],
      ['Opened from here', ['mine']],
      ['Opened from another machine', ['e']],
    ]);
  });

  it('names an untitled tab by its shells joined', () => {
    const entries = [
      info('x', { workspace: ws('1', 0), tab: tab('t', 0), title: 'one' }),
      info('y', { workspace: ws('1', 0), tab: tab('t', 0), directory: '/two' }),
    ].map((s) => shellEntry(s, 'm1', machines, false));
    expect(names(shellNodes('m1', entries))).toEqual([['W1', [['one, /two', ['one', '/two']]]]]);
  });
});

describe('hostChildren', () => {
  const host = (connection: 'connected' | 'connecting' | 'disconnected') => ({ id: 'm1', name: 'office', connection });
  it.each([
    ['offline', host('disconnected'), undefined, null, []],
    ['connecting', host('connecting'), undefined, null, ['Connecting to office...']],
    ['loading', host('connected'), { state: 'loading' }, null, ['Looking for shells...']],
    ['failed read', host('connected'), { state: 'failed', reason: 'timed out' }, null, ['timed out']],
    ['empty', host('connected'), { state: 'loaded', sessions: [] }, null, ['No shells are running.']],
    [
      'panel failure',
      host('connected'),
      { state: 'loaded', sessions: [] },
      'refused',
      ['refused', 'No shells are running.'],
    ],
  ] as const)('%s', (_n, h, sessions, failure, expected) => {
    expect(names(hostChildren(h, sessions as RemoteSessions | undefined, [], failure))).toEqual(expected);
  });

  it('marks a failed read and a failure of a connected machine as failures, not of an offline one', () => {
    const failed = hostChildren(host('connected'), { state: 'failed', reason: 'x' }, [], 'y');
    expect(failed.map((n) => n.kind === 'status' && n.failure)).toEqual([true, true]);
    expect(hostChildren(host('disconnected'), undefined, [], 'y').map((n) => n.kind === 'status' && n.failure)).toEqual(
      [false],
    );
  });
});

describe('pairingClock', () => {
  it.each([
    [120_200, '2:01'],
    [120_000, '2:00'],
    [9_001, '0:10'],
    [0, '0:00'],
    [-5, '0:00'],
  ])('%d ms left reads %s', (ms, text) => {
    expect(pairingClock(ms)).toBe(text);
  });
});
