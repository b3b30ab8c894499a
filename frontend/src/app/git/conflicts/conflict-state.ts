// The choices of the conflict view over one loaded content: picks, the current conflict, the
// output and whether the user edited it. New content starts afresh.
import {
  canSave,
  resolve,
  toggle,
  toggleEverywhere,
  type Picks,
  type Resolution,
  type ResolutionSegment,
  type Side,
} from './conflict-resolution.js';

export class ConflictChoices {
  private picksState: Side[][];
  private currentIndex = 0;
  private editedText: string | null = null;
  private resolution: Resolution;

  constructor(readonly segments: readonly ResolutionSegment[]) {
    this.picksState = segments.filter((s) => s.kind === 'conflict').map(() => []);
    this.resolution = resolve(segments, this.picksState);
  }

  get picks(): Picks {
    return this.picksState;
  }
  get count(): number {
    return this.picksState.length;
  }
  get current(): number {
    return this.currentIndex;
  }
  get edited(): boolean {
    return this.editedText !== null;
  }
  get decided(): number {
    return this.picksState.filter((p) => p.length > 0).length;
  }
  /** The resolution built from the picks (the editor's document unless the user edited it). */
  get built(): Resolution {
    return this.resolution;
  }
  /** What saving writes. */
  get output(): string {
    return this.editedText ?? this.resolution.text;
  }
  get canSave(): boolean {
    return canSave(this.picksState, this.edited);
  }

  /** Ticks or unticks a side of one conflict and makes it current; drops any edit. */
  tick(conflict: number, side: Side): void {
    if (conflict < 0 || conflict >= this.count) return;
    this.picksState = toggle(this.picksState, conflict, side);
    this.currentIndex = conflict;
    this.rebuild();
  }

  tickEverywhere(side: Side): void {
    this.picksState = toggleEverywhere(this.picksState, side);
    this.rebuild();
  }

  /** A change the user typed into the output. */
  edit(text: string): void {
    this.editedText = text;
  }

  /** False when out of bounds. */
  goTo(conflict: number): boolean {
    if (conflict < 0 || conflict >= this.count) return false;
    this.currentIndex = conflict;
    return true;
  }

  private rebuild(): void {
    this.resolution = resolve(this.segments, this.picksState);
    this.editedText = null;
  }
}
