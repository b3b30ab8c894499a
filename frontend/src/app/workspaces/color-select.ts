// The colour picker of tab, stack and workspace menus: a "default" choice (no colour) and one round
// button per picker colour, painted with the configured value. Hidden while the configuration has
// no colour section.
import { ChangeDetectionStrategy, Component, computed, inject, input, output } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { ConfigService } from '../config/config.service.js';
import { getAt } from '../config/config-tree.js';
import { Tooltip } from '../ground/tooltip.js';
import { PICKER_COLORS, type PickerColor } from './model/colors.js';

@Component({
  selector: 'app-color-select',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Tooltip],
  template: `
    @if (swatches(); as list) {
      <div class="colors" role="group">
        @if (showDefault()) {
          <button type="button" class="swatch default" data-color="default" appTooltip="default"
            [class.selected]="!selectedColorName()" (click)="colorSelected.emit(undefined)"></button>
        }
        @for (s of list; track s.name) {
          <button type="button" class="swatch" [attr.data-color]="s.name" [appTooltip]="s.name"
            [style.background-color]="s.paint" [class.selected]="s.name === selectedColorName()"
            (click)="colorSelected.emit(s.name)"></button>
        }
      </div>
    }`,
  styles: `
    .colors { display: flex; gap: 6px; padding: 4px 8px; align-items: center; }
    .swatch { width: 16px; height: 16px; border-radius: 50%; padding: 0; border: 1px solid var(--color-border, #8884);
      cursor: pointer; flex: none; }
    .swatch.default { background: linear-gradient(135deg, transparent 45%, currentColor 45% 55%, transparent 55%); }
    .swatch.selected { outline: 2px solid var(--color-foreground, currentColor); outline-offset: 2px; }`,
})
export class ColorSelect {
  readonly selectedColorName = input<string | null | undefined>(undefined);
  readonly showDefault = input(true);
  /** A colour name, or undefined for the default choice. */
  readonly colorSelected = output<PickerColor | undefined>();

  private readonly config = toSignal(inject(ConfigService).config$);
  readonly swatches = computed(() => {
    const section = getAt(this.config(), ['color']);
    if (section === null || typeof section !== 'object') return null;
    return PICKER_COLORS.map((name) => {
      const value = String(getAt(section, [name]) ?? '');
      return { name, paint: `#${value.replace(/^#/, '')}` };
    });
  });
}
