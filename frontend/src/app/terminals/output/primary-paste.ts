// The middle button pastes the primary selection, as terminals on Linux desktops do: what was last
// selected, here or in another program. The desktop's own primary selection comes first; a window
// without one (the browser backend) keeps the last selection made with the pointer in its terminals.
// A program that follows the mouse gets the middle button itself, unless Shift is held.

export interface MiddlePress {
  button: number;
  shiftKey: boolean;
}

/** Whether the middle press is a paste: not while the program reads the mouse, unless with Shift. */
export function pastesOnMiddlePress(press: MiddlePress, mouseTracking: string): boolean {
  return press.button === 1 && (mouseTracking === 'none' || press.shiftKey);
}

/** The window's primary selection. */
export class PrimarySelection {
  private kept = '';

  constructor(private readonly readDesktop: () => Promise<string>) {}

  /** A selection made with the pointer in one of the window's terminals. */
  keep(text: string): void {
    if (text) this.kept = text;
  }

  async text(): Promise<string> {
    try {
      return await this.readDesktop();
    } catch {
      return this.kept;
    }
  }
}

/** What the middle-button paste needs of the terminal widget. */
export interface PasteWidget {
  readonly element?: HTMLElement;
  readonly modes: { readonly mouseTrackingMode: string };
}

export interface PrimaryPasteSession {
  paste(text: string): void;
  focus(): void;
  readonly selectedByPointer$: { subscribe(fn: () => void): { unsubscribe(): void } };
  copy(options: { keepSelection?: boolean }): string;
}

/**
 * Pastes the primary selection on a middle press in the widget and keeps the terminal's pointer
 * selections as the window's. The press, its release and its click are the paste's alone: the
 * webview would paste the clipboard into the widget's input otherwise.
 */
export function registerPrimaryPaste(
  widget: PasteWidget,
  session: PrimaryPasteSession,
  primary: PrimarySelection,
): { dispose(): void } {
  const selected = session.selectedByPointer$.subscribe(() => primary.keep(session.copy({ keepSelection: true })));
  const element = widget.element;
  if (!element) return { dispose: () => selected.unsubscribe() };
  let pasting = false;
  const swallow = (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
  };
  const onDown = (e: MouseEvent) => {
    pasting = pastesOnMiddlePress(e, widget.modes.mouseTrackingMode);
    if (!pasting) return;
    swallow(e);
    session.focus();
    void primary.text().then((text) => {
      if (text) session.paste(text);
    });
  };
  const onUpOrClick = (e: MouseEvent) => {
    if (e.button !== 1 || !pasting) return;
    swallow(e);
    if (e.type !== 'mouseup') pasting = false;
  };
  const capture = { capture: true };
  element.addEventListener('mousedown', onDown, capture);
  element.addEventListener('mouseup', onUpOrClick, capture);
  element.addEventListener('auxclick', onUpOrClick, capture);
  return {
    dispose: () => {
      selected.unsubscribe();
      element.removeEventListener('mousedown', onDown, capture);
      element.removeEventListener('mouseup', onUpOrClick, capture);
      element.removeEventListener('auxclick', onUpOrClick, capture);
    },
  };
}
