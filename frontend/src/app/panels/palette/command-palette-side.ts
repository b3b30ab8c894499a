// The palette's panel: the search field over the list of entries, each with its label and its key
// at the right; the selected entry stays in view.
import { ChangeDetectionStrategy, Component, ElementRef, effect, inject, viewChildren } from '@angular/core';
import { SideMenuSearchInput } from '../../ground/fields.js';
import { CommandPalette } from './command-palette.providers.js';

@Component({
  selector: 'app-command-palette',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [SideMenuSearchInput],
  template: `
    <app-side-menu-search-input class="search" placeholder="Type a command..." [value]="palette.query()"
      (query)="palette.filterCommands($event)" />
    @if (palette.filteredCommandList().length === 0) {
      <p class="empty">No matches</p>
    } @else {
      <ul class="entries" role="listbox">
        @for (entry of palette.filteredCommandList(); track entry.id; let i = $index) {
          <li #row class="entry" role="option" [attr.data-action]="entry.id" [attr.aria-selected]="i === palette.selectedIndex()"
            [class.selected]="i === palette.selectedIndex()" (click)="palette.fireSelectedAction(entry)">
            <span class="label">{{ entry.label }}</span>
            @if (entry.keybinding) { <kbd class="key">{{ entry.keybinding }}</kbd> }
          </li>
        }
      </ul>
    }`,
  styles: `
    :host { display: flex; flex-direction: column; gap: 6px; padding: 4px 8px 8px; min-height: 0; height: 100%; box-sizing: border-box; }
    .entries { list-style: none; margin: 0; padding: 0; overflow: auto; }
    .entry { display: flex; align-items: center; gap: 8px; padding: 4px 6px; border-radius: 4px; cursor: pointer; }
    .entry:hover { background: var(--hover-background); }
    .entry.selected { background: var(--selected-background); }
    .label { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .key { flex: none; font: inherit; font-size: 0.85em; opacity: 0.7; }
    .empty { opacity: 0.7; margin: 8px 0; }`,
})
export class CommandPaletteSide {
  readonly palette = inject(CommandPalette);
  private readonly rows = viewChildren<ElementRef<HTMLElement>>('row');

  constructor() {
    effect(() => {
      const row = this.rows()[this.palette.selectedIndex()];
      row?.nativeElement.scrollIntoView({ block: 'nearest' });
    });
  }
}
