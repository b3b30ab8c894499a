// A text with every occurrence of the search terms marked.
import { ChangeDetectionStrategy, Component, computed, input } from '@angular/core';
import { markText } from './settings-model.js';

@Component({
  selector: 'app-marked-text',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `@for (run of runs(); track $index) {@if (run.marked) {<mark>{{ run.text }}</mark>} @else {{{ run.text }}}}`,
  styles: `mark { background: var(--highlight-color); color: var(--background-color); border-radius: 2px; }`,
})
export class MarkedText {
  readonly text = input('');
  readonly terms = input<readonly string[]>([]);
  readonly runs = computed(() => markText(this.text(), this.terms()));
}
