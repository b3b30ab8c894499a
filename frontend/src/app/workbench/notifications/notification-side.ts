// The notification overview panel: a "Clear" button, then one card per notification, newest
// first, with its glyph, header, body, age and count. A click on a card with a target opens it.
import { ChangeDetectionStrategy, Component, DestroyRef, inject, signal } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { NotificationGlyph } from '../../ground/notification-glyph.js';
import { Tooltip } from '../../ground/tooltip.js';
import { NotificationCenterStateService, OverviewItem, ageText } from './notification-center.js';

const AGE_REFRESH_MS = 30_000;

@Component({
  selector: 'app-notification-side',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NotificationGlyph, Tooltip],
  template: `
    <div class="bar">
      <button type="button" class="clear" [disabled]="items().length === 0" (click)="center.clear()">Clear</button>
    </div>
    <ul class="cards">
      @for (item of items(); track item.id) {
        <li class="card" [class.has-target]="!!item.target" [attr.data-type]="item.type" (click)="open(item)">
          <app-notification-glyph class="glyph" [type]="item.type" />
          <div class="text">
            <div class="header">{{ item.header }}</div>
            @if (item.body) { <div class="body">{{ item.body }}</div> }
            <div class="meta">
              <span class="age">{{ age(item) }}</span>
              @if (item.count > 1) { <span class="count" appTooltip="Occurrences">{{ item.count }}</span> }
            </div>
          </div>
          <button type="button" class="remove" aria-label="Remove notification" (click)="remove($event, item)">
            <svg viewBox="0 0 12 12" aria-hidden="true"><path d="M2 2l8 8M10 2l-8 8" /></svg>
          </button>
        </li>
      }
    </ul>`,
  styles: `
    :host { display: flex; flex-direction: column; min-height: 0; height: 100%; }
    .bar { display: flex; justify-content: flex-end; padding: 4px 8px; }
    .cards { list-style: none; margin: 0; padding: 0 8px 8px; overflow: auto; display: flex; flex-direction: column; gap: 6px; }
    .card { display: flex; gap: 8px; align-items: flex-start; padding: 8px; border-radius: 4px; background: var(--level-1-background); }
    .card.has-target { cursor: pointer; }
    .glyph { height: 18px; }
    .card[data-type='success'] .glyph { color: var(--color-success); }
    .card[data-type='error'] .glyph { color: var(--color-error); }
    .card[data-type='warning'] .glyph { color: var(--color-warning); }
    .card[data-type='info'] .glyph { color: var(--color-info); }
    .text { flex: 1; min-width: 0; }
    .header { font-weight: bold; overflow-wrap: anywhere; }
    /* a long body (every refused setting, say) scrolls instead of being cut off */
    .body { white-space: pre-wrap; overflow-wrap: anywhere; max-height: 10em; overflow: auto; opacity: 0.85; }
    .meta { display: flex; gap: 8px; font-size: 0.85em; opacity: 0.7; margin-top: 2px; }
    .count { border-radius: 8px; padding: 0 6px; background: rgb(255 255 255 / 0.12); }
    button { background: none; border: 1px solid transparent; border-radius: 4px; color: inherit; cursor: pointer; font: inherit; }
    button:hover:not(:disabled) { border-color: currentColor; }
    button:disabled { opacity: 0.5; cursor: default; }
    .remove { width: 22px; height: 22px; padding: 5px; line-height: 0; flex: none; }
    .remove path { stroke: currentColor; stroke-width: 1.6; stroke-linecap: round; fill: none; }`,
})
export class NotificationSide {
  readonly center = inject(NotificationCenterStateService);
  readonly items = toSignal(this.center.notifications$, { initialValue: [] as readonly OverviewItem[] });
  private readonly now = signal(Date.now());

  constructor() {
    const timer = setInterval(() => this.now.set(Date.now()), AGE_REFRESH_MS);
    inject(DestroyRef).onDestroy(() => clearInterval(timer));
  }

  age(item: OverviewItem): string {
    return ageText(item.timestamp, Math.max(this.now(), item.timestamp));
  }

  open(item: OverviewItem): void {
    if (item.target) this.center.openTarget(item.target);
  }

  remove(event: Event, item: OverviewItem): void {
    event.stopPropagation();
    this.center.remove(item.id);
  }
}
