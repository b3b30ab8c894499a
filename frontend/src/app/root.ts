import { ChangeDetectionStrategy, Component } from '@angular/core';
import { TerminalPane } from './terminals/terminal-pane';

// The window's content: one terminal pane until the workbench exists.
@Component({
  selector: 'app-root',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [TerminalPane],
  template: `<app-terminal-pane />`,
  styles: `:host { display: block; height: 100%; }`,
})
export class Root {}
