// The access guide: how to set up a login for a remote's host, with commands to copy or to type
// into the terminal.
import { NgTemplateOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { ClipboardPort, OpenerPort } from '../../ports/files.port.js';
import { DIALOG_DATA, DialogRef } from '../../ground/dialog.js';
import { AccessSituation, accessSummary, accessWays } from './access-rules.js';
import { FORGES, forgeById, signInProviderFor } from './forges.js';
import type { AccessDialogData } from './git-access.js';
import { GitSignIn } from './sign-in.js';

@Component({
  selector: 'app-git-access-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [GitSignIn, NgTemplateOutlet],
  template: `
    <p class="first">{{ summary() }}</p>
    @if (data.askProvider) {
      <label class="provider">This server runs
        <select (change)="choose($any($event.target).value)">
          @for (forge of forges; track forge.id) {
            <option [value]="forge.id" [selected]="forge.id === situation().provider">
              {{ forge.id === 'other' ? 'Something else / not sure' : forge.label }}</option>
          }
        </select>
      </label>
    }
    @if (main(); as m) {
      @if (m.kind === 'machine') {
        <section class="main"><h3>Sign in on {{ situation().machine }}</h3>
          <p>Git runs on {{ situation().machine }} and uses the logins of that machine. Sign in to {{ situation().host }} in Zelto there.</p>
        </section>
      } @else if (m.kind === 'browser') {
        <section class="main"><h3>Sign in in the browser</h3>
          <p>Zelto keeps the sign-in in your system's keychain. It works here and in the terminal.</p>
          <app-git-sign-in [origin]="situation().origin!" [label]="forge().label" [provider]="m.provider" />
        </section>
      } @else if (ways()[0]; as way) {
        <section class="main way">
          <h3>{{ way.title }}</h3>
          <p>{{ way.detail }}</p>
          <ng-container *ngTemplateOutlet="stepsOf; context: { $implicit: way }" />
        </section>
      }
    }
    @if (others().length) {
      <details class="others"><summary>Other ways to sign in</summary>
        @for (way of others(); track way.title) {
          <section class="way">
            <h3>{{ way.title }}</h3>
            <p>{{ way.detail }}</p>
            <ng-container *ngTemplateOutlet="stepsOf; context: { $implicit: way }" />
          </section>
        }
      </details>
    }
    @if (refusal(); as text) { <p class="refusal" role="alert">{{ text }}</p> }
    <ng-template #stepsOf let-way>
      @for (step of way.steps; track $index) {
        <div class="step">
          <div class="step-title">{{ step.title }}</div>
          <div class="step-detail">{{ step.detail }}</div>
          @if (step.link; as link) { <button type="button" class="button" (click)="open(link.url)">{{ link.label }}</button> }
          @for (command of step.commands; track $index) {
            <div class="command"><code>{{ command }}</code>
              <button type="button" class="button" (click)="toTerminal(command)">To terminal</button>
              <button type="button" class="button" (click)="copy(command)">Copy</button></div>
          }
          @if (step.signsIn && data.signIn) { <button type="button" class="button" (click)="signIn()">Sign in…</button> }
        </div>
      }
    </ng-template>`,
  styles: `
    .first { margin-top: 0; }
    .provider { display: flex; align-items: center; gap: 8px; margin-bottom: 12px; }
    h3 { margin: 12px 0 4px; font-size: 1em; }
    .step { margin: 8px 0; }
    .step-title { font-weight: bold; }
    .step-detail { opacity: 0.8; margin-bottom: 4px; }
    .command { display: flex; align-items: center; gap: 6px; margin: 4px 0; }
    .command code { flex: 1; overflow-wrap: anywhere; }
    .refusal { color: var(--color-error); }`,
})
export class GitAccessDialog {
  readonly data = inject(DIALOG_DATA) as AccessDialogData;
  private readonly ref = inject(DialogRef);
  private readonly clipboard = inject(ClipboardPort);
  private readonly opener = inject(OpenerPort);

  readonly forges = FORGES;
  readonly situation = signal<AccessSituation>(this.data.situation);
  readonly refusal = signal<string | null>(null);
  readonly forge = computed(() => forgeById(this.situation().provider));
  readonly summary = computed(() => accessSummary(this.situation(), this.data.rejected));
  readonly ways = computed(() => accessWays(this.situation()));
  readonly main = computed(() => {
    const s = this.situation();
    if (s.machine !== null && !s.ssh) return { kind: 'machine' as const };
    const provider = signInProviderFor(this.forge(), s.host, s.origin);
    if (provider) return { kind: 'browser' as const, provider };
    return { kind: 'way' as const };
  });
  readonly others = computed(() => (this.main().kind === 'way' ? this.ways().slice(1) : this.ways()));

  choose(provider: string): void {
    this.situation.update((s) => ({ ...s, provider }));
    this.data.chooseProvider(provider);
  }

  async toTerminal(command: string): Promise<void> {
    const refusal = await this.data.insert(command);
    if (refusal === null) this.ref.close();
    else this.refusal.set(refusal);
  }

  copy(command: string): void {
    void this.clipboard.writeText(command).catch(() => undefined);
  }

  open(url: string): void {
    void this.opener.openUrl(url).catch(() => undefined);
  }

  signIn(): void {
    this.ref.close();
    this.data.signIn?.();
  }
}
