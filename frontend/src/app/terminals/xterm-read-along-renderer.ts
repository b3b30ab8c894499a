// A plain xterm widget for following another window's shell, until the terminal view's renderer
// exists. Keyboard input is off; the widget takes the size the replay and size changes carry.
import { ITerminalInitOnlyOptions, ITerminalOptions, Terminal } from '@xterm/xterm';
import type { ReadAlongRenderer } from './read-along-connector.js';

export class XtermReadAlongRenderer implements ReadAlongRenderer<ITerminalOptions> {
  readonly terminal: Terminal;

  constructor(options: ITerminalOptions & ITerminalInitOnlyOptions = {}) {
    this.terminal = new Terminal({ scrollback: 5000, ...options, disableStdin: true });
  }

  // No ligature addon is installed yet, so the flag changes nothing here.
  open(container: HTMLElement, _ligatures: boolean): void {
    this.terminal.open(container);
    container.hidden = false;
  }

  setOptions(options: ITerminalOptions): void {
    Object.assign(this.terminal.options, options);
  }

  dispose(): void {
    this.terminal.dispose();
  }
}
