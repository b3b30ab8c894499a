// Leads a notification back to what it is about: a terminal (its workspace, tab and pane) or a tab
// of a workspace, which is opened first. A target that is gone says so.
import type { NotificationRecord } from '../../ground/notification-record.js';

export const TARGET_UNAVAILABLE: NotificationRecord = {
  header: 'Notification target unavailable',
  body: 'The terminal no longer exists.',
  type: 'warning',
  channels: { app: true, os: false },
};

export interface TargetOpenerDeps {
  /** Whether a tab of this window shows the terminal. */
  hasTerminal(terminalId: string): boolean;
  /** Shows the terminal: its workspace, tab and pane. */
  navigateToTerminal(terminalId: string): void;
  /** Opens the workspace; resolves with the ids of its tabs (none when it cannot be opened). */
  openWorkspace(workspaceId: string): Promise<readonly string[]>;
  selectTab(tabId: string): void;
  publish(notification: NotificationRecord): void;
}

export async function openNotificationTarget(target: unknown, deps: TargetOpenerDeps): Promise<void> {
  if (!target || typeof target !== 'object') return;
  const t = target as { terminalId?: unknown; workspaceId?: unknown; tabId?: unknown };
  if (typeof t.terminalId === 'string') {
    if (!deps.hasTerminal(t.terminalId)) deps.publish({ ...TARGET_UNAVAILABLE });
    else deps.navigateToTerminal(t.terminalId);
    return;
  }
  if (typeof t.workspaceId !== 'string' || typeof t.tabId !== 'string') return;
  let tabs: readonly string[] = [];
  try {
    tabs = await deps.openWorkspace(t.workspaceId);
  } catch {
    tabs = [];
  }
  if (!tabs.includes(t.tabId)) deps.publish({ ...TARGET_UNAVAILABLE });
  else deps.selectTab(t.tabId);
}

/** How the opener reaches the window's workspaces; the workspace side provides it. */
export abstract class NotificationTargets implements Omit<TargetOpenerDeps, 'publish'> {
  abstract hasTerminal(terminalId: string): boolean;
  abstract navigateToTerminal(terminalId: string): void;
  abstract openWorkspace(workspaceId: string): Promise<readonly string[]>;
  abstract selectTab(tabId: string): void;
}
