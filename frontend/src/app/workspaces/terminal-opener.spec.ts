import { describe, expect, it } from 'vitest';
import { HostError } from '../ports/host-error';
import type { SessionInfo } from '../ports/hosts.port';
import { Opener, RemoteShellStarter } from './terminal-opener';

const placed = (terminalId: string, second: boolean) =>
  ({ terminalId, placement: { splits: [{ direction: 'horizontal', ratio: 0.3, second }] } }) as SessionInfo;

function opener(
  open: string[],
  remote: Record<string, SessionInfo[]> = {},
  local: (id: string) => Promise<SessionInfo> = async (id) => ({ terminalId: id }) as SessionInfo,
) {
  const calls: unknown[][] = [];
  const o = new Opener({
    isOpenHere: (id) => open.includes(id),
    remoteHostOf: (id) => Object.keys(remote).find((m) => remote[m]!.some((s) => s.terminalId === id)),
    remoteSession: (m, id) => remote[m]?.find((s) => s.terminalId === id),
    localSession: local,
    createTab: (pane) => calls.push(['createTab', pane]),
    workspaceOf: () => ({ id: 'w2', isActive: false }),
    activateWorkspace: (id) => {
      calls.push(['activate', id]);
    },
    tabOf: () => 'tab2',
    selectTab: (id) => calls.push(['select', id]),
    focusLater: (id) => calls.push(['focus', id]),
    takeBack: (id, force) => calls.push(['takeBack', id, force]),
  });
  return { o, calls };
}

describe('Opener', () => {
  it("a paired machine's terminals not open here get one tab laid out as there", async () => {
    const { o, calls } = opener(['a'], { m: [placed('a', false), placed('b', false), placed('c', true)] });
    await o.showOf('m', ['a', 'b', 'c']);
    expect(calls).toEqual([
      [
        'createTab',
        {
          splitDirection: 'horizontal',
          ratio: 0.3,
          leftChild: { terminalId: 'b', host: 'm' },
          rightChild: { terminalId: 'c', host: 'm' },
        },
      ],
    ]);
  });

  it('a terminal open here is gone to: its workspace, its tab, the keyboard, and taken back', async () => {
    const { o, calls } = opener(['a', 'b']);
    await o.showOf('m', ['b', 'a']);
    expect(calls).toEqual([
      ['activate', 'w2'],
      ['select', 'tab2'],
      ['focus', 'b'],
      ['takeBack', 'b', true],
    ]);
  });

  it("show: a paired machine's terminal opens in a tab, one nobody lists does nothing", async () => {
    const { o, calls } = opener([], { m: [placed('r', false)] });
    await o.show('nobody');
    await o.show('r');
    expect(calls).toEqual([['createTab', { terminalId: 'r', host: 'm' }]]);
  });

  it("showHere opens this machine's shell only when the host still has it", async () => {
    const gone = new HostError('sessionNotFound', 'gone');
    const { o, calls } = opener([], {}, async () => {
      throw gone;
    });
    await expect(o.showHere('t')).rejects.toBe(gone);
    expect(calls).toEqual([]);
    const ok = opener([]);
    await ok.o.showHere('t');
    expect(ok.calls).toEqual([['createTab', { terminalId: 't' }]]);
  });
});

describe('RemoteShellStarter.split', () => {
  function starter(active: boolean, start: () => Promise<string>) {
    const calls: unknown[][] = [];
    const s = new RemoteShellStarter({
      connect: async (m) => calls.push(['connect', m]),
      startShell: async (m, p, dir) => {
        calls.push(['start', m, p, dir]);
        return start();
      },
      showOf: async (m, ids) => {
        calls.push(['showOf', m, ids]);
      },
      directoryOf: () => '/srv/app',
      inActiveTab: () => active,
      split: (id, d, side, leaf) => calls.push(['split', id, d, side, leaf]),
      machineLabel: () => 'office',
      notify: (r) => calls.push(['notify', r.type, r.header, r.body]),
    });
    return { s, calls };
  }

  it.each([
    [true, ['split', 'p1', 'vertical', 'r', { terminalId: 'new', host: 'm' }]],
    [false, ['showOf', 'm', ['new']]],
  ])("starts the shell there in the pane's folder (active tab: %s)", async (active, shown) => {
    const { s, calls } = starter(active, async () => 'new');
    await s.split('p1', 'm', 'vertical', 'r');
    expect(calls).toEqual([['connect', 'm'], ['start', 'm', null, '/srv/app'], shown]);
  });

  it("a refused start warns with the machine's name", async () => {
    const { s, calls } = starter(true, async () => {
      throw new HostError('newShellsOff', 'new shells are off');
    });
    await s.split('p1', 'm', 'vertical', 'r');
    expect(calls.at(-1)).toEqual(['notify', 'warning', 'No new shell on office', 'new shells are off']);
  });
});
