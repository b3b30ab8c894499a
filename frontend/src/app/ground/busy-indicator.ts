// The busy indicator of a terminal or a tab: the registration with the highest priority drawn as a
// status indicator, nothing without registrations.
import { ChangeDetectionStrategy, Component, computed, inject, input } from '@angular/core';
import { toObservable, toSignal } from '@angular/core/rxjs-interop';
import { of, switchMap } from 'rxjs';
import { StatusIndicator } from './status-indicator.js';
import { BusyIndicatorService, BusyRegistration, topRegistration } from './busy-indicators.js';

@Component({
  selector: 'app-busy-indicator',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [StatusIndicator],
  template: `@if (top(); as r) { <app-status-indicator [indicator]="r.indicator" [attr.data-mood]="r.indicator.mood" /> }`,
  styles: `:host { display: inline-flex; align-items: center; line-height: 0; } :host(:empty) { display: none; }`,
})
export class BusyIndicator {
  // pages without the window's busy indicators (the test pages) draw nothing
  private readonly service = inject(BusyIndicatorService, { optional: true });
  readonly targetId = input.required<string>();
  readonly targetKind = input<'terminal' | 'tab'>('terminal');

  private readonly registrations = toSignal(
    toObservable(computed(() => [this.targetId(), this.targetKind()] as const)).pipe(
      switchMap(([id, kind]) => {
        const service = this.service;
        if (!id || !service) return of([] as BusyRegistration[]);
        return kind === 'tab' ? service.forTab$(id) : service.forTerminal$(id);
      }),
    ),
    { initialValue: [] as BusyRegistration[] },
  );

  readonly top = computed(() => topRegistration(this.registrations()));
}
