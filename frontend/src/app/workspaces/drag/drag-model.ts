// What can be dragged in a window and where it may land.

export type DraggedItem =
  | { kind: 'pane'; terminalId: string; title: string }
  | { kind: 'tab'; tabId: string }
  | { kind: 'stack'; stackId: string }
  | { kind: 'panel'; label: string };

export type PaneDropSide = 'left' | 'right' | 'top' | 'bottom' | 'swap';
export type PlaceSide = 'before' | 'after';

/** Where a new tab would stand: beside a slot, or beside a member of a stack. */
export type TabPlace =
  { kind: 'slot'; id: string; side: PlaceSide } | { kind: 'member'; stackId: string; id: string; side: PlaceSide };

export type DropTarget =
  | { kind: 'pane'; terminalId: string; side: PaneDropSide }
  | { kind: 'slot'; id: string }
  | { kind: 'gap'; place?: TabPlace }
  | { kind: 'panel'; label: string; side: PlaceSide };

/** Moves the dragged element itself (the tab bar's lifted tab) instead of the preview rectangle. */
export interface DragFollower {
  /** Whether it moved the dragged element for this pointer position. */
  follow(event: MouseEvent): boolean;
  settle(): void;
  /** A cancelled drag: puts back what the follower changed while it lasted. */
  undo?(): void;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}
