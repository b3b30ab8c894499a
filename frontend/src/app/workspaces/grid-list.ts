import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { map, of, startWith } from 'rxjs';
import { KeybindService } from '../actions/keybind.service.js';
import { DropPreview } from './drag/drop-preview.js';
import { Grid } from './grid.js';
import { GridListService } from './grid-list.service.js';

const EMPTY_LINES = [
  { name: 'New Tab', action: 'new_tab' },
  { name: 'New Window', action: 'new_window' },
  { name: 'Open Settings', action: 'open_settings' },
] as const;

// What the terminal area shows while the workspace has no tabs: three actions with their keys.
@Component({
  selector: 'app-empty',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @for (line of lines(); track line.name) {
      <div class="line"><span class="name">{{ line.name }}</span><span class="keybinding">{{ line.key }}</span></div>
    }`,
  styles: `
    :host { display: flex; flex-direction: column; align-items: center; justify-content: center; gap: 8px; height: 100%; }
    .line { display: flex; gap: 16px; }
    .name { min-width: 8rem; text-align: right; }`,
})
export class Empty {
  private readonly keys = inject(KeybindService, { optional: true });
  readonly lines = toSignal(
    (this.keys?.rebuilt$ ?? of(undefined)).pipe(
      startWith(undefined),
      map(() => EMPTY_LINES.map((l) => ({ name: l.name, key: this.keys?.keybindingLabel(l.action) ?? '' }))),
    ),
    { requireSync: true },
  );
}

// The terminal area of the active workspace: one grid per tab, all kept alive; the active tab's is
// shown, the others are moved far out of view so that their terminals keep their size.
@Component({
  selector: 'app-grid-list',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Grid, Empty, DropPreview],
  template: `
    @for (g of grids(); track g.tabId) {
      <div class="tab-grid" [class.away]="g.tabId !== activeTabId()" [attr.data-tab-id]="g.tabId"
        [attr.aria-hidden]="g.tabId !== activeTabId() ? 'true' : null">
        <app-grid [view]="g.root" />
      </div>
    } @empty {
      <app-empty />
    }
    <app-drop-preview />`,
  styles: `
    :host { display: block; position: relative; min-width: 0; min-height: 0; overflow: hidden; }
    .tab-grid { position: absolute; inset: 0; display: grid; grid-template: minmax(0, 1fr) / minmax(0, 1fr); }
    .tab-grid.away { transform: translateX(calc(-100% - 100000px)); pointer-events: none; }`,
})
export class GridList {
  private readonly service = inject(GridListService);
  readonly grids = toSignal(this.service.grids$, { requireSync: true });
  readonly activeTabId = toSignal(this.service.activeTabId$, { requireSync: true });
}
