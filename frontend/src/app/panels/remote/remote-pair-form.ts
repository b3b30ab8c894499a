// Pairing with another machine from the panel: the pairing window is open while the form is;
// nearby machines or an invitation, the number to compare, and the outcome.
import { ChangeDetectionStrategy, Component, DestroyRef, computed, inject, signal } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { toHostError } from '../../ports/host-error.js';
import { ClipboardPort } from '../../ports/files.port.js';
import { OTHER_MACHINE, PairCheck, PairingService } from '../../terminals/pairing.service.js';
import { RemoteFeature } from './remote.providers.js';
import { TRUST_WARNING } from './remote-dialogs.js';
import { pairingClock } from './remote-tree.js';

export const CLOCK_TICK_MS = 1000;
export const COPIED_MS = 2000;
export const DECLINED_TEXT = 'Not paired: it was not confirmed on both machines. Pairing has to be open there too.';

type Way = 'nearby' | 'invitation';
type Step =
  | { kind: 'choosing' }
  | { kind: 'asking'; name: string }
  | { kind: 'comparing'; name: string; check: PairCheck }
  | { kind: 'confirmed'; name: string }
  | { kind: 'paired'; name: string };

/** Why a pairing did not go through, as the form says it. */
export function pairFailureText(e: unknown): string {
  const err = toHostError(e);
  return err.code === 'pairingDeclined' ? DECLINED_TEXT : err.message;
}

@Component({
  selector: 'app-remote-pair-form',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @switch (view()) {
      @case ('unavailable') { <p class="unavailable">{{ reason() }}</p> }
      @case ('ended') {
        <p>Pairing ended. No machine can find or ask this one now.</p>
        <button type="button" class="button primary" (click)="openAgain()">Open again</button>
      }
      @case ('asking') { <p class="asking">Asking {{ stepName() }}… Continue there.</p> }
      @case ('comparing') {
        <p class="question">Does {{ stepName() }} show this exact number?</p>
        <p class="warning">{{ warning }}</p>
        <div class="check">{{ check() }}</div>
        <div class="buttons">
          <button type="button" class="button" (click)="answer(false)">No</button>
          <button type="button" class="button primary" (click)="answer(true)">Pair machines</button>
        </div>
      }
      @case ('confirmed') { <p>Confirm the number on {{ stepName() }} too…</p> }
      @case ('paired') {
        <p class="paired">Paired with {{ stepName() }}.</p>
        <button type="button" class="button primary" (click)="done()">Done</button>
      }
      @default {
        @if (clock(); as c) { <p class="clock">Pairing is on for {{ c }}. Other machines can ask to pair with this one.</p> }
        @if (invitation()) {
          <div class="ways" role="tablist">
            <button type="button" role="tab" [class.chosen]="view() === 'nearby'" (click)="way.set('nearby')">Same network</button>
            <button type="button" role="tab" [class.chosen]="view() === 'invitation'" (click)="way.set('invitation')">Different network</button>
          </div>
        }
        @if (view() === 'nearby') {
          <p>Open this page on the other machine too. It shows up here.</p>
          @for (m of nearby(); track m.id) {
            <div class="nearby"><span class="name">{{ m.name }}</span>
              <button type="button" class="button" (click)="pair(m.id, m.name, 'nearby')">Pair</button></div>
          } @empty { <p class="looking">Looking for machines…</p> }
          @if (error('nearby'); as e) { <p class="error">{{ e }}</p> }
          @if (invitation()) {
            <p class="not-listed">Not listed? <a href="" (click)="$event.preventDefault(); way.set('invitation')">Try a different network</a>.</p>
          }
        } @else {
          <p>One machine sends its invitation, the other enters it. The machine whose invitation is entered needs this page open.</p>
          <h4>Send this machine's invitation</h4>
          <div class="invitation"><code class="text">{{ invitation() }}</code>
            <button type="button" class="button" (click)="copy()">{{ copied() ? 'Copied ✓' : 'Copy' }}</button></div>
          <h4>Or enter the other machine's invitation</h4>
          <div class="enter">
            <input type="text" class="field" placeholder="Paste invitation" aria-label="Paste invitation" [value]="entered()"
              (input)="entered.set($any($event.target).value)" />
            <button type="button" class="button primary" [disabled]="entered().trim() === ''"
              (click)="pair(entered().trim(), null, 'invitation')">Pair</button>
          </div>
          @if (error('invitation'); as e) { <p class="error">{{ e }}</p> }
        }
      }
    }`,
  styles: `
    :host { display: flex; flex-direction: column; gap: 8px; padding: 8px 12px; }
    p, h4 { margin: 0; }
    h4 { font-size: 12px; font-weight: 600; margin-top: 6px; }
    .ways { display: flex; gap: 4px; }
    .ways button { flex: 1; background: none; border: 1px solid var(--border-color, #555); color: inherit; padding: 4px; cursor: pointer; }
    .ways button.chosen { background: var(--highlight-background, rgba(255, 255, 255, 0.08)); }
    .nearby, .invitation, .enter { display: flex; align-items: center; gap: 6px; }
    .nearby .name, .invitation .text, .enter .field { flex: 1; min-width: 0; }
    .invitation .text { overflow-wrap: anywhere; font-size: 11px; }
    .check { font-family: monospace; font-size: 28px; letter-spacing: 0.2em; text-align: center; }
    .error { color: var(--color-error, #e66); }
    .warning { opacity: 0.85; }
    .buttons { display: flex; justify-content: flex-end; gap: 8px; }`,
})
export class RemotePairForm {
  private readonly pairing = inject(PairingService);
  private readonly feature = inject(RemoteFeature);
  private readonly clipboard = inject(ClipboardPort);
  private readonly state = toSignal(this.pairing.state$, { initialValue: null });
  protected readonly step = signal<Step>({ kind: 'choosing' });
  protected readonly way = signal<Way | null>(null);
  protected readonly entered = signal('');
  protected readonly copied = signal(false);
  private readonly failure = signal<{ way: Way; text: string } | null>(null);
  private readonly now = signal(Date.now());
  /** The pairing window was open while the form was. */
  private readonly wasOpen = signal(false);
  protected readonly warning = TRUST_WARNING;
  private copiedTimer: ReturnType<typeof setTimeout> | null = null;
  private gone = false;

  protected readonly reason = computed(() => {
    const s = this.state();
    return s && !s.available ? s.reason : '';
  });
  protected readonly invitation = computed(() => {
    const s = this.state();
    return s?.available ? s.invitation : null;
  });
  protected readonly nearby = computed(() => {
    const s = this.state();
    return s?.available ? s.nearby : [];
  });
  private readonly msLeft = computed(() => {
    const s = this.state();
    if (!s?.available || s.openUntil === null) return null;
    const left = s.openUntil - this.now();
    return left > 0 ? left : null;
  });
  protected readonly clock = computed(() => {
    const left = this.msLeft();
    return left === null ? null : pairingClock(left);
  });
  protected readonly view = computed(() => {
    const s = this.state();
    if (s && !s.available) return 'unavailable';
    const step = this.step();
    if (step.kind !== 'choosing') return step.kind;
    if (this.wasOpen() && this.msLeft() === null) return 'ended';
    return this.invitation() ? (this.way() ?? 'nearby') : 'nearby';
  });
  protected readonly stepName = computed(() => {
    const step = this.step();
    return step.kind === 'choosing' ? '' : step.name;
  });
  protected readonly check = computed(() => {
    const step = this.step();
    return step.kind === 'comparing' ? step.check.check : '';
  });

  constructor() {
    const tick = setInterval(() => {
      this.now.set(Date.now());
      if (this.msLeft() !== null) this.wasOpen.set(true);
    }, CLOCK_TICK_MS);
    inject(DestroyRef).onDestroy(() => {
      this.gone = true;
      clearInterval(tick);
      if (this.copiedTimer) clearTimeout(this.copiedTimer);
      void this.pairing.setOpen(false).catch(() => undefined);
    });
    // a request from another machine confirmed here pairs too: the form tells it
    let known: Set<string> | null = null;
    const machines = this.pairing.machines$.subscribe((list) => {
      const added = known ? list.find((m) => !known!.has(m.endpointId)) : undefined;
      known = new Set(list.map((m) => m.endpointId));
      const step = this.step().kind;
      if (added && (step === 'choosing' || step === 'confirmed')) this.step.set({ kind: 'paired', name: added.name });
    });
    inject(DestroyRef).onDestroy(() => machines.unsubscribe());
    void this.openWindow();
  }

  protected error(way: Way): string | null {
    const f = this.failure();
    return f && f.way === way ? f.text : null;
  }

  private async openWindow(): Promise<void> {
    try {
      await this.pairing.setOpen(true);
      this.now.set(Date.now());
      if (this.msLeft() !== null) this.wasOpen.set(true);
    } catch (e) {
      this.feature.notify({
        type: 'error',
        header: 'Pairing could not be switched on',
        body: toHostError(e).message,
        source: 'RemoteMachines',
      });
    }
  }

  protected async openAgain(): Promise<void> {
    if (!(await this.feature.reachable())) return;
    this.wasOpen.set(false);
    await this.openWindow();
  }

  protected async copy(): Promise<void> {
    const text = this.invitation();
    if (!text) return;
    await this.clipboard.writeText(text);
    this.copied.set(true);
    if (this.copiedTimer) clearTimeout(this.copiedTimer);
    this.copiedTimer = setTimeout(() => this.copied.set(false), COPIED_MS);
  }

  protected async pair(id: string, name: string | null, way: Way): Promise<void> {
    if (this.step().kind !== 'choosing') return;
    this.failure.set(null);
    this.way.set(way);
    let shownName = name ?? OTHER_MACHINE;
    this.step.set({ kind: 'asking', name: shownName });
    try {
      const paired = await this.pairing.pair(id, (check) => {
        shownName = check.name || shownName;
        if (!this.gone) this.step.set({ kind: 'comparing', name: shownName, check });
      });
      if (this.gone) return;
      if (way === 'invitation') this.entered.set('');
      this.step.set({ kind: 'paired', name: paired || shownName });
    } catch (e) {
      if (this.gone) return;
      this.step.set({ kind: 'choosing' });
      this.failure.set({ way, text: pairFailureText(e) });
    }
  }

  protected answer(confirmed: boolean): void {
    const step = this.step();
    if (step.kind !== 'comparing') return;
    void step.check.answer(confirmed);
    if (confirmed) this.step.set({ kind: 'confirmed', name: step.name });
  }

  protected done(): void {
    this.step.set({ kind: 'choosing' });
  }
}
