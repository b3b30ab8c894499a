// The dialog for a question git (or ssh under it) asks in a run of the git view: yes or no for a
// confirmation, else a field hidden like a password.
import {
  AfterViewInit,
  ChangeDetectionStrategy,
  Component,
  ElementRef,
  inject,
  signal,
  viewChild,
} from '@angular/core';
import { DIALOG_DATA, DialogRef } from '../../ground/dialog.js';

export interface GitPromptData {
  message: string;
  confirm: boolean;
}

@Component({
  selector: 'app-git-process-prompt-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <form (submit)="submit($event)">
      <pre class="prompt">{{ data.message }}</pre>
      @if (data.confirm) {
        <div class="buttons">
          <button type="button" class="button" (click)="ref.close('no')">No</button>
          <button type="submit" class="button primary">Yes</button>
        </div>
      } @else {
        <input #field class="field" name="answer" autocomplete="off" spellcheck="false" autocapitalize="off"
          [type]="shown() ? 'text' : 'password'" [value]="value()" (input)="value.set($any($event.target).value)" />
        <label class="show">
          <input type="checkbox" [checked]="shown()" (change)="shown.set($any($event.target).checked)" />
          Show what I type
        </label>
        <div class="buttons">
          <button type="button" class="button" (click)="ref.close()">Cancel</button>
          <button type="submit" class="button primary">OK</button>
        </div>
      }
    </form>`,
  styles: `
    .prompt { margin: 0 0 12px; white-space: pre-wrap; overflow-wrap: anywhere; }
    .field { display: block; box-sizing: border-box; width: 100%; margin-bottom: 8px; }
    .show { display: flex; align-items: center; gap: 6px; margin-bottom: 16px; }
    .buttons { display: flex; justify-content: flex-end; gap: 8px; }`,
})
export class GitProcessPromptDialog implements AfterViewInit {
  readonly data = inject(DIALOG_DATA) as GitPromptData;
  readonly ref = inject(DialogRef) as DialogRef<string>;
  readonly value = signal('');
  readonly shown = signal(false);
  private readonly field = viewChild<ElementRef<HTMLInputElement>>('field');

  ngAfterViewInit(): void {
    this.field()?.nativeElement.focus();
  }

  submit(event: Event): void {
    event.preventDefault();
    this.ref.close(this.data.confirm ? 'yes' : this.value());
  }
}
