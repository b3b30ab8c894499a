import { ChangeDetectionStrategy, Component, computed, input } from '@angular/core';
import { iconPath } from './icons.js';

// One icon of the set, as high as its host, in the current text colour.
@Component({
  selector: 'app-icon',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `<svg viewBox="0 0 24 24" aria-hidden="true"><path [attr.d]="path()" /></svg>`,
  styles: `
    :host { display: inline-block; height: 1em; aspect-ratio: 1; line-height: 0; flex: none; }
    svg { height: 100%; width: 100%; }
    path { fill: currentColor; }`,
  host: { '[attr.data-icon]': 'known()' },
})
export class Icon {
  readonly name = input<string>('');
  readonly path = computed(() => iconPath(this.name()));
  /** The name actually drawn. */
  readonly known = computed(() => (iconPath(this.name()) === iconPath('mdiAbTesting') ? 'mdiAbTesting' : this.name()));
}
