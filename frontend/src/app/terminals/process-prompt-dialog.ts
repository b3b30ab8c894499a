// The dialog that answers a program's askpass prompt: the prompt as text, a password field, and
// "Cancel" / "OK". The typed text never leaves this dialog except as the answer.
import { ChangeDetectionStrategy, Component, Injectable, inject, signal } from '@angular/core';
import { DIALOG_DATA, DialogRef, DialogService } from '../ground/dialog.js';

export const PROMPT_DIALOG_TITLE = 'A command asks for input';

@Component({
  selector: 'app-process-prompt-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <form (submit)="submit($event)">
      <pre class="prompt">{{ data.text }}</pre>
      <input class="field" type="password" name="answer" autocomplete="off" spellcheck="false"
        autocapitalize="off" autocorrect="off" [value]="value()" (input)="value.set($any($event.target).value)" />
      <div class="buttons">
        <button type="button" class="button" (click)="ref.close(null)">Cancel</button>
        <button type="submit" class="button primary">OK</button>
      </div>
    </form>`,
  styles: `
    .prompt { margin: 0 0 12px; white-space: pre-wrap; overflow-wrap: anywhere; font: inherit; }
    .field { display: block; box-sizing: border-box; width: 100%; margin-bottom: 16px; }
    .buttons { display: flex; justify-content: flex-end; gap: 8px; }`,
})
export class ProcessPromptDialog {
  readonly data = inject(DIALOG_DATA) as { text: string };
  readonly ref = inject(DialogRef) as DialogRef<string | null>;
  readonly value = signal('');

  submit(event: Event): void {
    event.preventDefault();
    this.ref.close(this.value());
  }
}

/** Asks the user a program's prompt; null when cancelled, closed or withdrawn. */
@Injectable({ providedIn: 'root' })
export class ProcessPrompts {
  private readonly dialogs = inject(DialogService);

  async ask(text: string, closed: AbortSignal): Promise<string | null> {
    if (closed.aborted) return null;
    const ref = this.dialogs.open<string | null, { text: string }>(ProcessPromptDialog, {
      title: PROMPT_DIALOG_TITLE,
      closeOnBackdropClick: false,
      width: '32rem',
      maxWidth: 'calc(100vw - 2rem)',
      data: { text },
    });
    const withdraw = () => ref.close(null);
    closed.addEventListener('abort', withdraw, { once: true });
    try {
      return (await ref.result) ?? null;
    } finally {
      closed.removeEventListener('abort', withdraw);
    }
  }
}
