// Moving the keyboard into a side panel that opens for typing. The panel may still be loading when
// it opens: from the moment it is asked for, the characters typed go to it and not to the terminal,
// it takes the keyboard as soon as it is in the page, and hands it to its field
// (`data-side-menu-autofocus`) once that is drawn, with the characters typed meanwhile.

export const AUTOFOCUS_SELECTOR = '[data-side-menu-autofocus]';
/** How long a panel may take to draw its field. */
export const FIELD_WAIT_MS = 5000;

/** A character key without Ctrl, Alt or Meta: what a field would have shown. */
function typedCharacter(e: KeyboardEvent): string | null {
  if (e.ctrlKey || e.altKey || e.metaKey || e.isComposing || e.key.length !== 1) return null;
  return e.key;
}

// A text field other than the terminal's input keeps what is typed into it.
function isOtherField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string' || el.classList?.contains('xterm-helper-textarea')) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable;
}

/** Gives the panel of `label` the keyboard once it is in the page; returns a stop for a wait still under way. */
export function focusPanel(label: string, doc: Document = document, wait = FIELD_WAIT_MS): () => void {
  const win = doc.defaultView ?? window;
  const selector = `aside[data-panel-label="${CSS.escape(label)}"]`;
  let typed = '';
  let panel: HTMLElement | null = null;
  let stopped = false;
  let held = false;
  let frame = 0;
  const deadline = Date.now() + wait;
  const onKey = (e: KeyboardEvent) => {
    const ch = typedCharacter(e);
    if (ch === null || isOtherField(e.target)) return;
    e.preventDefault();
    e.stopPropagation();
    typed += ch;
  };
  const onPress = (e: Event) => {
    if (!panel?.contains(e.target as Node)) stop();
  };
  const stop = () => {
    if (stopped) return;
    stopped = true;
    cancelAnimationFrame(frame);
    win.removeEventListener('keydown', onKey, true);
    win.removeEventListener('pointerdown', onPress, true);
  };
  const step = () => {
    if (stopped) return;
    panel ??= doc.querySelector<HTMLElement>(selector);
    if (panel && !panel.isConnected) {
      stop();
      return;
    }
    if (panel && !panel.contains(doc.activeElement)) {
      // The keyboard left the panel meanwhile: it does not take it back.
      if (held) {
        stop();
        return;
      }
      held = true;
      panel.focus();
    }
    const field = panel?.querySelector<HTMLInputElement>(AUTOFOCUS_SELECTOR);
    if (field) {
      stop();
      if (doc.activeElement !== field) {
        field.focus();
        field.select?.();
      }
      if (typed) {
        field.setRangeText(
          typed,
          field.selectionStart ?? field.value.length,
          field.selectionEnd ?? field.value.length,
          'end',
        );
        field.dispatchEvent(new Event('input', { bubbles: true }));
      }
      return;
    }
    if (Date.now() > deadline) {
      stop();
      return;
    }
    frame = requestAnimationFrame(step);
  };
  win.addEventListener('keydown', onKey, true);
  win.addEventListener('pointerdown', onPress, true);
  frame = requestAnimationFrame(step);
  return stop;
}
