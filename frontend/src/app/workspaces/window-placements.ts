// Where this window shows a terminal: its workspace (name, colour, place in the list) and its tab
// (title, colour, place in the row), for the side panels' placement resolver.
import type { Observable } from 'rxjs';
import type { LocalPlacements, Placement } from '../terminals/panel-terminals.js';
import type { GridListCore } from './grid-list-core.js';
import type { TabRowCore } from './tab-row-core.js';
import type { WorkspaceRecord } from './model/workspace.js';
import { colorVariable } from './model/colors.js';

export const DEFAULT_WORKSPACE_COLOR = colorVariable('grey');

export interface WindowPlacementsDeps {
  grids: Pick<GridListCore, 'findWorkspaceIdentifierByTerminalId' | 'findTabIdByTerminalId' | 'findHostByTerminalId'>;
  tabs: Pick<TabRowCore, 'getTabs'>;
  records(): readonly WorkspaceRecord[];
  /** The label of a paired machine by its id. */
  machineLabel(host: string): string;
  changes$: Observable<unknown>;
}

export class WindowPlacements implements LocalPlacements {
  readonly changes$: Observable<unknown>;

  constructor(private readonly deps: WindowPlacementsDeps) {
    this.changes$ = deps.changes$;
  }

  placementOf(terminalId: string): Placement | null {
    const workspaceId = this.deps.grids.findWorkspaceIdentifierByTerminalId(terminalId);
    const tabId = this.deps.grids.findTabIdByTerminalId(terminalId);
    if (workspaceId === undefined || tabId === undefined) return null;
    const records = this.deps.records();
    const position = records.findIndex((r) => r.id === workspaceId);
    const record = records[position];
    const tabs = this.deps.tabs.getTabs(workspaceId);
    const tabIndex = tabs.findIndex((t) => t.id === tabId);
    const tab = tabs[tabIndex];
    const host = this.deps.grids.findHostByTerminalId(terminalId);
    return {
      workspaceId,
      workspaceName: record?.name ?? '',
      workspaceColor: record?.color ? colorVariable(record.color) : DEFAULT_WORKSPACE_COLOR,
      workspacePosition: Math.max(0, position),
      tabTitle: tab ? tab.userTitle || tab.systemTitle : '',
      tabColor: tab?.color ? colorVariable(tab.color) : null,
      tabIndex: Math.max(0, tabIndex),
      ...(host ? { machine: this.deps.machineLabel(host) } : {}),
    };
  }
}
