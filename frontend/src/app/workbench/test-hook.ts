// What the end-to-end tests read of a running page: `window.zeltoTest`, present only when the page's
// address carries the query `zelto-test-hooks` (the tests add it; the application's own windows
// never do). Modules add their members to the one hook object.
import type { AppBus } from '../ground/app-bus.js';
import type { ConfigDiagnostic } from '../config/config-parser.js';
import type { ConfigTree } from '../config/config-tree.js';
import type { ConfigService } from '../config/config.service.js';
import type { NotificationRecord } from '../ground/notification-record.js';

export const TEST_HOOK_QUERY = 'zelto-test-hooks';

export interface ZeltoTestHook {
  /** The current configuration, or null before the first load. */
  config: ConfigTree | null;
  /** The diagnostics of the last read. */
  diagnostics: ConfigDiagnostic[];
  /** Every notification published on the bus, in order. */
  notifications: NotificationRecord[];
}

export function wantsTestHook(search: string): boolean {
  return new URLSearchParams(search).has(TEST_HOOK_QUERY);
}

/** Installs the hook on `target` when the address asks for it; the one already there is kept. */
export function installTestHook(
  target: { zeltoTest?: ZeltoTestHook },
  search: string,
  bus: AppBus,
  config: Pick<ConfigService, 'config$' | 'diagnostics$'>,
): ZeltoTestHook | null {
  if (!wantsTestHook(search)) return null;
  if (target.zeltoTest) return target.zeltoTest;
  const hook: ZeltoTestHook = { config: null, diagnostics: [], notifications: [] };
  config.config$.subscribe((c) => (hook.config = c));
  config.diagnostics$.subscribe((d) => (hook.diagnostics = d));
  bus.on('Notification').subscribe((m) => hook.notifications.push(m.payload));
  target.zeltoTest = hook;
  return hook;
}
