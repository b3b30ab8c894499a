// The process panel: the lock button, the shell with the memory of everything it started, the
// filter and the tree of its processes, each with its details and a button that ends it.
import { ChangeDetectionStrategy, Component, computed, inject, input, signal } from '@angular/core';
import type { ProcessDetails } from '../../ports/hosts.port.js';
import { Icon } from '../../ground/icon.js';
import { SideMenuSearchInput } from '../../ground/fields.js';
import { Tooltip } from '../../ground/tooltip.js';
import { ProcessInfoService } from './process-info.service.js';
import {
  FLAGGED_STATUSES,
  ProcessNode,
  buildProcessTree,
  filterProcessTree,
  formatBytes,
  formatRunTime,
  totalMemory,
} from './process-tree.js';

export const LOCKED_TOOLTIP = 'Locked to this session (click to follow focus again)';
export const UNLOCKED_TOOLTIP = 'Lock to this session';
export const END_TOOLTIP = 'End the process and what it started';

@Component({
  selector: 'app-process-node',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, Tooltip],
  template: `
    @let d = node().processDetails;
    <div class="row" [attr.data-pid]="d.processId">
      <button type="button" class="name" [appTooltip]="d.name" [attr.aria-expanded]="open()" (click)="toggle()">{{ d.name }}</button>
      @if (flagged(d)) { <span class="flag">{{ d.status }}</span> }
      <span class="memory">{{ bytes(d.memoryBytes) }}</span>
      @if (service.terminating().has(d.processId)) {
        <span class="end placeholder" aria-hidden="true"></span>
      } @else {
        <button type="button" class="icon-button end" [appTooltip]="endTooltip" [attr.aria-label]="endTooltip"
          (click)="service.terminate(d.processId)"><app-icon name="mdiClose" /></button>
      }
    </div>
    @if (open()) {
      <dl class="details">
        <dt>PID</dt><dd>{{ d.processId }}</dd>
        <dt>Status</dt><dd>{{ d.status }}</dd>
        <dt>Runtime</dt><dd>{{ runTime(d.runTimeSeconds) }}</dd>
        <dt>CWD</dt><dd>{{ d.currentWorkingDirectory ?? '-' }}</dd>
      </dl>
    }
    @if (node().childProcessNodes.length > 0) {
      <ul class="children">
        @for (child of node().childProcessNodes; track child.processDetails.processId) {
          <li><app-process-node [node]="child" /></li>
        }
      </ul>
    }`,
  styles: `
    :host { display: block; }
    .row { display: flex; align-items: center; gap: 6px; min-height: 24px; }
    .name { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; text-align: left;
      background: none; border: none; color: inherit; font: inherit; cursor: pointer; padding: 2px 0; }
    .flag { font-size: 0.8em; padding: 0 4px; border-radius: 3px; color: var(--color-warning); border: 1px solid currentColor; }
    .memory { opacity: 0.75; font-variant-numeric: tabular-nums; }
    .end { width: 22px; height: 22px; flex: none; }
    .details { display: grid; grid-template-columns: auto 1fr; gap: 2px 8px; margin: 2px 0 4px 12px; font-size: 0.9em; opacity: 0.85; }
    .details dd { margin: 0; overflow-wrap: anywhere; }
    .children { list-style: none; margin: 0; padding-left: 14px; }`,
})
export class ProcessNodeView {
  readonly service = inject(ProcessInfoService);
  readonly endTooltip = END_TOOLTIP;
  readonly node = input.required<ProcessNode>();
  readonly open = signal(false);

  toggle(): void {
    this.open.update((v) => !v);
  }

  flagged(d: ProcessDetails): boolean {
    return FLAGGED_STATUSES.has(d.status);
  }

  bytes = formatBytes;
  runTime = formatRunTime;
}

@Component({
  selector: 'app-process-info-side',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, Tooltip, SideMenuSearchInput, ProcessNodeView],
  template: `
    <div class="bar">
      <button type="button" class="icon-button lock" [class.active]="service.held()"
        [appTooltip]="service.held() ? lockedTooltip : unlockedTooltip"
        [attr.aria-label]="service.held() ? lockedTooltip : unlockedTooltip" [attr.aria-pressed]="service.held()"
        (click)="service.toggleHold()">
        <app-icon [name]="service.held() ? 'mdiLock' : 'mdiLockOpen'" />
      </button>
    </div>
    @switch (status()) {
      @case ('unbound') { <p class="status">No session focused.</p> }
      @case ('ended') { <p class="status">The session has ended.</p> }
      @case ('loading') { <p class="status">Loading process information...</p> }
      @case ('failed') { <p class="status">Failed to load process information.</p> }
      @case ('tree') {
        @let s = service.snapshot()!;
        @if (service.terminateFailed(); as pid) { <p class="failure">Failed to terminate process {{ pid }}.</p> }
        <div class="shell">
          <button type="button" class="name" [attr.aria-expanded]="shellOpen()" (click)="shellOpen.set(!shellOpen())">
            {{ s.rootProcess?.name ?? s.rootProcessId }}</button>
          <span class="memory" appTooltip="Memory of the shell and everything it started">{{ bytes(total()) }}</span>
        </div>
        @if (shellOpen()) {
          <dl class="details">
            <dt>PID</dt><dd>{{ s.rootProcessId }}</dd>
            <dt>Own memory</dt><dd>{{ bytes(s.rootProcess?.memoryBytes) }}</dd>
            <dt>Runtime</dt><dd>{{ runTime(s.rootProcess?.runTimeSeconds) }}</dd>
            <dt>CWD</dt><dd>{{ s.rootProcess?.currentWorkingDirectory ?? '-' }}</dd>
          </dl>
        }
        <app-side-menu-search-input class="filter" placeholder="Filter by name or PID" [value]="filter()" (query)="filter.set($event)" />
        @if (nodes().length === 0) {
          <p class="status">{{ filter().trim() !== '' ? 'No matching processes.' : 'No child processes.' }}</p>
        } @else {
          <ul class="tree">
            @for (node of nodes(); track node.processDetails.processId) {
              <li><app-process-node [node]="node" /></li>
            }
          </ul>
        }
      }
    }`,
  styles: `
    :host { display: flex; flex-direction: column; gap: 6px; padding: 4px 8px 8px; min-height: 0; height: 100%; box-sizing: border-box; overflow: auto; }
    .bar { display: flex; justify-content: flex-end; }
    .lock.active { color: var(--highlight-color); }
    .status, .failure { margin: 8px 0; opacity: 0.8; }
    .failure { color: var(--color-error); opacity: 1; }
    .shell { display: flex; align-items: center; gap: 6px; font-weight: bold; }
    .shell .name { flex: 1; text-align: left; background: none; border: none; color: inherit; font: inherit; cursor: pointer; padding: 2px 0; }
    .memory { opacity: 0.75; font-variant-numeric: tabular-nums; font-weight: normal; }
    .details { display: grid; grid-template-columns: auto 1fr; gap: 2px 8px; margin: 0 0 4px 12px; font-size: 0.9em; opacity: 0.85; }
    .details dd { margin: 0; overflow-wrap: anywhere; }
    .tree { list-style: none; margin: 0; padding: 0; }`,
})
export class ProcessInfoSide {
  readonly service = inject(ProcessInfoService);
  readonly lockedTooltip = LOCKED_TOOLTIP;
  readonly unlockedTooltip = UNLOCKED_TOOLTIP;
  readonly filter = signal('');
  readonly shellOpen = signal(false);
  readonly tree = computed(() => {
    const s = this.service.snapshot();
    return s ? buildProcessTree(s) : [];
  });
  readonly nodes = computed(() => filterProcessTree(this.tree(), this.filter()));
  readonly total = computed(() => {
    const s = this.service.snapshot();
    return s ? totalMemory(s) : 0;
  });
  readonly status = computed(() => {
    const b = this.service.binding();
    if (b.status === 'unbound') return 'unbound';
    if (b.status !== 'active') return 'ended';
    if (this.service.snapshot()) return 'tree';
    if (this.service.hasError()) return 'failed';
    return 'loading';
  });

  bytes = formatBytes;
  runTime = formatRunTime;
}
