// Naming and colouring a workspace: a name field, the colour picker without its default choice,
// "Cancel" and "Save". A blank name saves nothing; the save runs on after the dialog closed.
import {
  ChangeDetectionStrategy,
  Component,
  ElementRef,
  afterNextRender,
  inject,
  signal,
  viewChild,
} from '@angular/core';
import { reportException } from '../../ground/error-report.js';
import { DIALOG_DATA, DialogRef } from '../../ground/dialog.js';
import { ColorSelect } from '../color-select.js';
import type { ColorName } from '../model/colors.js';
import type { WorkspaceRecord } from '../model/workspace.js';
import { WindowWorkspaces } from '../workspace.providers.js';

export const FOCUS_DELAY_MS = 20;

@Component({
  selector: 'app-workspace-edit-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ColorSelect],
  template: `
    <input #name class="name" type="text" placeholder="Enter a workspace name" [value]="record.name"
      (keydown.enter)="$event.preventDefault(); save(name.value)" (keydown.escape)="$event.preventDefault(); ref.close()" />
    <app-color-select [selectedColorName]="color()" [showDefault]="false" (colorSelected)="color.set($event)" />
    <div class="buttons">
      <button type="button" class="cancel" (click)="ref.close()">Cancel</button>
      <button type="button" class="save" (click)="save(name.value)">Save</button>
    </div>`,
  styles: `
    :host { display: flex; flex-direction: column; gap: 12px; }
    .name { font: inherit; padding: 6px 8px; border-radius: 4px; border: 1px solid var(--color-border, #8884);
      background: var(--level-1-background); color: inherit; }
    .buttons { display: flex; justify-content: flex-end; gap: 8px; }`,
})
export class WorkspaceEditDialog {
  readonly record = inject(DIALOG_DATA) as WorkspaceRecord;
  readonly ref = inject(DialogRef) as DialogRef<void>;
  readonly color = signal<ColorName | undefined>(this.record.color);
  private readonly host = inject(WindowWorkspaces).host;
  private readonly field = viewChild.required<ElementRef<HTMLInputElement>>('name');

  constructor() {
    afterNextRender(() => {
      setTimeout(() => {
        const input = this.field().nativeElement;
        input.focus();
        input.select();
      }, FOCUS_DELAY_MS);
    });
  }

  save(text: string): void {
    const name = text.trim();
    if (name) {
      const record: WorkspaceRecord = { ...this.record, name };
      const color = this.color();
      if (color === undefined) delete record.color;
      else record.color = color;
      this.host
        .save(record)
        .catch((e: unknown) =>
          reportException(e, { source: 'WorkspaceEditDialog', notify: true, context: { operation: 'save' } }),
        );
    }
    this.ref.close();
  }
}
