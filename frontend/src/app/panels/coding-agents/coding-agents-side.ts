// The coding agents panel: chips that count the agents by state, then the agents grouped by
// workspace, each as a card with its face, label, progress, other records, name, task, message and
// a footer with the elapsed time, the tab and the machine. A click on a card shows its terminal.
import { ChangeDetectionStrategy, Component, DestroyRef, computed, effect, inject, signal } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { map } from 'rxjs';
import { AppBus } from '../../ground/app-bus.js';
import type { ProgramStatusRecord } from '../../ports/hosts.port.js';
import { NotificationTargets } from '../../workbench/notifications/target-opener.js';
import { MachineBadge } from '../../ground/badges.js';
import { StatusIndicator } from '../../ground/status-indicator.js';
import { Tooltip } from '../../ground/tooltip.js';
import { colorVariable } from '../../workspaces/model/colors.js';
import { WINDOW_LAYOUT } from '../../workspaces/window-layout.token.js';
import { WindowCodingAgents } from './coding-agents.providers.js';
import { ActiveAgent, elapsedText, faceOf, recordLabel, stateChips, stateLook } from './coding-agent-status.js';

const SHOWN_OTHERS = 5;
const TICK_MS = 1000;

interface Group {
  name: string;
  color: string | null;
  agents: ActiveAgent[];
}

@Component({
  selector: 'app-coding-agents-side',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [StatusIndicator, Tooltip, MachineBadge],
  template: `
    @if (chips().length > 0) {
      <div class="chips">
        @for (chip of chips(); track chip.state) {
          <span class="chip" [attr.data-state]="chip.state" [style.color]="look(chip.state).color">{{ chip.text }}</span>
        }
      </div>
    }
    @if (agents().length === 0) {
      <p class="empty">No agents currently active</p>
    }
    @for (group of groups(); track group.name) {
      <section class="group">
        <h3 class="workspace" [style.color]="group.color">{{ group.name }}</h3>
        @for (agent of group.agents; track agent.terminalId) {
          <div class="card" role="button" tabindex="0" [attr.data-terminal]="agent.terminalId" [attr.data-state]="agent.report.state"
            [class.focused]="agent.terminalId === focused()" [class.untitled]="!agent.task"
            [style.border-color]="tinted(agent) ? look(agent.report.state).color : null"
            [style.background]="tinted(agent) ? tint(agent) : null"
            (click)="show(agent)" (keydown.enter)="show(agent)">
            <div class="top">
              <app-status-indicator class="face" [indicator]="face(agent.report)" />
              <span class="label" [style.color]="look(agent.report.state).color">{{ label(agent.report) }}</span>
              @if (agent.report.progress != null) { <span class="progress">{{ agent.report.progress }}%</span> }
              <span class="others">
                @for (other of shownOthers(agent); track other.id) {
                  <app-status-indicator class="other" [indicator]="face(other)" [appTooltip]="otherTip(other)"
                    [appTooltipSecondary]="other.msg ?? null" />
                }
                @if (agent.others.length > shown) { <span class="more">+{{ agent.others.length - shown }}</span> }
              </span>
              <span class="agent" [appTooltip]="agent.name">{{ agent.name }}</span>
            </div>
            @if (agent.task) { <div class="task">{{ agent.task }}</div> }
            @if (agent.report.msg) { <div class="message">{{ agent.report.msg }}</div> }
            <div class="footer">
              @if (agent.report.state === 'working') { <span class="elapsed">{{ elapsed(agent) }}</span> }
              @if (tabText(agent); as tab) {
                <span class="tab" [style.color]="tabColor(agent)" [appTooltip]="agent.cwd || null">{{ tab }}</span>
              }
              @if (agent.placement.machine; as machine) { <app-machine-badge [name]="machine" /> }
            </div>
          </div>
        }
      </section>
    }`,
  styles: `
    :host { display: flex; flex-direction: column; gap: 8px; padding: 4px 8px 8px; box-sizing: border-box; height: 100%; overflow: auto; }
    .chips { display: flex; flex-wrap: wrap; gap: 6px; }
    .chip { font-size: 0.85em; padding: 0 8px; border-radius: 999px; border: 1px solid currentColor; }
    .empty { opacity: 0.7; }
    .group { display: flex; flex-direction: column; gap: 6px; }
    .workspace { margin: 4px 0 0; font-size: 0.9em; }
    .card { display: flex; flex-direction: column; gap: 3px; padding: 8px; border-radius: 6px; cursor: pointer;
      border: 1px solid var(--unselected-border-color); background: var(--level-1-background); }
    .card.focused { border-color: var(--selected-border-color); }
    .top { display: flex; align-items: center; gap: 6px; min-width: 0; }
    .face { width: 14px; height: 14px; }
    .other { width: 12px; height: 12px; }
    .others { display: flex; align-items: center; gap: 2px; }
    .more { font-size: 0.8em; opacity: 0.7; }
    .agent { margin-left: auto; font-size: 0.85em; opacity: 0.8; white-space: nowrap; }
    .progress { font-size: 0.85em; opacity: 0.8; }
    .task { font-weight: bold; overflow-wrap: anywhere; }
    .card.untitled .task { opacity: 0.6; }
    .message { opacity: 0.8; white-space: pre-wrap; overflow-wrap: anywhere; }
    .footer { display: flex; align-items: center; gap: 8px; font-size: 0.85em; opacity: 0.85; min-width: 0; }
    .tab { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }`,
})
export class CodingAgentsSide {
  private readonly status = inject(WindowCodingAgents);
  private readonly targets = inject(NotificationTargets);
  readonly shown = SHOWN_OTHERS;
  readonly agents = toSignal(this.status.activeAgents, { initialValue: this.status.current });
  private readonly layout = inject(WINDOW_LAYOUT);
  readonly focused = toSignal(
    inject(AppBus)
      .on('FocusTerminal')
      .pipe(map((m) => String(m['terminalId'] ?? ''))),
    { initialValue: this.layout.grids.getFocusedTerminalId() ?? '' },
  );
  private readonly now = signal(Date.now());
  readonly chips = computed(() => stateChips(this.agents()));
  readonly groups = computed(() => {
    const groups = new Map<string, Group>();
    for (const agent of this.agents()) {
      const name = agent.placement.workspace?.name ?? '';
      const color = agent.placement.workspace?.color;
      if (!groups.has(name)) groups.set(name, { name, color: color ? colorVariable(color) : null, agents: [] });
      groups.get(name)!.agents.push(agent);
    }
    return [...groups.values()];
  });

  constructor() {
    let timer: ReturnType<typeof setInterval> | null = null;
    const stopTimer = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    // the elapsed times move only while an agent works
    effect(() => {
      const working = this.agents().some((a) => a.report.state === 'working');
      if (working && timer === null) {
        this.now.set(Date.now());
        timer = setInterval(() => this.now.set(Date.now()), TICK_MS);
      } else if (!working) stopTimer();
    });
    inject(DestroyRef).onDestroy(stopTimer);
  }

  look = stateLook;
  label = recordLabel;

  face(record: ProgramStatusRecord) {
    return faceOf(record.state);
  }

  tinted(agent: ActiveAgent): boolean {
    return agent.report.state === 'blocked' || agent.report.state === 'error';
  }

  tint(agent: ActiveAgent): string {
    return `color-mix(in srgb, ${stateLook(agent.report.state).color} 12%, var(--level-1-background))`;
  }

  shownOthers(agent: ActiveAgent): ProgramStatusRecord[] {
    return agent.others.slice(0, SHOWN_OTHERS);
  }

  otherTip(record: ProgramStatusRecord): string {
    const progress = record.progress != null ? ` ${record.progress}%` : '';
    return `${record.title || record.id}: ${recordLabel(record)}${progress}`;
  }

  elapsed(agent: ActiveAgent): string {
    return elapsedText(agent.since, Math.max(this.now(), agent.since));
  }

  /** The tab's title when it differs from the task, else the folder, else the tab's title. */
  tabText(agent: ActiveAgent): string {
    const title = agent.placement.tab?.title ?? '';
    if (title && title !== agent.task) return title;
    return agent.cwd || title;
  }

  tabColor(agent: ActiveAgent): string | null {
    const color = agent.placement.tab?.color;
    return color ? colorVariable(color) : null;
  }

  show(agent: ActiveAgent): void {
    try {
      this.targets.navigateToTerminal(agent.terminalId);
    } catch (e) {
      console.error('[coding-agents-side] Failed to navigate to terminal:', e);
    }
  }
}
