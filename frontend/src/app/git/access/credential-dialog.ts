// The dialog that answers git's credential request: a sign-in with the forge where there is one, else
// (or also) a user name and a password or token, kept in the keychain when the user wants.
import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import type { CredentialAnswer } from '../../terminals/command-runner.js';
import type { Provider } from '../../ports/questions.port.js';
import { OpenerPort } from '../../ports/files.port.js';
import { DIALOG_DATA, DialogRef } from '../../ground/dialog.js';
import { GitSignIn } from './sign-in.js';

export interface CredentialDialogData {
  origin: string;
  username: string | null;
  rejected: boolean;
  label: string;
  provider: Provider | null;
  /** The token hint; null when the host takes passwords. */
  token: string | null;
  tokenPage: string | null;
}

export type CredentialDialogResult = Exclude<CredentialAnswer, null> | 'other';

@Component({
  selector: 'app-git-credential-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [GitSignIn],
  template: `
    @if (data.rejected) {
      <div class="alert" role="alert">{{ rejectedText }}</div>
    }
    @if (data.provider; as provider) {
      <app-git-sign-in [origin]="data.origin" [label]="data.label" [provider]="provider" [asked]="true"
        (signedIn)="ref.close({ kind: 'signed_in' })" />
      <div class="or">or use an access token</div>
    }
    <form (submit)="submit($event)">
      <label class="field">Username
        <input name="username" autocomplete="off" spellcheck="false" [value]="username()"
          (input)="username.set($any($event.target).value)" />
      </label>
      <label class="field">{{ data.token ? 'Access token' : 'Password or access token' }}
        <input name="password" type="password" autocomplete="off" [value]="password()"
          (input)="password.set($any($event.target).value)" />
      </label>
      <div class="hint">
        {{ data.token ? data.token + '.' : 'Some servers only accept a token.' }}
        @if (data.tokenPage) {
          <button type="button" class="link" (click)="openTokenPage()">Create a token</button>
        }
      </div>
      <label class="remember">
        <input type="checkbox" name="remember" [checked]="remember()" [disabled]="!canRemember"
          (change)="remember.set($any($event.target).checked)" />
        Remember me
        @if (canRemember) {
          <span class="hint">in your system's keychain</span>
        } @else {
          <span class="hint">Zelto does not save it: the connection is not encrypted.</span>
        }
      </label>
      @if (!kept()) {
        <div class="hint"> Zelto forgets it after an hour. If git has a credential helper of its own, that one may still save it. </div>
      }
      <div class="buttons">
        <button type="button" class="button" (click)="ref.close('other')">Other ways…</button>
        <span class="space"></span>
        <button type="button" class="button" (click)="ref.close()">Cancel</button>
        <button type="submit" class="button" [class.primary]="!data.provider" [disabled]="!complete()"> Sign in </button>
      </div>
    </form>`,
  styles: `
    .alert { margin-bottom: 12px; color: var(--color-error); }
    .or { margin: 12px 0; opacity: 0.8; }
    .field { display: flex; flex-direction: column; gap: 4px; margin-bottom: 10px; }
    .hint { opacity: 0.8; }
    .link { background: none; border: none; padding: 0; color: var(--link-color, inherit); text-decoration: underline; cursor: pointer; }
    .remember { display: flex; align-items: center; gap: 6px; margin: 10px 0; }
    .buttons { display: flex; gap: 8px; margin-top: 16px; }
    .space { flex: 1; }`,
})
export class GitCredentialDialog {
  readonly data = inject(DIALOG_DATA) as CredentialDialogData;
  readonly ref = inject(DialogRef) as DialogRef<CredentialDialogResult>;
  private readonly opener = inject(OpenerPort);

  readonly canRemember = this.data.origin.startsWith('https://');
  readonly rejectedText = ` Sign-in failed. Check your username and ${this.data.token ? 'token' : 'password or token'}. `;
  readonly username = signal(this.data.username ?? '');
  readonly password = signal('');
  readonly remember = signal(true);
  readonly kept = computed(() => this.remember() && this.canRemember);
  readonly complete = computed(() => this.username().trim() !== '' && this.password() !== '');

  openTokenPage(): void {
    if (this.data.tokenPage) void this.opener.openUrl(this.data.tokenPage).catch(() => undefined);
  }

  submit(event: Event): void {
    event.preventDefault();
    if (!this.complete()) return;
    this.ref.close({
      kind: 'typed',
      username: this.username().trim(),
      password: this.password(),
      remember: this.kept(),
    });
  }
}
