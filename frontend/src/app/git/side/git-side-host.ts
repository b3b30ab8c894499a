// What the git view may show beside the side panel (the open diff in compact layout); the
// side-panel runtime hands its `showBeside` over when the git feature starts.
export class GitSideHost {
  private show: ((target: unknown) => void) | null = null;

  attach(show: (target: unknown) => void): void {
    this.show = show;
  }

  /** A component to show beside the side panel, or null for nothing. */
  showBeside(component: unknown): void {
    this.show?.(component);
  }
}
