// The git view's prompt: named fields, the first focused with its text selected; "OK" once every
// required field has a value. With a submit the dialog runs it and stays open until it succeeds.
import {
  AfterViewInit,
  ChangeDetectionStrategy,
  Component,
  ElementRef,
  computed,
  inject,
  signal,
  viewChildren,
} from '@angular/core';
import { DIALOG_DATA, DialogRef } from '../../ground/dialog.js';
import { Spinner } from '../../ground/toggles.js';
import {
  requiredFilled,
  trimmedValues,
  type PromptData,
  type PromptField,
  type PromptResult,
  type PromptValues,
} from './dialog-data.js';

@Component({
  selector: 'app-git-prompt-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Spinner],
  template: `
    <form (submit)="confirm($event)">
      @if (data.message) {
        <p class="message">{{ data.message }}</p>
      }
      @for (field of data.fields; track field.key) {
        <label class="field">
          <span class="label">{{ field.label }}</span>
          <span class="row">
            <input #input [attr.name]="field.key" [attr.aria-label]="field.label" autocomplete="off" spellcheck="false"
              [placeholder]="field.placeholder ?? ''" [value]="values()[field.key] ?? ''" [disabled]="running()"
              (input)="typed(field.key, $any($event.target).value)" />
            @if (field.browse) {
              <button type="button" class="button" [disabled]="running()" (click)="browse(field)">Browse</button>
            }
          </span>
        </label>
      }
      <div class="buttons">
        @if (running()) {
          <span class="running"><app-spinner /> {{ runningLabel() }}…</span>
        }
        <button type="button" class="button" (click)="ref.close()">Cancel</button>
        <button type="submit" class="button primary" [disabled]="!ready() || running()">{{ data.confirmLabel }}</button>
      </div>
    </form>`,
  styles: `
    .message { margin: 0 0 12px; white-space: pre-wrap; }
    .field { display: flex; flex-direction: column; gap: 4px; margin-bottom: 12px; }
    .row { display: flex; gap: 8px; }
    .row input { flex: 1; min-width: 0; }
    .buttons { display: flex; justify-content: flex-end; align-items: center; gap: 8px; }
    .running { flex: 1; display: flex; align-items: center; gap: 6px; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }`,
})
export class GitPromptDialog implements AfterViewInit {
  readonly data = inject(DIALOG_DATA) as PromptData;
  readonly ref = inject(DialogRef) as DialogRef<PromptResult>;
  readonly values = signal<PromptValues>(Object.fromEntries(this.data.fields.map((f) => [f.key, f.value])));
  readonly running = signal(false);
  readonly runningLabel = signal('');
  readonly ready = computed(() => requiredFilled(this.data.fields, this.values()));
  private readonly inputs = viewChildren<ElementRef<HTMLInputElement>>('input');

  ngAfterViewInit(): void {
    const first = this.inputs()[0]?.nativeElement;
    first?.focus();
    first?.select();
  }

  typed(key: string, value: string): void {
    const next = { ...this.values(), [key]: value };
    this.values.set({ ...next, ...(this.data.derive?.(key, next) ?? {}) });
  }

  async browse(field: PromptField): Promise<void> {
    const chosen = await field.browse?.(this.values()[field.key] ?? '');
    if (chosen !== null && chosen !== undefined) this.typed(field.key, chosen);
  }

  async confirm(event: Event): Promise<void> {
    event.preventDefault();
    if (!this.ready() || this.running()) return;
    const values = trimmedValues(this.values());
    const submit = this.data.submit;
    if (!submit) {
      this.ref.close({ values });
      return;
    }
    this.running.set(true);
    try {
      const run = submit.run(values);
      this.runningLabel.set(submit.label());
      if (await run) this.ref.close({ values });
    } catch {
      // the run reported its failure; the values stay for another try
    } finally {
      this.running.set(false);
    }
  }
}
