import { ChangeDetectionStrategy, Component, computed, input, output } from '@angular/core';
import { WaitingState, retryLabel, waitingText } from './waiting-panes.js';

// The pane of a paired machine's terminal while that machine is reached and the shell looked for.
@Component({
  selector: 'app-waiting-pane',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { '[attr.data-waiting]': 'state().status' },
  template: `
    <div class="waiting-title">{{ text().title }}</div>
    @if (text().reason; as reason) { <div class="waiting-reason">{{ reason }}</div> }
    @if (busy()) {
      <div class="waiting-spinner" aria-hidden="true"></div>
    } @else {
      <div class="waiting-actions">
        @if (retry(); as label) { <button type="button" (click)="retried.emit()">{{ label }}</button> }
        <button type="button" (click)="closePane.emit()">Close</button>
      </div>
    }`,
  styles: `
    :host { position: absolute; inset: 0; display: flex; flex-direction: column; gap: 8px; align-items: center;
      justify-content: center; padding: 16px; text-align: center; }
    .waiting-title { font-size: 15px; font-weight: 600; }
    .waiting-reason { font-family: monospace; white-space: pre-wrap; max-width: 90%; opacity: 0.85; }
    .waiting-actions { display: flex; gap: 8px; }
    .waiting-actions button { padding: 4px 12px; cursor: pointer; }
    .waiting-spinner { width: 16px; height: 16px; border-radius: 50%; border: 2px solid currentColor;
      border-right-color: transparent; animation: waiting-turn 1s linear infinite; opacity: 0.6; }
    @keyframes waiting-turn { to { transform: rotate(360deg); } }`,
})
export class WaitingPaneView {
  /** The machine's label. */
  readonly host = input.required<string>();
  readonly state = input.required<WaitingState>();
  // eslint-disable-next-line @angular-eslint/no-output-rename -- the name its hosts bind
  readonly retried = output<void>({ alias: 'retry' });
  readonly closePane = output<void>();

  protected readonly text = computed(() => waitingText(this.state(), this.host()));
  protected readonly retry = computed(() => retryLabel(this.state()));
  protected readonly busy = computed(
    () => this.state().status === 'connecting' || this.state().status === 'lookingForShell',
  );
}
