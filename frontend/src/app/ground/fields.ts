// Input elements: the side panels' search field, the colour field and the copy, edit and delete buttons.
import {
  ChangeDetectionStrategy,
  Component,
  ElementRef,
  computed,
  input,
  linkedSignal,
  output,
  signal,
  viewChild,
} from '@angular/core';
import { pickedValue, pickerColor, swatchColor, typedValue } from './color-field.js';
import { Icon } from './icon.js';
import { Tooltip } from './tooltip.js';

@Component({
  selector: 'app-side-menu-search-input',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon],
  template: `
    <input #field type="text" data-side-menu-autofocus spellcheck="false" autocomplete="off" autocorrect="off"
      autocapitalize="off" [placeholder]="placeholder()" [value]="text()" (input)="typed(field.value)" />
    @if (text() !== '') {
      <button type="button" class="icon-button clear" title="Clear" aria-label="Clear"
        (pointerdown)="$event.preventDefault()" (click)="clear()">
        <app-icon name="mdiClose" />
      </button>
    }`,
  styles: `
    :host { position: relative; display: flex; align-items: center; }
    input { padding-right: 30px; }
    .clear { position: absolute; right: 2px; }`,
})
export class SideMenuSearchInput {
  readonly placeholder = input('');
  readonly value = input('');
  readonly query = output<string>();
  /** What the field shows: a new value from outside replaces what was typed. */
  readonly text = linkedSignal(() => this.value());
  private readonly field = viewChild<ElementRef<HTMLInputElement>>('field');

  typed(value: string): void {
    this.text.set(value);
    this.query.emit(value);
  }

  clear(): void {
    const field = this.field()?.nativeElement;
    if (field) field.value = '';
    this.text.set('');
    this.query.emit('');
    field?.focus();
  }
}

@Component({
  selector: 'app-color-field',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <label class="swatch" [class.invalid]="swatch() === null">
      <span class="color" [style.background]="swatch()"></span>
      <input type="color" class="native picker" [value]="picker()" (input)="picked($any($event.target).value)" />
    </label>
    <input type="text" class="hex" spellcheck="false" [placeholder]="placeholder()" [value]="value()"
      (change)="changed($any($event.target).value)" />`,
  styles: `
    :host { display: flex; align-items: center; gap: 6px; }
    .swatch {
      position: relative; flex: none; width: 1.9rem; height: 1.9rem; border-radius: 6px; overflow: hidden;
      background: repeating-conic-gradient(#bbb 0 25%, #eee 0 50%) 0 0 / 10px 10px;
    }
    .swatch.invalid { background: repeating-linear-gradient(45deg, var(--color-red) 0 4px, transparent 4px 8px); }
    .color { position: absolute; inset: 0; }
    .picker { position: absolute; inset: 0; width: 100%; height: 100%; opacity: 0; cursor: pointer; border: none; padding: 0; }
    .hex { font-family: var(--font-family, monospace); }`,
})
export class ColorField {
  readonly value = input('');
  readonly placeholder = input('');
  readonly valueChange = output<string>();
  readonly swatch = computed(() => swatchColor(this.value()));
  readonly picker = computed(() => pickerColor(this.value()));

  picked(color: string): void {
    this.valueChange.emit(pickedValue(color, this.value()));
  }

  changed(text: string): void {
    this.valueChange.emit(typedValue(text));
  }
}

export type CopyEditDeleteEvent = 'edit' | 'copy' | 'delete';

@Component({
  selector: 'app-copy-edit-delete',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, Tooltip],
  template: `
    @if (enableEdit()) {
      <button type="button" class="icon-button" aria-label="Edit" appTooltip="Edit" (click)="onEvent.emit('edit')">
        <app-icon name="mdiPencil" />
      </button>
    }
    @if (enableCopy()) {
      <button type="button" class="icon-button" aria-label="Copy" appTooltip="Copy" (click)="onEvent.emit('copy')">
        <app-icon name="mdiContentCopy" />
      </button>
    }
    @if (enableDelete()) {
      @if (confirming()) {
        <span class="confirm" (pointerleave)="confirming.set(false)">
          <button type="button" class="icon-button confirm-delete" [attr.aria-label]="deleteTooltip()"
            (click)="confirming.set(false); onEvent.emit('delete')">
            <app-icon name="mdiTrashCanOutline" />
          </button>
          <button type="button" class="icon-button cancel-delete" aria-label="Cancel" (click)="confirming.set(false)">
            <app-icon name="mdiClose" />
          </button>
        </span>
      } @else {
        <button type="button" class="icon-button delete" [attr.aria-label]="deleteTooltip()" [appTooltip]="deleteTooltip()"
          (click)="confirming.set(true)">
          <app-icon name="mdiTrashCanOutline" />
        </button>
      }
    }`,
  styles: `
    :host { display: inline-flex; align-items: center; gap: 2px; }
    .confirm { display: inline-flex; gap: 2px; }
    .confirm-delete { color: var(--color-error); }`,
})
export class CopyEditDelete {
  readonly enableDelete = input(true);
  readonly enableEdit = input(true);
  readonly enableCopy = input(false);
  readonly deleteTooltip = input('Delete');
  // eslint-disable-next-line @angular-eslint/no-output-on-prefix -- the name its hosts bind
  readonly onEvent = output<CopyEditDeleteEvent>();
  readonly confirming = signal(false);
}
