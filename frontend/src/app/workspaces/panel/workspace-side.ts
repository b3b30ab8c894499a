// The workspace panel: "New workspace", then one tile per workspace in two columns (one when the
// panel is narrow) with its badge and name and, for the named ones, close, save, edit and delete.
// The arrow keys move the selection, Enter shows it; named tiles are reordered by dragging.
import { ChangeDetectionStrategy, Component, DestroyRef, ElementRef, inject } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { KeybindService } from '../../actions/keybind.service.js';
import { SideMenuService } from '../../ground/side-menu.js';
import { LetterBadge } from '../../ground/badges.js';
import { Icon } from '../../ground/icon.js';
import { Tooltip } from '../../ground/tooltip.js';
import { DragPreviewService } from '../drag/drag-preview.js';
import { trackDrag } from '../drag/track-drag.js';
import { DEFAULT_WORKSPACE_ID } from '../model/ids.js';
import { WindowWorkspaces } from '../workspace.providers.js';
import { badgeInfo } from './workspace-badge-info.js';
import type { GridDirection } from './workspace-grid.js';
import { WORKSPACE_PANEL } from './workspace-panel.providers.js';
import type { PanelEntry } from './workspace-panel.service.js';

const PANEL_LABEL = 'Workspace';
const KEYS: Record<string, GridDirection> = {
  ArrowLeft: 'left',
  ArrowRight: 'right',
  ArrowUp: 'up',
  ArrowDown: 'down',
};

@Component({
  selector: 'app-workspace-side',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, LetterBadge, Tooltip],
  host: { '(keydown)': 'key($event)', tabindex: '-1' },
  template: `
    <div class="bar">
      <button type="button" class="new" (click)="panel.openCreateWorkspaceDialog()"><app-icon name="mdiPlus" />New workspace</button>
    </div>
    <div class="tiles">
      @for (entry of entries(); track entry.id; let i = $index) {
        <div class="tile" role="button" [attr.data-workspace-id]="entry.id"
          [class.selected]="entry.isSelected" [class.active]="entry.isActive" [class.open]="entry.isOpen"
          [class.fixed]="entry.id === defaultId"
          [style.background]="entry.isActive && entry.color ? tint(entry.color) : null"
          [style.border-color]="entry.isOpen && entry.color ? 'var(--color-' + entry.color + ')' : null"
          [appTooltip]="entry.name" [appTooltipSecondary]="keyOf(i)"
          (click)="click(entry)" (mousedown)="press($event, entry)" (mouseenter)="enter($event, entry)">
          <app-letter-badge [badge]="badge(entry)" />
          <span class="name">{{ entry.name }}</span>
          @if (entry.id !== defaultId) {
            <span class="buttons">
              @if (entry.isOpen) {
                <button type="button" class="close" aria-label="Close workspace" appTooltip="Close workspace"
                  (click)="act($event, () => panel.closeWorkspace(entry.id))"><app-icon name="mdiClose" /></button>
              }
              @if (!restoreOn() && entry.isDirty) {
                <button type="button" class="save" aria-label="Save workspace" appTooltip="Save workspace"
                  (click)="act($event, () => panel.saveWorkspace(entry.id))"><app-icon name="mdiContentSaveOutline" /></button>
              }
              <button type="button" class="edit" aria-label="Edit workspace" appTooltip="Edit workspace"
                (click)="act($event, () => panel.openEditWorkspaceDialog(entry.id))"><app-icon name="mdiPencil" /></button>
              <button type="button" class="delete" aria-label="Delete workspace" appTooltip="Delete workspace"
                (click)="act($event, () => panel.deleteWorkspace(entry.id))"><app-icon name="mdiTrashCanOutline" /></button>
            </span>
          }
        </div>
      }
    </div>`,
  styles: `
    :host { display: flex; flex-direction: column; min-height: 0; height: 100%; outline: none; container-type: inline-size; }
    .bar { display: flex; padding: 4px 8px; }
    .new { display: inline-flex; align-items: center; gap: 4px; }
    .tiles { display: grid; grid-template-columns: 1fr 1fr; gap: 6px; padding: 0 8px 8px; overflow: auto; }
    @container (max-width: 360px) { .tiles { grid-template-columns: 1fr; } }
    .tile { display: flex; align-items: center; gap: 8px; padding: 6px 8px; border-radius: 4px; cursor: pointer; min-width: 0;
      border: 1px solid transparent; background: var(--level-1-background); user-select: none; }
    .tile.selected { outline: 2px solid var(--highlight-color); outline-offset: -2px; }
    .tile.active .name { font-weight: bold; }
    .tile.fixed { font-style: italic; }
    .name { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .buttons { display: none; gap: 2px; }
    .tile:hover .buttons, .tile.selected .buttons { display: inline-flex; }
    button { background: none; border: 1px solid transparent; border-radius: 4px; color: inherit; cursor: pointer; font: inherit; }
    button:hover { border-color: currentColor; }
    .buttons button { width: 22px; height: 22px; padding: 2px; line-height: 0; }`,
})
export class WorkspaceSide {
  readonly panel = inject(WORKSPACE_PANEL);
  private readonly workspaces = inject(WindowWorkspaces);
  private readonly keys = inject(KeybindService);
  private readonly menu = inject(SideMenuService);
  private readonly element = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
  private readonly preview = new DragPreviewService(document);
  readonly entries = toSignal(this.panel.entries$, { initialValue: [] as PanelEntry[] });
  readonly defaultId = DEFAULT_WORKSPACE_ID;
  private dragged: string | undefined;
  private swallowClick = false;
  private stopDrag: (() => void) | undefined;

  constructor() {
    const columns = () => this.columnCount();
    this.panel.registerColumnCount(columns);
    inject(DestroyRef).onDestroy(() => {
      this.panel.unregisterColumnCount(columns);
      this.stopDrag?.();
    });
  }

  restoreOn(): boolean {
    return this.workspaces.host.restoreOn;
  }

  badge(entry: PanelEntry) {
    return badgeInfo(entry, this.restoreOn());
  }

  tint(color: string): string {
    return `color-mix(in srgb, var(--color-${color}) 25%, var(--level-1-background))`;
  }

  /** The first tile's key is the default workspace's; the N-th named one's is "select_workspace_N". */
  keyOf(index: number): string {
    if (index > 9) return '';
    return this.keys.keybindingLabel(index === 0 ? 'select_workspace_default' : `select_workspace_${index}`);
  }

  click(entry: PanelEntry): void {
    if (this.swallowClick) {
      this.swallowClick = false;
      return;
    }
    this.panel.select(entry.id);
    void this.panel.restoreWorkspace(entry.id);
  }

  act(event: Event, run: () => unknown): void {
    event.stopPropagation();
    void run();
  }

  press(event: MouseEvent, entry: PanelEntry): void {
    if (event.button !== 0 || entry.id === DEFAULT_WORKSPACE_ID || (event.target as Element).closest('button')) return;
    this.swallowClick = false;
    this.stopDrag?.();
    this.stopDrag = trackDrag(event, this.preview, {
      onDragStart: () => (this.dragged = entry.id),
      onMove: () => false,
      onRelease: (_e, dragged) => {
        this.endDrag();
        if (!dragged) return;
        this.swallowClick = true;
        void this.panel.persistWorkspaceOrder();
      },
      onCancel: () => this.endDrag(),
    });
  }

  enter(event: MouseEvent, entry: PanelEntry): void {
    if (!this.dragged || (event.buttons & 1) === 0) return;
    this.panel.reorderWorkspaces(this.dragged, entry.id);
  }

  key(event: KeyboardEvent): void {
    if (event.key === 'Enter') {
      event.preventDefault();
      void this.panel.restoreSelectedWorkspace().then(() => this.menu.dismiss(PANEL_LABEL));
      return;
    }
    const direction = KEYS[event.key];
    if (!direction) return;
    event.preventDefault();
    this.panel.selectNext(direction);
  }

  private endDrag(): void {
    this.dragged = undefined;
    this.stopDrag = undefined;
  }

  // the tiles that stand level with the first one
  private columnCount(): number {
    const tiles = Array.from(this.element.querySelectorAll<HTMLElement>('.tile'));
    const top = tiles[0]?.getBoundingClientRect().top;
    return top === undefined ? 1 : Math.max(1, tiles.filter((t) => t.getBoundingClientRect().top === top).length);
  }
}
