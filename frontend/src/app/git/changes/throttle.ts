// Holds back starts that come close together: a start within the delay of the previous one waits
// for the delay (a newer start takes its place); the others run at once.
export class Throttle {
  private last = Number.NEGATIVE_INFINITY;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly delayMs = 120,
    private readonly now: () => number = () => Date.now(),
  ) {}

  start(run: () => void): void {
    const at = this.now();
    const close = at - this.last < this.delayMs;
    this.last = at;
    this.cancel();
    if (!close) {
      run();
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      run();
    }, this.delayMs);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
