// What is being dragged in this window and where it would land. Views aim at targets while the
// pointer moves over them; the drop itself is the `DropHandler`'s.
import { BehaviorSubject, type Observable } from 'rxjs';
import type { DraggedItem, DragFollower, DropTarget } from './drag-model.js';
import type { DragPreviewService } from './drag-preview.js';
import { trackDrag } from './track-drag.js';

export interface Dropping {
  drop(dragged: DraggedItem, target: DropTarget): void;
}

type Tracker = typeof trackDrag;

export class DragDropService {
  private readonly draggedSubject = new BehaviorSubject<DraggedItem | undefined>(undefined);
  private readonly targetSubject = new BehaviorSubject<DropTarget | undefined>(undefined);
  private stopTracking: (() => void) | undefined;
  private follower: DragFollower | undefined;

  readonly dragged$: Observable<DraggedItem | undefined> = this.draggedSubject.asObservable();
  readonly target$: Observable<DropTarget | undefined> = this.targetSubject.asObservable();

  constructor(
    private readonly preview: DragPreviewService,
    private readonly handler: Dropping,
    private readonly track: Tracker = trackDrag,
  ) {}

  get dragged(): DraggedItem | undefined {
    return this.draggedSubject.value;
  }

  get target(): DropTarget | undefined {
    return this.targetSubject.value;
  }

  /** Tracks a press on `item`; `done` hears whether it became a drag. */
  start(press: MouseEvent, item: DraggedItem, done?: (dragged: boolean) => void, follower?: DragFollower): void {
    this.end();
    this.follower = follower;
    this.stopTracking = this.track(press, this.preview, {
      onDragStart: () => this.draggedSubject.next(item),
      onMove: (e) => this.follower?.follow(e) ?? false,
      onRelease: (_e, dragged) => {
        const target = this.target;
        this.end();
        if (dragged && target) this.handler.drop(item, target);
        done?.(dragged);
      },
      onCancel: () => {
        this.follower?.undo?.();
        this.end();
      },
    });
  }

  /** Answers whether the target changed; nothing changes while nothing is dragged. */
  aim(target: DropTarget | undefined): boolean {
    if (!this.dragged) return false;
    if (JSON.stringify(target) === JSON.stringify(this.target)) return false;
    this.targetSubject.next(target);
    return true;
  }

  end(): void {
    const stop = this.stopTracking;
    this.stopTracking = undefined;
    stop?.();
    const follower = this.follower;
    this.follower = undefined;
    follower?.settle();
    if (this.dragged) this.draggedSubject.next(undefined);
    if (this.target) this.targetSubject.next(undefined);
  }
}
