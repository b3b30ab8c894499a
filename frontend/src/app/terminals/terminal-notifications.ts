// A terminal's facts turned into notifications on the window's app bus: long-running commands that
// finished, messages programs send (OSC 9, OSC 777), copied links and the terminal's warnings.

import type { Observable, Subscription } from 'rxjs';
import { ConfigTree, getAt } from '../config/config-tree.js';
import { NOTIFICATION, NotificationRecord } from '../ground/notification-record.js';
import { formatDuration } from './duration.js';
import { EARLY_INPUT_LIMIT } from './early-input.js';

export const TERMINAL_SOURCE = 'terminal';
export const DEFAULT_MINIMUM_SECONDS = 10;

export type NotificationTarget = { workspaceId: string; tabId: string };

export interface TerminalNotificationContext {
  terminalId: string | undefined;
  target: NotificationTarget | undefined;
  config: ConfigTree | null;
  now: number;
}

interface Fact {
  type: string;
  [field: string]: unknown;
}

function minimumMs(config: ConfigTree | null): number {
  const v = config
    ? getAt(config, ['notification', 'source', TERMINAL_SOURCE, 'long_running_command', 'minimum_duration_seconds'])
    : undefined;
  return (typeof v === 'number' && Number.isFinite(v) ? v : DEFAULT_MINIMUM_SECONDS) * 1000;
}

const known = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

function warning(header: string, body: string, ctx: TerminalNotificationContext): NotificationRecord {
  return {
    header,
    body,
    type: 'warning',
    timestamp: ctx.now,
    ...(ctx.terminalId ? { terminalId: ctx.terminalId } : {}),
    ...(ctx.target ? { target: ctx.target } : {}),
  };
}

/** The notification a fact gives, or null. */
export function terminalNotification(fact: Fact, ctx: TerminalNotificationContext): NotificationRecord | null {
  const withTerminal = (n: NotificationRecord): NotificationRecord | null => {
    if (!ctx.terminalId) return null;
    return { ...n, terminalId: ctx.terminalId, ...(ctx.target ? { target: ctx.target } : {}) };
  };
  switch (fact.type) {
    case 'commandCompleted': {
      const c = fact['command'] as { command?: unknown; duration?: unknown; returnCode?: unknown } | undefined;
      const duration = c?.duration;
      if (!c || !known(duration) || duration < minimumMs(ctx.config)) return null;
      const text = formatDuration(duration);
      const parts = [`Duration: ${text}`];
      if (known(c.returnCode)) parts.push(`Exit code: ${c.returnCode}`);
      return withTerminal({
        event: { source: TERMINAL_SOURCE, id: 'long_running_command' },
        header: `Command finished after ${text}`,
        body: `${String(c.command ?? '').trim()}\n${parts.join(' | ')}`,
        type: known(c.returnCode) && c.returnCode !== 0 ? 'warning' : 'info',
        timestamp: ctx.now,
      });
    }
    case 'notificationRequested': {
      const title = typeof fact['title'] === 'string' && fact['title'] ? fact['title'] : 'Terminal Notification';
      return withTerminal({
        event: { source: TERMINAL_SOURCE, id: 'osc9' },
        header: title,
        body: String(fact['message'] ?? ''),
        type: 'info',
        timestamp: ctx.now,
      });
    }
    case 'linkCopied':
      return {
        header: 'Copied to clipboard',
        body: String(fact['text'] ?? ''),
        type: 'info',
        timestamp: ctx.now,
        channels: { os: false, badge: false },
      };
    case 'untrustedSequencesIgnored':
      return warning(
        'Untrusted Zelto sequences ignored',
        `Something in this terminal's output pretends to be the Zelto shell integration; ${String(fact['count'])} sequences were ignored.`,
        ctx,
      );
    case 'integrationMissing':
      return warning(
        'Shell integration did not load',
        `The ${String(fact['shellType'])} shell started, but Zelto's integration never answered. Commands, directory and history are not tracked in this terminal; check the shell's startup files.`,
        ctx,
      );
    case 'inputRefused':
      return warning(
        'Typed input was not sent',
        `The shell did not take input yet. What was typed is kept for it up to ${EARLY_INPUT_LIMIT / 1024} KiB; the keys after that were dropped.`,
        ctx,
      );
    case 'outputDegraded':
      return warning(
        fact['reason'] === 'chunksLost' ? 'Terminal output was lost' : 'Terminal output acknowledgement failed',
        `${String(fact['detail'])}. What the shell prints may be incomplete; if it seems stuck, press Enter or restart the terminal.`,
        ctx,
      );
    default:
      return null;
  }
}

export interface TerminalNotificationsDeps {
  facts$: Observable<Fact>;
  terminalId(): string | undefined;
  target(terminalId: string): NotificationTarget | undefined;
  config(): ConfigTree | null;
  publish(message: { type: typeof NOTIFICATION; payload: NotificationRecord }): void;
  now?: () => number;
}

/** One per terminal scope; `dispose` stops it. */
export class TerminalNotifications {
  private readonly subscription: Subscription;

  constructor(deps: TerminalNotificationsDeps) {
    this.subscription = deps.facts$.subscribe((fact) => {
      const terminalId = deps.terminalId();
      const n = terminalNotification(fact, {
        terminalId,
        target: terminalId ? deps.target(terminalId) : undefined,
        config: deps.config(),
        now: deps.now?.() ?? Date.now(),
      });
      if (n) deps.publish({ type: NOTIFICATION, payload: n });
    });
  }

  dispose(): void {
    this.subscription.unsubscribe();
  }
}
