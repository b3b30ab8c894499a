import { describe, expect, it } from 'vitest';
import type { SessionFact } from '../terminals/session-host';
import { applyWorkspaceFact, type WorkspaceFactTargets } from './workspace-facts';

function targets(activeTab: string | undefined) {
  const calls: string[] = [];
  const t: WorkspaceFactTargets = {
    grids: {
      titleChanged: (id) => void calls.push(`title ${id}`),
      folderReported: (id, cwd) => void calls.push(`folder ${id} ${cwd}`),
      terminalExited: (id, kind) => void calls.push(`exit ${id} ${kind}`),
      applyPaneFocus: (id) => void calls.push(`focus ${id}`),
      active: activeTab === undefined ? undefined : { grids: new Map(), activeTabId: activeTab },
    },
    host: { outputReceived: (id) => void calls.push(`output ${id}`) },
    busy: { busyChanged: (id, busy) => void calls.push(`busy ${id} ${busy}`) },
  };
  return { t, calls };
}

describe('terminal facts for the workspaces', () => {
  it.each([
    [{ type: 'outputReceived' }, 'A', ['output t']],
    [{ type: 'titleChanged', title: 'vim' }, 'A', ['title t']],
    [{ type: 'cwdReported', cwd: '/srv' }, 'A', ['folder t /srv']],
    [{ type: 'exited', exit: { kind: 'hungUp' } }, 'A', ['exit t hungUp']],
    [{ type: 'focusChanged', focused: true }, 'A', ['focus t']],
    [{ type: 'focusChanged', focused: true }, undefined, []],
    [{ type: 'focusChanged', focused: false }, 'A', []],
    [{ type: 'busyChanged', isBusy: true }, 'A', ['busy t true']],
    [{ type: 'promptReported' }, 'A', []],
  ] as [SessionFact, string | undefined, string[]][])('%j with active tab %s', (fact, activeTab, expected) => {
    const { t, calls } = targets(activeTab);
    applyWorkspaceFact(t, 't', fact);
    expect(calls).toEqual(expected);
  });
});
