import { ChangeDetectionStrategy, Component, input } from '@angular/core';

export type NotificationType = 'info' | 'success' | 'warning' | 'error';

// The glyph of a notification type: a circle of radius 9 with a check mark, a cross, an
// exclamation mark or an "i".
@Component({
  selector: 'app-notification-glyph',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <svg viewBox="0 0 24 24" aria-hidden="true" [attr.data-type]="type()">
      <circle cx="12" cy="12" r="9" />
      @switch (type()) {
        @case ('success') { <path d="M8 12.5l2.8 2.8L16.5 9.5" /> }
        @case ('error') { <path d="M9 9l6 6M15 9l-6 6" /> }
        @case ('warning') { <path d="M12 7v6M12 16.5v.01" /> }
        @default { <path d="M12 7.5v.01M12 11v6" /> }
      }
    </svg>`,
  styles: `
    :host { display: inline-block; height: 1.2em; aspect-ratio: 1; line-height: 0; flex: none; }
    svg { width: 100%; height: 100%; }
    circle, path { fill: none; stroke: currentColor; stroke-width: 1.8; stroke-linecap: round; stroke-linejoin: round; }`,
})
export class NotificationGlyph {
  readonly type = input<NotificationType>('info');
}
