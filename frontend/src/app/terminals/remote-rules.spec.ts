import { describe, expect, it, vi } from 'vitest';
import { profileOffer, ProfileOfferSender, ProgramStatusRules } from './remote-rules';
import { ProgramStatusMessage } from '../ports/hosts.port';
import { ShellProfile } from '../ports/pty.port';

describe('profileOffer', () => {
  const bash: ShellProfile = { shell_type: 'Bash', path: '/bin/bash' };
  const zsh: ShellProfile = { shell_type: 'ZSH', path: '/bin/zsh' };
  const profiles = [
    { name: 'bash', profile: bash },
    { name: 'zsh', profile: zsh },
  ];

  it('puts the ordered profiles first and names the default', () => {
    expect(profileOffer(true, profiles, ['zsh', 'missing'], 'bash')).toEqual({
      profiles: [
        { name: 'zsh', profile: zsh, integrationVersion: '1.4.0' },
        { name: 'bash', profile: bash, integrationVersion: '1.4.0' },
      ],
      default: 'bash',
    });
  });

  it.each([
    ['new shells off', false, profiles],
    ['no profiles', true, []],
  ])('offers an empty list with %s', (_n, on, list) => {
    expect(profileOffer(on as boolean, list as typeof profiles, [], 'bash')).toEqual({ profiles: [], default: null });
  });

  it('sends only offers that changed, and again after a failure', async () => {
    const send = vi.fn().mockRejectedValueOnce(new Error('down')).mockResolvedValue(undefined);
    const report = vi.fn();
    const sender = new ProfileOfferSender(send, report);
    const empty = profileOffer(false, profiles, [], null);
    sender.offer(empty);
    await Promise.resolve();
    await Promise.resolve();
    expect(report).toHaveBeenCalledOnce();
    sender.offer(empty);
    sender.offer(empty);
    sender.offer(profileOffer(true, profiles, [], 'bash'));
    expect(send).toHaveBeenCalledTimes(3);
  });
});

describe('ProgramStatusRules', () => {
  const status = (terminalId: string, host: string | null, state = 'working', quiet = false): ProgramStatusMessage => ({
    terminalId,
    host,
    running: true,
    quiet,
    records: [{ id: 'r', state } as ProgramStatusMessage['records'][number]],
  });
  const notOpen = () => undefined;

  it('keeps a status heard before the read over the read one', () => {
    const rules = new ProgramStatusRules();
    rules.heard(status('t1', null, 'heard'));
    rules.read([status('t1', null, 'read'), status('t2', null, 'read')]);
    rules.heard(status('t2', null, 'later'));
    const shown = rules.shown(notOpen);
    expect(shown.get('t1')?.records[0]?.state).toBe('heard');
    expect(shown.get('t2')?.records[0]?.state).toBe('later');
    rules.heard({ ...status('t1', null), records: [] });
    expect(rules.shown(notOpen).has('t1')).toBe(false);
  });

  it("shows a paired machine's status once listed, drops it after a second miss", () => {
    const rules = new ProgramStatusRules();
    rules.heard(status('r1', 'm'));
    rules.heard(status('r2', 'm'));
    expect(rules.shown(notOpen).size).toBe(0);
    rules.sessionLists(new Map([['m', ['r1']]]));
    expect([...rules.shown(notOpen).keys()]).toEqual(['r1']);
    rules.sessionLists(new Map([['m', ['r1', 'r2']]]));
    expect([...rules.shown(notOpen).keys()].sort()).toEqual(['r1', 'r2']);

    rules.heard(status('r3', 'm'));
    rules.sessionLists(new Map([['m', ['r1']]]));
    rules.sessionLists(new Map([['m', ['r1']]]));
    rules.sessionLists(new Map([['m', ['r1', 'r3']]]));
    expect(rules.shown(notOpen).has('r3')).toBe(false);
    rules.sessionLists(new Map());
    expect(rules.shown(notOpen).size).toBe(0);
  });

  it('shows a remote status only when not open here or open as that machine’s pane', () => {
    const rules = new ProgramStatusRules();
    rules.sessionLists(new Map([['m', ['a', 'b']]]));
    rules.heard(status('a', 'm'));
    rules.heard(status('b', 'm'));
    const open = (id: string) => (id === 'a' ? { host: 'm' } : id === 'b' ? {} : undefined);
    expect([...rules.shown(open).keys()]).toEqual(['a']);
    rules.unshared(['m'], (id) => (id === 'a' ? { host: 'm' } : undefined));
    rules.terminalRemoved('a', ['m']);
    expect(rules.shown(notOpen).size).toBe(0);
  });

  it('marks published statuses quiet', () => {
    const rules = new ProgramStatusRules();
    rules.heard(status('t', null));
    rules.markQuiet(rules.shown(notOpen));
    expect(rules.shown(notOpen).get('t')?.quiet).toBe(true);
  });
});
