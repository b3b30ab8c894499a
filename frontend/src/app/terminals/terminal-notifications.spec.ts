import { Subject } from 'rxjs';
import { describe, expect, it } from 'vitest';
import type { NotificationRecord } from '../ground/notification-record.js';
import { TerminalNotifications, terminalNotification } from './terminal-notifications.js';

const target = { workspaceId: 'w1', tabId: 't1' };
const ctx = { terminalId: 'term-1', target, config: null, now: 5 };
const completed = (duration: number, returnCode = 0, command = ' sleep 2 ') => ({
  type: 'commandCompleted',
  command: { command, duration, returnCode, directory: '/', commandExists: true },
});
const minimum = (seconds: unknown) => ({
  notification: { source: { terminal: { long_running_command: { minimum_duration_seconds: seconds } } } },
});

describe('terminal notifications', () => {
  it.each([
    [9_900, null, null],
    [10_000, null, 'Command finished after 10s'],
    [3_723_004, null, 'Command finished after ~ 1h 2m'],
    [1, minimum(0), 'Command finished after 1ms'],
    [1_500, minimum(2), null],
    [2_000, minimum(2), 'Command finished after 2s'],
    [9_900, minimum('3'), null],
    [NaN, minimum(0), null],
  ])('a command of %d ms with %j gives %j', (duration, config, header) => {
    const n = terminalNotification(completed(duration), { ...ctx, config: config as never });
    expect(n?.header ?? null).toBe(header);
  });

  it('writes the finished command with its code, a warning for a known non-zero code', () => {
    expect(terminalNotification(completed(10_000), ctx)).toEqual({
      event: { source: 'terminal', id: 'long_running_command' },
      header: 'Command finished after 10s',
      body: 'sleep 2\nDuration: 10s | Exit code: 0',
      type: 'info',
      timestamp: 5,
      terminalId: 'term-1',
      target,
    });
    const failed = terminalNotification(completed(10_000, 2), ctx);
    expect(failed?.type).toBe('warning');
    expect(failed?.body).toMatch(/Exit code: 2$/);
    const unknown = terminalNotification(completed(10_000, NaN), ctx);
    expect([unknown?.type, unknown?.body]).toEqual(['info', 'sleep 2\nDuration: 10s']);
    expect(terminalNotification(completed(10_000), { ...ctx, terminalId: undefined })).toBeNull();
  });

  it('turns program messages, copied links and warnings into their notifications', () => {
    expect(terminalNotification({ type: 'notificationRequested', message: 'Body', title: 'Build' }, ctx)).toMatchObject(
      {
        event: { source: 'terminal', id: 'osc9' },
        header: 'Build',
        body: 'Body',
        type: 'info',
        terminalId: 'term-1',
        target,
      },
    );
    expect(terminalNotification({ type: 'notificationRequested', message: 'done' }, ctx)?.header).toBe(
      'Terminal Notification',
    );
    expect(terminalNotification({ type: 'linkCopied', text: 'src/app.ts' }, ctx)).toEqual({
      header: 'Copied to clipboard',
      body: 'src/app.ts',
      type: 'info',
      timestamp: 5,
      channels: { os: false, badge: false },
    });
    const untrusted = terminalNotification({ type: 'untrustedSequencesIgnored', count: 3 }, ctx);
    expect(untrusted).toMatchObject({
      header: 'Untrusted Zelto sequences ignored',
      type: 'warning',
      terminalId: 'term-1',
      target,
    });
    expect(untrusted?.body).toMatch(/ 3 sequences were ignored\.$/);
    expect(untrusted?.event).toBeUndefined();
    expect(terminalNotification({ type: 'integrationMissing', shellType: 'Bash' }, ctx)?.body).toMatch(
      /^The Bash shell started, but Zelto's integration never answered\./,
    );
    expect(
      terminalNotification(
        { type: 'outputDegraded', reason: 'chunksLost', detail: 'PTY output chunks 3..4 were lost' },
        ctx,
      ),
    ).toMatchObject({
      header: 'Terminal output was lost',
      body: expect.stringMatching(/^PTY output chunks 3\.\.4 were lost\. What the shell/),
    });
    expect(terminalNotification({ type: 'outputDegraded', reason: 'ackFailed', detail: 'x' }, ctx)?.header).toBe(
      'Terminal output acknowledgement failed',
    );
    expect(terminalNotification({ type: 'busyChanged', isBusy: true }, ctx)).toBeNull();
  });

  it('publishes on the bus with the terminal target until disposed', () => {
    const facts = new Subject<{ type: string; [k: string]: unknown }>();
    const published: NotificationRecord[] = [];
    const n = new TerminalNotifications({
      facts$: facts,
      terminalId: () => 'term-1',
      target: (id) => (id === 'term-1' ? target : undefined),
      config: () => null,
      publish: (m) => published.push(m.payload),
      now: () => 7,
    });
    facts.next({ type: 'notificationRequested', message: 'hi' });
    n.dispose();
    facts.next({ type: 'notificationRequested', message: 'late' });
    expect(published).toEqual([
      {
        event: { source: 'terminal', id: 'osc9' },
        header: 'Terminal Notification',
        body: 'hi',
        type: 'info',
        timestamp: 7,
        terminalId: 'term-1',
        target,
      },
    ]);
  });
});
