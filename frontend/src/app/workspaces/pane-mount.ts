// What a pane asks of the sessions behind it: the terminal's view shown inside the pane's dock.
// The view is made once per terminal; a later call with another dock (the pane moved to another
// tree or tab) moves the same view there.
export abstract class PaneMount {
  abstract mount(terminalId: string, dock: HTMLElement): void;
}
