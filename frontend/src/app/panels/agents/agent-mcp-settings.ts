// The coding agents' settings block: one entry per installed agent that can take an MCP server,
// with its state and the control that adds, removes or asks again.
import { ChangeDetectionStrategy, Component, Injectable, inject } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { AgentProgramsPort } from '../../ports/questions.port.js';
import { Icon } from '../../ground/icon.js';
import { SettingsEntries, SettingsEntry } from '../../ground/toggles.js';
import { Tooltip } from '../../ground/tooltip.js';
import { AgentMcpSetup, McpEntry } from './agent-mcp-setup.js';

/** The window's MCP setup, on the agent programs port. */
@Injectable({ providedIn: 'root' })
export class AgentMcpSetupService extends AgentMcpSetup {
  constructor() {
    const port = inject(AgentProgramsPort);
    super({ run: (program, args) => port.run(program, args), starterPath: () => port.starterPath() });
  }
}

@Component({
  selector: 'app-agent-mcp-settings',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, SettingsEntries, SettingsEntry, Tooltip],
  template: `
    @if (entries().length > 0) {
      <app-settings-entries title="Let agents work Zelto" hint="An agent can then open tabs, switch workspaces and change settings.">
        @for (entry of entries(); track entry.name) {
          <div class="entry" [attr.data-agent]="entry.name">
            <app-settings-entry [name]="entry.name" [on]="entry.added === true" [failure]="entry.failure" />
            @if (entry.added === 'unknown') {
              <button type="button" class="icon-button" [attr.aria-label]="'Ask ' + entry.name + ' again'"
                [appTooltip]="'Ask ' + entry.name + ' again'" [disabled]="entry.busy" (click)="setup.refresh()">
                <app-icon name="mdiRefresh" />
              </button>
            } @else if (entry.added && !entry.busy) {
              <button type="button" class="icon-button" [attr.aria-label]="'Remove Zelto from ' + entry.name"
                [appTooltip]="'Remove Zelto from ' + entry.name" (click)="setup.change(entry, false)">
                <app-icon name="mdiTrashCanOutline" />
              </button>
            } @else {
              <button type="button" class="icon-button" [attr.aria-label]="'Add Zelto to ' + entry.name"
                [appTooltip]="'Add Zelto to ' + entry.name" [disabled]="entry.busy" (click)="setup.change(entry, true)">
                <app-icon [name]="entry.busy && entry.added === true ? 'mdiTrashCanOutline' : 'mdiPlus'" />
              </button>
            }
          </div>
        }
      </app-settings-entries>
    }`,
  styles: `
    :host { display: block; }
    .entry { display: flex; align-items: center; justify-content: space-between; gap: 8px; }
    .icon-button { width: 24px; height: 24px; padding: 3px; background: none; border: none; color: inherit; cursor: pointer; }
    .icon-button:disabled { opacity: 0.5; cursor: default; }`,
})
export class AgentMcpSettings {
  readonly setup = inject(AgentMcpSetupService);
  readonly entries = toSignal(this.setup.entries, { initialValue: [] as readonly McpEntry[] });

  constructor() {
    void this.setup.refresh();
  }
}
