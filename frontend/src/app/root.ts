import { ChangeDetectionStrategy, Component, signal } from '@angular/core';

// The window's content: one terminal pane for now.
@Component({
  selector: 'zelto-root',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `<main class="root" [attr.data-state]="state()">{{ state() }}</main>`,
  styles: `.root { height: 100%; }`,
})
export class Root {
  readonly state = signal('starting');
}
