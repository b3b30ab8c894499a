// A grid of theme tiles, each a miniature terminal drawn in the theme's own colours.
import { ChangeDetectionStrategy, Component, input, output } from '@angular/core';
import { THEMES, Theme } from '../../config/themes.js';

@Component({
  selector: 'app-theme-picker',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @for (theme of themes; track theme.id) {
      <button type="button" class="theme-tile" [attr.aria-pressed]="theme.id === selected()?.id"
        [attr.data-theme]="theme.id" (click)="picked.emit(theme)">
        <span class="mini" [style.background]="'#' + theme.background" [style.color]="'#' + theme.foreground">
          <span class="line">
            <span [style.color]="'#' + theme.colors.blue">~/zelto</span>
            <span [style.color]="'#' + theme.colors.magenta"> main</span>
          </span>
          <span class="line"><span [style.color]="'#' + theme.highlight">❯</span> npm test</span>
          <span class="line" [style.color]="'#' + theme.colors.green">✓ 42 passed</span>
          <span class="line" [style.color]="'#' + theme.colors.red">! 1 failed
            <span [style.color]="'#' + theme.colors.yellow">(2 skipped)</span></span>
          <span class="line"><span [style.color]="'#' + theme.highlight">❯</span>
            <span class="cursor" [style.background]="'#' + theme.highlight"></span></span>
        </span>
        <span class="name">{{ theme.name }}</span>
      </button>
    }`,
  styles: `
    :host { display: grid; grid-template-columns: repeat(auto-fill, minmax(150px, 1fr)); gap: 10px; }
    .theme-tile {
      display: flex; flex-direction: column; gap: 6px; min-width: 150px; padding: 6px; box-sizing: border-box;
      border-radius: 10px; border: 1px solid var(--unselected-border-color); background: var(--unselected-background);
      color: inherit; font: inherit; cursor: pointer; text-align: left;
    }
    .theme-tile:hover { border-color: var(--hover-border-color); background: var(--hover-background); }
    .theme-tile[aria-pressed='true'] { border-color: var(--selected-border-color); background: var(--selected-background); }
    .mini {
      display: flex; flex-direction: column; justify-content: center; height: 96px; padding: 0 8px;
      box-sizing: border-box; border-radius: 6px; font: 10px/1.45 monospace; overflow: hidden; white-space: nowrap;
    }
    .cursor { display: inline-block; width: 6px; height: 11px; vertical-align: middle; }
    .name { padding: 0 2px; font-size: 0.9em; }`,
})
export class ThemePicker {
  readonly themes = THEMES;
  readonly selected = input<Theme | null>(null);
  readonly picked = output<Theme>();
}
