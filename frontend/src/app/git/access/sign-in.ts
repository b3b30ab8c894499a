// The sign-in control: the state of one forge origin's sign-in, and the button that starts, cancels or
// ends it.
import { ChangeDetectionStrategy, Component, OnDestroy, computed, inject, input, output } from '@angular/core';
import type { Provider } from '../../ports/questions.port.js';
import { SignInAttempts } from './sign-in-attempts.js';

@Component({
  selector: 'app-git-sign-in',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @if (settled(); as status) {
      <div class="line">
        <span>Signed in through Zelto.</span>
        <button type="button" class="button" (click)="signOut()">Sign out</button>
      </div>
      @if (!status.persistent) {
        <div class="note">No system keychain took the sign-in, so it lasts until Zelto exits.</div>
      }
    } @else if (attempt()?.waiting) {
      <div class="line">
        <span>Finish the sign-in in your browser…</span>
        <button type="button" class="button" (click)="cancel()">Cancel</button>
      </div>
    } @else {
      <button type="button" class="button primary" (click)="signIn()">
        {{ (status() ? 'Sign in again with ' : 'Sign in with ') + label() }}
      </button>
      @if (status()) {
        <div class="note">The sign-in Zelto holds could not be used just now.</div>
      }
    }
    @if (attempt()?.failure; as failure) {
      <div class="failure">{{ failure }}</div>
    }`,
  styles: `
    :host { display: block; }
    .line { display: flex; align-items: center; gap: 8px; }
    .note { margin-top: 6px; opacity: 0.8; }
    .failure { margin-top: 6px; color: var(--color-error); }`,
})
export class GitSignIn implements OnDestroy {
  private readonly attempts = inject(SignInAttempts);
  private destroyed = false;

  readonly origin = input.required<string>();
  readonly label = input.required<string>();
  readonly provider = input.required<Provider>();
  readonly asked = input(false);
  readonly signedIn = output<void>();

  readonly status = computed(() => this.attempts.status(this.origin()));
  readonly attempt = computed(() => this.attempts.attempt(this.origin()));
  readonly settled = computed(() => (this.asked() ? null : this.status()));

  async signIn(): Promise<void> {
    const failure = await this.attempts.signIn(this.origin(), this.provider());
    if (failure === null && !this.destroyed) this.signedIn.emit();
  }

  cancel(): void {
    void this.attempts.cancel(this.origin());
  }

  signOut(): void {
    void this.attempts.signOut(this.origin()).catch(() => undefined);
  }

  ngOnDestroy(): void {
    this.destroyed = true;
    void this.attempts.cancel(this.origin()).catch(() => undefined);
  }
}
