import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { NativeLog } from './ports/log';
import { TerminalPane } from './terminals/terminal-pane';
import { LogOnlyReportRuntime, setErrorReportRuntime } from './workbench/error-report';

// The window's content: one terminal pane until the workbench exists.
@Component({
  selector: 'app-root',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [TerminalPane],
  template: `<app-terminal-pane />`,
  styles: `:host { display: block; height: 100%; }`,
})
export class Root {
  constructor() {
    // Handled failures go to the native log until the window's error reporter exists.
    setErrorReportRuntime(new LogOnlyReportRuntime(inject(NativeLog)));
  }
}
