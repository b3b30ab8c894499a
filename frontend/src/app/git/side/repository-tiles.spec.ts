import { Subject } from 'rxjs';
import { describe, expect, it } from 'vitest';
import type { RunResult } from '../../ports/hosts.port';
import type { Placement } from '../../terminals/panel-terminals';
import type { PanelRunRequest, RunOutcome, SessionEntry } from '../../terminals/side-panel-session';
import { GitAvailability } from '../git-availability';
import { RepositoryTiles } from './repository-tiles';

const ok = (stdout: string): RunResult => ({ stdout, stderr: '', exitCode: 0, truncated: false });

function placement(workspaceId: string, tabIndex: number): Placement {
  return {
    workspaceId,
    workspaceName: workspaceId,
    workspaceColor: 'blue',
    workspacePosition: 0,
    tabTitle: `t${tabIndex}`,
    tabColor: null,
    tabIndex,
  };
}

function setup(
  folders: Record<string, { host?: string; root: string | null; missing?: boolean }>,
  places: Record<string, Placement>,
) {
  const calls: { terminalId: string; args: readonly string[] }[] = [];
  const gates: (() => void)[] = [];
  let gated = false;
  const entry = (terminalId: string): SessionEntry => ({
    terminalId,
    shellContext: {
      shellType: 'Bash',
      backendOs: 'linux',
      ...(folders[terminalId]!.host ? { host: folders[terminalId]!.host } : {}),
    },
    contextRevision: 1,
    run: async (request: PanelRunRequest): Promise<RunOutcome> => {
      calls.push({ terminalId, args: request.args });
      if (gated) await new Promise<void>((r) => gates.push(r));
      const f = folders[terminalId]!;
      const a = request.args;
      if (a.includes('--show-toplevel')) {
        if (f.missing)
          return { status: 'ran', result: { stdout: '', stderr: 'git: not found', exitCode: 127, truncated: false } };
        return {
          status: 'ran',
          result: f.root
            ? ok(`${f.root}\n`)
            : { stdout: '', stderr: 'fatal: not a git repository', exitCode: 128, truncated: false },
        };
      }
      if (a.includes('symbolic-ref')) return { status: 'ran', result: ok('main\n') };
      if (a.includes('--verify')) return { status: 'ran', result: ok('abc\n') };
      return { status: 'ran', result: ok(' M a\0?? b\0') };
    },
  });
  const sessions = new Subject<SessionEntry[]>();
  const explicit = new Subject<void>();
  const tiles = new RepositoryTiles({
    sessions$: sessions,
    cwdChanges$: new Subject(),
    activity$: new Subject(),
    placementChanges$: new Subject(),
    placementOf: (id) => places[id] ?? null,
    focusChanged$: new Subject(),
    explicitRefreshes$: explicit,
    boundTerminalId: () => 't1',
    availability: new GitAvailability(),
  });
  return {
    tiles,
    calls,
    explicit,
    sessions: (ids: string[]) => sessions.next(ids.map(entry)),
    gate: (on: boolean) => (gated = on),
    open: () => gates.splice(0).forEach((g) => g()),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('repository tiles', () => {
  it('groups terminals of one repository and tab into one tile with one tab chip, and reads without fsmonitor', async () => {
    const t = setup(
      { t1: { root: '/r' }, t2: { root: '/r' }, t3: { root: '/r' }, t4: { root: null } },
      { t1: placement('w', 1), t2: placement('w', 1), t3: placement('other', 0) },
    );
    await t.tiles.start();
    t.sessions(['t1', 't2', 't3', 't4']);
    await t.tiles.readAll();
    const groups = t.tiles.tiles();
    expect(groups.map((g) => [g.placement?.workspaceId, g.terminalIds, g.tabs.map((tab) => tab.terminalIds)])).toEqual([
      ['other', ['t3'], [['t3']]],
      ['w', ['t1', 't2'], [['t1', 't2']]],
    ]);
    expect(groups[1]).toMatchObject({
      root: '/r',
      branch: 'main',
      sha: 'abc',
      counts: { added: 1, modified: 1, deleted: 0 },
    });
    expect(t.calls.every((c) => c.args.join(' ').includes('-c core.fsmonitor=false'))).toBe(true);
    expect(t.tiles.knownIn('/r/', 't1')).toBe('t1');
    expect(t.tiles.knownIn('/r', 't3')).toBe('t3');
    expect(t.tiles.knownIn('/elsewhere', 't1')).toBeNull();
  });

  it('coalesces reads of one terminal into one repeat', async () => {
    const t = setup({ t1: { root: '/r' } }, {});
    await t.tiles.start();
    t.gate(true);
    t.sessions(['t1']);
    t.explicit.next();
    t.explicit.next();
    t.explicit.next();
    for (let i = 0; i < 4; i++) {
      await flush();
      t.open();
    }
    t.gate(false);
    t.open();
    await t.tiles.read('t1');
    const tops = t.calls.filter((c) => c.args.includes('--show-toplevel')).length;
    expect(tops).toBe(3); // the first read, its one repeat, and the read asked for at the end
  });

  it('marks a machine without git and asks it no more until a refresh', async () => {
    const t = setup({ a: { host: 'h', root: null, missing: true }, b: { host: 'h', root: null, missing: true } }, {});
    await t.tiles.start();
    t.sessions(['a', 'b']);
    await t.tiles.readAll();
    await t.tiles.readAll();
    expect(t.calls.length).toBe(1);
    await t.tiles.refresh();
    expect(t.calls.length).toBe(2);
  });
});
