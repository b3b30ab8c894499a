// Text about to be pasted into a shell. The widget brackets a paste with ESC [200~ … ESC [201~ when the
// shell asks for it but leaves those marks inside the text: a clipboard holding the end mark and a line
// break would have the shell run what follows. Every path that pastes or types clipboard text uses this.

import { withoutMarkerLines } from './marker-registry.js';

// eslint-disable-next-line no-control-regex
const PASTE_MARKS = /\x1b\[20[01]~/g;

/** The text with every bracketed-paste start and end mark removed (also those the removal joins up). */
export function withoutPasteMarks(text: string): string {
  let out = text;
  for (let before = ''; before !== out;) {
    before = out;
    out = out.replace(PASTE_MARKS, '');
  }
  return out;
}

/**
 * A selection as copied from the terminal: without the prompts' marker lines and, unless
 * `trimTrailing` is off, without the blanks at the end of each line.
 */
export function copiedText(selection: string, trimTrailing: boolean): string {
  const text = withoutMarkerLines(selection);
  return trimTrailing ? text.replace(/[ \t]+$/gm, '') : text;
}
