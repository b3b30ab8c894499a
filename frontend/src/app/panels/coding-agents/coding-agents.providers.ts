// The coding agents feature in the window: the status over the program-status store and the
// window's layout, the sharing setting, and the feature's lifecycle with the rail badge.
import { DestroyRef, Injectable, inject } from '@angular/core';
import { Observable, filter, map, merge } from 'rxjs';
import { AppBus } from '../../ground/app-bus.js';
import type { SideMenuEntryRuntime, SideMenuLifecycle } from '../../actions/feature-definitions.js';
import { ConfigService } from '../../config/config.service.js';
import { getAt } from '../../config/config-tree.js';
import { ProgramStatusStore } from '../../terminals/program-status-store.js';
import { PairedMachineNames } from '../../terminals/paired-machine-names.js';
import { SESSION_REGISTRY } from '../../terminals/session-scopes.js';
import { NOTIFICATION } from '../../ground/notification-record.js';
import { BusyIndicatorRegistry } from '../../ground/busy-indicators.js';
import { paneLeaves } from '../../workspaces/model/pane-json.js';
import { WINDOW_LAYOUT } from '../../workspaces/window-layout.token.js';
import type { WorkspaceHost } from '../../workspaces/workspace-host.js';
import { WINDOW_WORKSPACES } from '../../workspaces/workspace-tokens.js';
import { Attention, CodingAgentSharing, CodingAgentStatus, TerminalPlace } from './coding-agent-status.js';

@Injectable({ providedIn: 'root' })
export class WindowCodingAgents extends CodingAgentStatus {
  constructor() {
    const layout = inject(WINDOW_LAYOUT);
    const workspaces = inject(WINDOW_WORKSPACES) as { host: WorkspaceHost };
    const registry = inject(SESSION_REGISTRY);
    const names = inject(PairedMachineNames);
    const indicators = inject(BusyIndicatorRegistry);
    const bus = inject(AppBus);
    const placeOf = (terminalId: string): TerminalPlace => {
      const workspaceId = layout.grids.findWorkspaceIdentifierByTerminalId(terminalId);
      const tabId = layout.grids.findTabIdByTerminalId(terminalId);
      const workspace = workspaces.host.records.find((w) => w.id === workspaceId);
      const tab = workspaceId && tabId ? layout.tabs.getTabs(workspaceId).find((t) => t.id === tabId) : undefined;
      const grid = workspaceId && tabId ? layout.getGridConfigs(workspaceId).find((g) => g.tabId === tabId) : undefined;
      const leaf = grid ? paneLeaves(grid.pane).find((l) => l.terminalId === terminalId) : undefined;
      const session = registry.get(terminalId);
      return {
        placement: {
          ...(workspace
            ? { workspace: { name: workspace.name, ...(workspace.color ? { color: workspace.color } : {}) } }
            : {}),
          ...(tab
            ? { tab: { title: tab.userTitle || tab.systemTitle, ...(tab.color ? { color: tab.color } : {}) } }
            : {}),
        },
        cwd: session?.state.directory || leaf?.workingDir || '',
        title: session?.state.title ?? '',
      };
    };
    const facts = registry.facts$.pipe(
      filter(({ fact }) => fact.type === 'titleChanged' || fact.type === 'cwdReported'),
    );
    super({
      statuses$: inject(ProgramStatusStore).statuses$,
      placeOf,
      machineName: (host) => names.labelOf(host),
      placeChanges$: merge(new Observable<void>((s) => layout.grids.onChange(() => s.next())), facts, names.changes$),
      indicators,
      notify: (record) => bus.publish({ type: NOTIFICATION, payload: record }),
    });
    inject(DestroyRef).onDestroy(() => this.stop());
  }
}

@Injectable({ providedIn: 'root' })
export class WindowCodingAgentSharing extends CodingAgentSharing {
  constructor() {
    const store = inject(ProgramStatusStore);
    super({
      shared$: inject(ConfigService).config$.pipe(map((c) => getAt(c, ['feature', 'coding_agents', 'share']) === 'on')),
      share: (on) => store.share(on),
      log: (message, error) => console.error(message, error),
    });
  }
}

const BADGE_COLORS: Record<Exclude<Attention, null>, string> = {
  error: 'var(--color-error)',
  blocked: 'var(--color-warning)',
};

/** On: the status and the sharing run and colour the badge; off: both stop. */
export function codingAgentsLifecycle(
  status: Pick<CodingAgentStatus, 'start' | 'stop' | 'attention'>,
  sharing: Pick<CodingAgentSharing, 'start' | 'stop'>,
  runtime: Pick<SideMenuEntryRuntime, 'updateBadgeColor'>,
): SideMenuLifecycle {
  let badge: { unsubscribe(): void } | null = null;
  return {
    onModeChange(mode) {
      if (mode === 'on') {
        status.start();
        sharing.start();
        badge ??= status.attention.subscribe((a) => runtime.updateBadgeColor(a ? BADGE_COLORS[a] : undefined));
      } else {
        badge?.unsubscribe();
        badge = null;
        status.stop();
        sharing.stop();
        runtime.updateBadgeColor(undefined);
      }
    },
  };
}
