// The remote machines' dialogs: the consent to make this machine reachable, and the questions of
// a pairing request (the plain ask, and the check number to compare).
import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { DIALOG_DATA, DialogRef } from '../../ground/dialog.js';

export const TRUST_WARNING =
  'Pair only if you trust both machines. Each can see all terminals on the other and run commands as that user without asking again.';

/** The relay's host name for the consent's text. */
export function relayHost(relay: string): string {
  try {
    return new URL(relay).host || relay;
  } catch {
    return relay;
  }
}

@Component({
  selector: 'app-remote-reachable-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <p>To pair, Zelto makes this machine reachable for other machines:</p>
    <ul>
      <li>In your local network it announces itself, so the other machine finds it.</li>
      @if (data.relay; as relay) {
        <li class="relay-point">It connects to {{ host(relay) }}, so machines in other networks reach it. The relay sees this machine's IP address, its ID and which machines it talks to, never what they say.</li>
      }
    </ul>
    <p>This stays on whenever Zelto runs, as long as a machine is paired. Remove all paired machines to switch it off.</p>
    <div class="buttons">
      <button type="button" class="button" (click)="ref.close(false)">Cancel</button>
      <button type="button" class="button primary" (click)="ref.close(true)">Make reachable</button>
    </div>`,
  styles: `
    ul { margin: 0 0 12px; padding-left: 20px; display: flex; flex-direction: column; gap: 6px; }
    p { margin: 0 0 12px; }
    .buttons { display: flex; justify-content: flex-end; gap: 8px; }`,
})
export class RemoteReachableDialog {
  readonly data = inject(DIALOG_DATA) as { relay: string | null };
  readonly ref = inject(DialogRef) as DialogRef<boolean>;
  protected readonly host = relayHost;
}

@Component({
  selector: 'app-remote-pairing-ask-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <p>{{ data.name }} wants to pair with this machine. Continue only if you started this there.</p>
    <div class="buttons">
      <button type="button" class="button" (click)="ref.close(false)">Decline</button>
      <button type="button" class="button primary" (click)="ref.close(true)">Continue</button>
    </div>`,
  styles: `
    p { margin: 0 0 16px; }
    .buttons { display: flex; justify-content: flex-end; gap: 8px; }`,
})
export class RemotePairingAskDialog {
  readonly data = inject(DIALOG_DATA) as { name: string };
  readonly ref = inject(DialogRef) as DialogRef<boolean>;
}

@Component({
  selector: 'app-remote-pairing-check-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <p class="question">Does {{ data.name }} show this exact number?</p>
    <p class="warning">{{ warning }}</p>
    <div class="check">{{ data.check }}</div>
    <div class="buttons">
      <button type="button" class="button" (click)="ref.close(false)">No</button>
      <button type="button" class="button primary" (click)="ref.close(true)">Pair machines</button>
    </div>`,
  styles: `
    p { margin: 0 0 12px; }
    .warning { opacity: 0.85; }
    .check { font-family: monospace; font-size: 28px; letter-spacing: 0.2em; text-align: center; margin: 8px 0 16px; }
    .buttons { display: flex; justify-content: flex-end; gap: 8px; }`,
})
export class RemotePairingCheckDialog {
  readonly data = inject(DIALOG_DATA) as { name: string; check: string };
  readonly ref = inject(DialogRef) as DialogRef<boolean>;
  protected readonly warning = TRUST_WARNING;
}
