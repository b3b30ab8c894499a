// The active workspace in the window header: nothing while the default workspace is the only one;
// otherwise its badge and name, and with several workspaces a button that opens the list of them.
import { ChangeDetectionStrategy, Component, ElementRef, computed, inject } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { LetterBadge } from '../../ground/badges.js';
import { ContextMenuService, type ContextMenuItem } from '../../ground/context-menu.js';
import { Tooltip } from '../../ground/tooltip.js';
import { DEFAULT_WORKSPACE_ID } from '../model/ids.js';
import type { WorkspaceEntry } from '../model/workspace.js';
import { WindowWorkspaces } from '../workspace.providers.js';
import { badgeInfo } from './workspace-badge-info.js';

const MENU_MAX_HEIGHT_PX = 320;

/** The open or active workspaces, then (after a separator when both exist) the others, dimmed. */
export function workspaceMenu(
  entries: readonly WorkspaceEntry[],
  restoreOn: boolean,
  show: (id: string) => void,
): ContextMenuItem[] {
  const item = (e: WorkspaceEntry, dimmed: boolean): ContextMenuItem => ({
    label: e.name,
    badge: badgeInfo(e, restoreOn),
    dimmed,
    action: () => {
      if (!e.isActive) show(e.id);
    },
  });
  const shown = entries.filter((e) => e.isOpen || e.isActive);
  const others = entries.filter((e) => !e.isOpen && !e.isActive);
  return [
    ...shown.map((e) => item(e, false)),
    ...(shown.length > 0 && others.length > 0 ? [{ type: 'separator' as const }] : []),
    ...others.map((e) => item(e, true)),
  ];
}

@Component({
  selector: 'app-selected-workspace-header',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [LetterBadge, Tooltip],
  template: `
    @if (active(); as entry) {
      @if (several()) {
        <button type="button" class="workspace" aria-label="Select workspace" [appTooltip]="tooltip()" appTooltipSecondary="Workspaces"
          (click)="open()">
          <app-letter-badge [badge]="badge()" /><span class="name">{{ entry.name }}</span>
        </button>
      } @else {
        <span class="workspace" [appTooltip]="tooltip()"><app-letter-badge [badge]="badge()" /><span class="name">{{ entry.name }}</span></span>
      }
    }`,
  styles: `
    :host { display: inline-flex; align-items: center; min-width: 0; }
    .workspace { display: inline-flex; align-items: center; gap: 6px; min-width: 0; max-width: 14rem; padding: 2px 6px;
      background: none; border: none; border-radius: 4px; color: inherit; font: inherit; }
    button.workspace { cursor: pointer; }
    button.workspace:hover { background: rgb(128 128 128 / 0.2); }
    .name { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }`,
})
export class SelectedWorkspaceHeader {
  private readonly workspaces = inject(WindowWorkspaces);
  private readonly menus = inject(ContextMenuService);
  private readonly element = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
  private readonly entries = toSignal(this.workspaces.host.workspaceEntries, { initialValue: [] as WorkspaceEntry[] });
  readonly several = computed(() => this.entries().length > 1);
  readonly active = computed(() => {
    const active = this.entries().find((e) => e.isActive);
    if (!active || (active.id === DEFAULT_WORKSPACE_ID && !this.several())) return undefined;
    return active;
  });
  readonly badge = computed(() => {
    const entry = this.active();
    return entry ? badgeInfo(entry, this.workspaces.host.restoreOn, false) : null;
  });
  readonly tooltip = computed(() => {
    const entry = this.active();
    if (!entry) return '';
    return !this.workspaces.host.restoreOn && entry.isDirty ? `${entry.name} has unsaved workspace edits` : entry.name;
  });

  open(): void {
    const host = this.workspaces.host;
    const items = workspaceMenu(this.entries(), host.restoreOn, (id) => void host.restoreWorkspaceById(id));
    this.menus.openAtElement(this.element, { items, maxHeight: MENU_MAX_HEIGHT_PX }, { toggle: true });
  }
}
