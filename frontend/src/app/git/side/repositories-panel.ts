// The repositories open in the window's terminals, by workspace: a tile per repository with its
// branch, head and change counts and a chip of the tabs it is open in; a click shows its terminal.
import { ChangeDetectionStrategy, Component, OnDestroy, computed, effect, inject, untracked } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { BoundSessionService } from '../../terminals/bound-session.js';
import { TerminalNavigation } from '../../terminals/panel-terminals.js';
import { ContextMenuService } from '../../ground/context-menu.js';
import { Icon } from '../../ground/icon.js';
import { Tooltip } from '../../ground/tooltip.js';
import { lastSegment } from '../git-helpers.js';
import { RepositoryTiles, type TileGroup } from './repository-tiles.js';
import { tabLabel, tabTitles, tileTarget, tilesByWorkspace } from './side-rules.js';

@Component({
  selector: 'app-git-repositories-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, Tooltip],
  template: `
    <div class="header"><span class="title">Repositories</span><span class="count">{{ count() }}</span></div>
    <div class="list" (scroll)="closeMenu()">
      @if (count() === 0) {
        <div class="none">No open repositories</div>
      }
      @for (w of workspaces(); track w.id) {
        <div class="workspace" [attr.data-workspace]="w.id">
          @if (w.id !== null) {
            <div class="workspace-name"><span class="dot" [style.background]="w.color"></span>{{ w.name }}</div>
          }
          @for (g of w.tiles; track g.machine + '\\0' + g.root) {
            <div class="tile" role="button" tabindex="-1" [class.bound]="holdsBound(g)" [attr.data-root]="g.root" (click)="show(g)">
              <div class="line">
                <span class="name" [appTooltip]="g.root">{{ folder(g.root) }}</span>
                <span class="counts">
                  <span class="added" [class.zero]="g.counts.added === 0">+{{ g.counts.added }}</span>
                  <span class="modified" [class.zero]="g.counts.modified === 0">~{{ g.counts.modified }}</span>
                  <span class="deleted" [class.zero]="g.counts.deleted === 0">−{{ g.counts.deleted }}</span>
                </span>
              </div>
              <div class="line">
                <span class="branch">{{ headText(g) }}</span>
                @if (g.tabs.length > 0) {
                  <button type="button" class="chip" [class.several]="g.tabs.length > 1" [appTooltip]="chipTooltip(g)"
                    [style.border-color]="g.tabs[0].color" (click)="chip($event, g)">
                    <span class="chip-title">{{ tabLabel(g.tabs[0]) }}</span>
                    @if (g.tabs.length > 1) { <app-icon name="mdiChevronDown" /> }
                  </button>
                }
              </div>
            </div>
          }
        </div>
      }
    </div>`,
  styles: `
    :host { display: flex; flex-direction: column; min-height: 0; overflow: hidden; }
    .header { display: flex; align-items: center; gap: 6px; padding: 6px 8px; font-weight: 600; border-bottom: 1px solid var(--frame-border-color); }
    .count { opacity: 0.6; font-weight: normal; }
    .list { flex: 1; overflow: auto; padding: 4px; }
    .none { opacity: 0.6; padding: 8px; }
    .workspace-name { display: flex; align-items: center; gap: 6px; font-size: 0.85em; opacity: 0.8; padding: 6px 4px 2px; }
    .dot { width: 8px; height: 8px; border-radius: 50%; flex: none; }
    .tile { display: flex; flex-direction: column; gap: 2px; padding: 6px 8px; margin: 2px 0; border-radius: 4px; cursor: pointer;
      border: 1px solid transparent; }
    .tile:hover { background: var(--hover-background, rgba(127, 127, 127, 0.12)); }
    .tile.bound { border-color: var(--accent-color, #3b82f6); }
    .line { display: flex; align-items: center; gap: 6px; min-width: 0; }
    .name { font-weight: 600; flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .branch { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; opacity: 0.8; font-size: 0.9em; }
    .counts { display: flex; gap: 4px; font-family: var(--font-mono, monospace); font-size: 0.85em; }
    .added { color: var(--git-added-color, #3fb950); }
    .modified { color: var(--git-modified-color, #d29922); }
    .deleted { color: var(--git-deleted-color, #f85149); }
    .zero { opacity: 0.4; }
    .chip { display: inline-flex; align-items: center; gap: 2px; max-width: 50%; padding: 0 6px; border-radius: 8px; font-size: 0.8em;
      border: 1px solid var(--frame-border-color); background: transparent; color: inherit; cursor: pointer; }
    .chip-title { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }`,
})
export class GitRepositoriesPanel implements OnDestroy {
  private readonly tiles = inject(RepositoryTiles);
  private readonly navigation = inject(TerminalNavigation);
  private readonly menu = inject(ContextMenuService);
  private readonly binding = toSignal(inject(BoundSessionService).boundSession$, { requireSync: true });
  private menuOpen = false;

  protected readonly workspaces = computed(() => tilesByWorkspace(this.tiles.tiles()));
  protected readonly count = computed(() => this.tiles.tiles().length);
  private readonly boundId = computed(() => {
    const b = this.binding();
    return b.status === 'active' ? b.identity.terminalId : null;
  });
  private readonly tabsKey = computed(() =>
    JSON.stringify(this.tiles.tiles().map((g) => g.tabs.map((t) => [t.tabIndex, t.title]))),
  );
  protected readonly tabLabel = tabLabel;

  constructor() {
    // a menu of a tile's tabs describes tabs that may be gone
    effect(() => {
      this.tabsKey();
      untracked(() => this.closeMenu());
    });
  }

  ngOnDestroy(): void {
    this.closeMenu();
  }

  protected folder(root: string): string {
    return lastSegment(root) || root;
  }

  protected headText(g: TileGroup): string {
    if (g.sha === null) return 'No commits';
    return g.branch ?? `HEAD ${g.sha.slice(0, 7)}`;
  }

  protected holdsBound(g: TileGroup): boolean {
    const id = this.boundId();
    return id !== null && g.terminalIds.includes(id);
  }

  protected chipTooltip(g: TileGroup): string {
    return tabTitles(g.tabs).join('\n');
  }

  protected show(g: TileGroup): void {
    const id = tileTarget(g, this.boundId());
    if (id !== null) this.goTo(id);
  }

  protected chip(event: MouseEvent, g: TileGroup): void {
    if (g.tabs.length < 2) return;
    event.stopPropagation();
    const titles = tabTitles(g.tabs);
    this.menuOpen = true;
    this.menu.openAtElement(
      event.currentTarget as Element,
      {
        items: g.tabs.map((tab, i) => ({
          label: titles[i],
          color: tab.color ?? undefined,
          action: () => {
            const id = tileTarget({ terminalIds: tab.terminalIds }, this.boundId());
            if (id !== null) this.goTo(id);
          },
        })),
      },
      { toggle: true },
    );
  }

  protected closeMenu(): void {
    if (!this.menuOpen) return;
    this.menuOpen = false;
    this.menu.close();
  }

  private goTo(terminalId: string): void {
    this.navigation
      .showTerminal(terminalId)
      .catch((e: unknown) => console.error('[git-repositories] Failed to navigate to terminal:', e));
  }
}
