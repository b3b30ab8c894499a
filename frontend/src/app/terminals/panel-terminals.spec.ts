import { describe, expect, it } from 'vitest';
import { Subject } from 'rxjs';
import {
  FOLDER_ON_ANOTHER_MACHINE,
  PlacementResolver,
  TerminalActivityFeed,
  TerminalNavigation,
  type Placement,
  type RemoteSession,
  type RemoteSessionLookup,
} from './panel-terminals';

function remoteLookup(sessions: Record<string, RemoteSession>): RemoteSessionLookup & { ended: Subject<string> } {
  const ended = new Subject<string>();
  return { find: (id) => sessions[id] ?? null, ended$: ended, changes$: new Subject(), ended };
}

const local: Placement = {
  workspaceId: 'W',
  workspaceName: 'Main',
  workspaceColor: '#111',
  workspacePosition: 3,
  tabTitle: 'shell',
  tabColor: null,
  tabIndex: 1,
};

describe('PlacementResolver', () => {
  it('places local terminals first, then remote ones after every local workspace', () => {
    const remote = remoteLookup({
      r1: {
        machineId: 'M',
        machineLabel: 'laptop',
        placement: {
          workspace: { id: 'w9', name: 'Ops', position: 2, color: null },
          tab: { id: 't', title: '', position: 4 },
          title: 'vim',
        },
      },
      r2: { machineId: 'M', machineLabel: 'laptop', placement: null },
    });
    const resolver = new PlacementResolver(
      { placementOf: (id) => (id === 'here' ? local : null), changes$: new Subject() },
      remote,
      '#def',
    );
    expect(resolver.getPlacement('here')).toBe(local);
    expect(resolver.getPlacement('r1')).toEqual({
      workspaceId: 'M:w9',
      workspaceName: 'laptop: Ops',
      workspaceColor: '#def',
      workspacePosition: 1_000_002,
      tabTitle: 'vim',
      tabColor: null,
      tabIndex: 4,
      machine: 'laptop',
    });
    expect(resolver.getPlacement('r2')).toMatchObject({
      workspaceId: 'M:',
      workspaceName: 'laptop',
      workspacePosition: 2_000_000,
      tabTitle: '',
      tabIndex: 0,
    });
    expect(resolver.getPlacement('r2')!.workspacePosition).toBeGreaterThan(
      resolver.getPlacement('r1')!.workspacePosition,
    );
    expect(
      new PlacementResolver({ placementOf: () => null, changes$: new Subject() }, null, '#def').getPlacement('r1'),
    ).toBeNull();
  });
});

describe('TerminalActivityFeed', () => {
  it('names terminals in its streams and falls back to the remote session list', () => {
    const facts = new Subject<{ terminalId: string; fact: { type: string; [k: string]: unknown } }>();
    const removed = new Subject<string>();
    const remote = remoteLookup({
      r: { machineId: 'M', machineLabel: 'pc', placement: { directory: '/srv', title: 'top' } },
    });
    const feed = new TerminalActivityFeed({
      facts$: facts,
      removed$: removed,
      live: (id) => (id === 'a' ? { directory: '/a', title: 'bash' } : null),
      remote,
    });
    const seen: unknown[] = [];
    feed.activity$.subscribe((x) => seen.push(x));
    feed.terminated$.subscribe((x) => seen.push(x));
    facts.next({ terminalId: 'a', fact: { type: 'busyChanged', isBusy: true } });
    facts.next({ terminalId: 'a', fact: { type: 'cwdReported', cwd: '/x' } });
    removed.next('a');
    remote.ended.next('r');
    expect(seen).toEqual([{ terminalId: 'a', isBusy: true }, 'a', 'r']);
    expect([feed.getCwd('a'), feed.getCwd('r'), feed.getTitle('r'), feed.getCwd('none')]).toEqual([
      '/a',
      '/srv',
      'top',
      null,
    ]);
  });
});

describe('TerminalNavigation', () => {
  it('opens a tab in the terminal workspace with its profile, keeping the keyboard meanwhile; refuses remote folders', async () => {
    const log: string[] = [];
    const nav = new TerminalNavigation({
      opener: { show: async (id) => void log.push(`show ${id}`) },
      keepKeyboard: () => (log.push('keep'), () => log.push('release')),
      terminalOf: (id) =>
        id === 'a'
          ? { workspaceId: 'W2', shellName: 'zsh', host: null }
          : id === 'p'
            ? { workspaceId: 'W', shellName: null, host: 'M' }
            : null,
      showWorkspace: (id) => log.push(`workspace ${id}`),
      createTab: (pane) => log.push(`tab ${JSON.stringify(pane)}`),
      isRemote: (id) => id === 'r',
    });
    await nav.openTabAt('/src', 'a');
    await nav.showTerminal('a');
    expect(log).toEqual([
      'keep',
      'workspace W2',
      'tab {"shellName":"zsh","workingDir":"/src"}',
      'release',
      'keep',
      'show a',
      'release',
    ]);
    await expect(nav.openTabAt('/x', 'p')).rejects.toThrow(FOLDER_ON_ANOTHER_MACHINE);
    await expect(nav.openTabAt('/x', 'r')).rejects.toThrow(FOLDER_ON_ANOTHER_MACHINE);
  });
});
