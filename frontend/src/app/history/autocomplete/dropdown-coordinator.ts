// The window's one pop-up at the prompt: claiming shows a panel and hides the one before it, and
// the key presses of the whole window go to the panel holding the claim before anything else.

export interface DropdownClaimant {
  /** Hides the panel because another one took the claim. */
  hide(): void;
  /** Handles a key press of the window; true when the press was taken. */
  dispatchKeydown(event: KeyboardEvent): boolean;
}

/** The keys a claimant may take; other presses never reach it. */
export const DROPDOWN_KEYS = ['ArrowUp', 'ArrowDown', 'Enter', 'Escape'] as const;

export class DropdownCoordinator {
  private current: DropdownClaimant | null = null;

  get claimant(): DropdownClaimant | null {
    return this.current;
  }

  claim(panel: DropdownClaimant): void {
    const before = this.current;
    this.current = panel;
    if (before && before !== panel) before.hide();
  }

  release(panel: DropdownClaimant): void {
    if (this.current === panel) this.current = null;
  }

  /** A key press of the window (capture phase): whether the claimant took it. */
  keydown(event: KeyboardEvent): boolean {
    return this.current?.dispatchKeydown(event) ?? false;
  }
}
