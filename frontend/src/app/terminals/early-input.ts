// What is typed into a pane before its shell takes input: kept in order and sent once the spawn (or
// attach) has answered, as a terminal keeps type-ahead. The keeping is bounded: past the limit the
// earliest input stays and the rest is refused, and the refusal is told once per wait.

export const EARLY_INPUT_LIMIT = 64 * 1024;

export class EarlyInput {
  private held: string[] | null = [];
  private heldBytes = 0;
  private told = false;

  constructor(
    private readonly send: (data: string) => void,
    private readonly refused: (keptBytes: number) => void,
    private readonly limit = EARLY_INPUT_LIMIT,
  ) {}

  /** Whether input is held for a shell that does not take it yet. */
  get holding(): boolean {
    return this.held !== null;
  }

  push(data: string): void {
    if (!data) return;
    if (!this.held) {
      this.send(data);
      return;
    }
    // Counted in UTF-8 bytes, as the host counts what waits for a session.
    // Once something was refused, nothing later is kept either: no key may arrive without the ones before it.
    const bytes = new TextEncoder().encode(data).length;
    if (this.told || this.heldBytes + bytes > this.limit) {
      if (!this.told) {
        this.told = true;
        this.refused(this.heldBytes);
      }
      return;
    }
    this.held.push(data);
    this.heldBytes += bytes;
  }

  /** The shell takes input: what was held goes first, in order. */
  open(): void {
    const held = this.held;
    if (!held) return;
    this.held = null;
    this.heldBytes = 0;
    if (held.length > 0) this.send(held.join(''));
  }

  /** The shell is being started again: input waits for it. */
  hold(): void {
    if (this.held) return;
    this.held = [];
    this.told = false;
  }
}
