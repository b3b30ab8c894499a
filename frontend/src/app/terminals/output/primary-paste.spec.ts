import { describe, expect, it } from 'vitest';
import { PrimarySelection, pastesOnMiddlePress, registerPrimaryPaste } from './primary-paste';

describe('the middle button', () => {
  it.each([
    ['middle without a program reading the mouse', 1, false, 'none', true],
    ['middle while a program reads the mouse', 1, false, 'vt200', false],
    ['Shift+middle while a program reads the mouse', 1, true, 'any', true],
    ['the left button', 0, false, 'none', false],
  ])('%s', (_name, button, shiftKey, tracking, pastes) => {
    expect(pastesOnMiddlePress({ button, shiftKey }, tracking)).toBe(pastes);
  });

  it('pastes the desktop primary selection, else the last pointer selection, and keeps the webview from pasting', async () => {
    const handlers = new Map<string, (e: unknown) => void>();
    const element = {
      addEventListener: (type: string, fn: (e: unknown) => void) => handlers.set(type, fn),
      removeEventListener: () => undefined,
    };
    const pasted: string[] = [];
    let selected: (() => void) | null = null;
    let desktop: string | null = 'from the desktop';
    const primary = new PrimarySelection(async () => {
      if (desktop === null) throw new Error('no primary selection');
      return desktop;
    });
    const widget = { element: element as unknown as HTMLElement, modes: { mouseTrackingMode: 'none' } };
    registerPrimaryPaste(
      widget,
      {
        paste: (t) => pasted.push(t),
        focus: () => undefined,
        selectedByPointer$: {
          subscribe: (fn) => {
            selected = fn;
            return { unsubscribe: () => undefined };
          },
        },
        copy: () => 'selected here',
      },
      primary,
    );
    const press = (type: string, button = 1) => {
      const e = {
        type,
        button,
        shiftKey: false,
        prevented: false,
        preventDefault() {
          this.prevented = true;
        },
        stopPropagation: () => undefined,
      };
      handlers.get(type)!(e);
      return e.prevented;
    };
    const settle = () => new Promise((r) => setTimeout(r, 0));

    expect([press('mousedown'), press('mouseup'), press('auxclick')]).toEqual([true, true, true]);
    await settle();
    expect(pasted).toEqual(['from the desktop']);

    desktop = null;
    selected!();
    press('mousedown');
    await settle();
    expect(pasted).toEqual(['from the desktop', 'selected here']);

    // the left button is the widget's
    expect([press('mousedown', 0), press('mouseup', 0)]).toEqual([false, false]);
    widget.modes.mouseTrackingMode = 'drag';
    expect(press('mousedown')).toBe(false);
    await settle();
    expect(pasted).toHaveLength(2);
  });
});
