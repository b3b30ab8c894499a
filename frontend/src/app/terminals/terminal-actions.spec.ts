import { describe, expect, it } from 'vitest';
import { BehaviorSubject, Subject } from 'rxjs';
import type { SessionFact, SessionHost } from './session-host';
import { SessionRegistry } from './session-registry';
import type { Runtime } from './session-runtime';
import { TerminalActions } from './terminal-actions';

const fakeSession = () => ({
  facts$: new Subject<SessionFact>(),
  runtime$: new BehaviorSubject<Runtime>({ status: 'allocated' }),
});
const BASH = { shell_type: 'Bash' as const, path: '/bin/bash', enable_shell_integration: true };

describe('terminal actions', () => {
  it('hands the panel actions on, cycle_tab falling back to history, and nothing without panels', () => {
    const calls: string[] = [];
    const s = fakeSession();
    let suggestions = false;
    const actions = new TerminalActions(s as unknown as SessionHost, {
      autocomplete: {
        preload: (t) => calls.push(`preload ${t}`),
        open: () => (calls.push('ac'), true),
        cycle: () => suggestions,
      },
      history: { open: () => (calls.push('history'), true), cycle: () => (calls.push('history cycle'), true) },
    });
    actions.start(BASH);
    expect(actions.performAction('cycle_tab')).toBe(true);
    suggestions = true;
    expect(actions.performAction('cycle_tab')).toBe(true);
    expect(actions.performAction('trigger_autocomplete')).toBe(true);
    s.facts$.next({ type: 'commandHistoryRequested' });
    expect(actions.performAction('split_right')).toBe(false);
    expect(calls).toEqual(['preload Bash', 'history cycle', 'ac', 'history']);
    actions.dispose();
    s.facts$.next({ type: 'commandHistoryRequested' });
    expect(calls).toHaveLength(4);

    const bare = new TerminalActions(fakeSession() as unknown as SessionHost);
    for (const a of ['trigger_autocomplete', 'trigger_command_history', 'cycle_tab'])
      expect(bare.performAction(a)).toBe(false);
  });
});

describe('the session registry', () => {
  it('names the terminal in its streams and stops following an unregistered one', () => {
    const registry = new SessionRegistry();
    const heard: string[] = [];
    registry.facts$.subscribe(({ terminalId, fact }) => heard.push(`${terminalId} ${fact.type}`));
    registry.runtimes$.subscribe(({ terminalId, runtime }) => heard.push(`${terminalId} ${runtime.status}`));
    registry.changes$.subscribe(() => heard.push('change'));
    const a = fakeSession();
    registry.register('TE1', BASH, a as unknown as SessionHost);
    a.facts$.next({ type: 'shellGone' });
    expect(registry.has('TE1')).toBe(true);
    expect(registry.entries().map((e) => e.terminalId)).toEqual(['TE1']);
    registry.unregister('TE1');
    registry.unregister('TE1');
    a.facts$.next({ type: 'shellGone' });
    expect(registry.get('TE1')).toBeUndefined();
    expect(heard).toEqual(['TE1 allocated', 'change', 'TE1 shellGone', 'change']);
  });
});
