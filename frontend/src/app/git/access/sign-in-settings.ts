// The git feature's settings block: the sign-ins to the forges and to other servers.
import { ChangeDetectionStrategy, Component, OnDestroy, computed, inject } from '@angular/core';
import { originHost } from './access-rules.js';
import { SignInHost, signInHosts } from './forges.js';
import { SignInAttempts } from './sign-in-attempts.js';

@Component({
  selector: 'app-git-sign-in-settings',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <h3 class="title">Sign-ins</h3>
    <p class="hint">Zelto signs in for git and keeps the sign-in in the system keychain. Other servers appear here once you sign in to them.</p>
    @for (forge of forges; track forge.origin) {
      <div class="entry" [class.on]="!!attempts.status(forge.origin)">
        <div class="name">
          <span>{{ forge.label }}</span>
          @if (attempts.attempt(forge.origin)?.waiting) {
            <span class="note">Finish in your browser…</span>
          } @else if (attempts.status(forge.origin); as s) {
            @if (!s.persistent) { <span class="note">Until Zelto quits</span> }
          }
          @if (attempts.attempt(forge.origin)?.failure; as failure) { <span class="failure">{{ failure }}</span> }
        </div>
        @if (attempts.attempt(forge.origin)?.waiting) {
          <button type="button" class="button" title="Cancel the sign-in" (click)="cancel(forge.origin)">Cancel</button>
        } @else if (attempts.status(forge.origin)) {
          <button type="button" class="button" [title]="'Sign out of ' + forge.label" (click)="signOut(forge.origin)">Sign out</button>
        } @else {
          <button type="button" class="button" [title]="'Sign in to ' + forge.label" (click)="signIn(forge)">Sign in</button>
        }
      </div>
    }
    @for (s of others(); track s.origin) {
      <div class="entry on">
        <div class="name"><span>{{ hostOf(s.origin) }}{{ s.username ? ' (' + s.username + ')' : '' }}</span></div>
        <button type="button" class="button" [title]="'Sign out of ' + hostOf(s.origin)" (click)="signOut(s.origin)">Sign out</button>
      </div>
    }`,
  styles: `
    .title { margin: 0 0 4px; font-size: 1em; }
    .hint { margin: 0 0 8px; opacity: 0.8; }
    .entry { display: flex; align-items: center; gap: 8px; padding: 4px 0; }
    .name { flex: 1; display: flex; flex-direction: column; }
    .entry:not(.on) .name > span:first-child { opacity: 0.7; }
    .note { opacity: 0.8; font-size: 0.9em; }
    .failure { color: var(--color-error); font-size: 0.9em; }`,
})
export class GitSignInSettings implements OnDestroy {
  readonly attempts = inject(SignInAttempts);
  readonly forges: SignInHost[] = signInHosts();
  readonly others = computed(() => {
    const known = new Set(this.forges.map((f) => f.origin));
    return this.attempts.statuses().filter((s) => !known.has(s.origin));
  });

  hostOf(origin: string): string {
    return originHost(origin);
  }

  signIn(forge: SignInHost): void {
    void this.attempts.signIn(forge.origin, forge.provider);
  }

  cancel(origin: string): void {
    void this.attempts.cancel(origin).catch(() => undefined);
  }

  signOut(origin: string): void {
    void this.attempts.signOut(origin).catch(() => undefined);
  }

  ngOnDestroy(): void {
    for (const forge of this.forges) void this.attempts.cancel(forge.origin).catch(() => undefined);
  }
}
