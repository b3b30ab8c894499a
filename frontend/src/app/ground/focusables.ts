// What a dialog's keyboard hold cycles through: links, enabled buttons, inputs, selects, text areas
// and elements with a tab index other than -1, in document order.
export const FOCUSABLE_SELECTOR = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

export function focusableElements(panel: ParentNode): HTMLElement[] {
  return Array.from(panel.querySelectorAll<HTMLElement>(FOCUSABLE_SELECTOR)).filter(
    (e) => e.getAttribute('tabindex') !== '-1' && !(e as HTMLInputElement).disabled,
  );
}

/**
 * Where Tab (or Shift+Tab) goes from `current` in a list of `count` elements: the next (previous) one,
 * cycling; null with none. `current` -1 means the focus is on none of them.
 */
export function nextFocusIndex(count: number, current: number, back: boolean): number | null {
  if (count === 0) return null;
  if (current < 0) return back ? count - 1 : 0;
  return back ? (current - 1 + count) % count : (current + 1) % count;
}
