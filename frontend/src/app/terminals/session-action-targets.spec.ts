import { describe, expect, it } from 'vitest';
import { Subject } from 'rxjs';
import type { SessionFact, SessionHost } from './session-host';
import { SessionRegistry } from './session-registry';
import type { Runtime } from './session-runtime';
import { SessionActionTargets } from './session-action-targets';

const BASH = { shell_type: 'Bash', path: '/bin/bash' } as const;

// A session host reduced to what the registry and the targets read.
function host(id: string) {
  const facts = new Subject<SessionFact>();
  const h = {
    facts$: facts,
    runtime$: new Subject<Runtime>(),
    runtime: { status: 'running' } as Runtime,
    isFocused: false,
    isInFullScreenMode: false,
    state: { title: '' },
    focus(focused: boolean) {
      h.isFocused = focused;
      facts.next({ type: 'focusChanged', focused });
    },
  };
  return { id, h, session: h as unknown as SessionHost };
}

describe('the terminal actions over the session registry', () => {
  it('the focused terminal is the one with the keyboard, else the last that had it while it lives', () => {
    const registry = new SessionRegistry();
    const targets = new SessionActionTargets(registry);
    const a = host('TA');
    const b = host('TB');
    registry.register(a.id, BASH, a.session);
    expect(targets.focusedTerminal()).toBe('TA');
    registry.register(b.id, BASH, b.session);
    expect(targets.focusedTerminal()).toBeUndefined();
    b.h.focus(true);
    expect(targets.focusedTerminal()).toBe('TB');
    // The window loses the keyboard: actions from the command line still go to that terminal.
    b.h.focus(false);
    expect(targets.focusedTerminal()).toBe('TB');
    registry.unregister(b.id);
    expect(targets.focusedTerminal()).toBe('TA');
    expect(targets.windowTerminals()).toEqual(['TA']);
    expect(targets.session('TB')).toBeUndefined();
  });

  it('keys are held back only while the terminal with the keyboard runs a full-screen program', () => {
    const registry = new SessionRegistry();
    const targets = new SessionActionTargets(registry);
    const a = host('TA');
    const b = host('TB');
    registry.register(a.id, BASH, a.session);
    registry.register(b.id, BASH, b.session);
    a.h.isInFullScreenMode = true;
    b.h.focus(true);
    expect(targets.focusedRunsFullScreen()).toBe(false);
    b.h.focus(false);
    a.h.focus(true);
    expect(targets.focusedRunsFullScreen()).toBe(true);
  });

  it('once the pane trees are followed, the workspace, the active tab and the focused pane come from them', () => {
    const registry = new SessionRegistry();
    const targets = new SessionActionTargets(registry);
    const [a, b, c] = [host('TA'), host('TB'), host('TC')];
    for (const t of [a, b, c]) registry.register(t.id, BASH, t.session);
    targets.followPanes({
      // TB lies in another tab of the workspace, TC in another workspace, TX has no session yet
      terminalIdsInActiveWorkspace: () => ['TA', 'TB', 'TX'],
      isPaneInActiveTab: (id) => id === 'TA',
      getFocusedTerminalId: () => 'TA',
    });
    expect(targets.workspaceTerminals()).toEqual(['TA', 'TB']);
    expect([a, b, c].map((t) => targets.inActiveTab(t.id))).toEqual([true, false, false]);
    expect(targets.focusedTerminal()).toBe('TA');
    b.h.focus(true);
    expect(targets.focusedTerminal()).toBe('TB');
  });
});
