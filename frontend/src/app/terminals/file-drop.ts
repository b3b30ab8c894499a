// Files dropped onto a terminal's pane: a drop with paths at a position (the window's physical
// pixels divided by the device pixel ratio) inside the pane types the paths into the terminal,
// then the window and the terminal get the focus. Enter, over and leave do nothing.
import type { Observable } from 'rxjs';
import type { DragDropEvent } from '../ports/window.port.js';
import type { Disposable } from './pty-client.js';

export interface FileDropDeps {
  drops$: Observable<DragDropEvent>;
  devicePixelRatio(): number;
  insertPaths(paths: string[]): void;
  focusWindow(): Promise<void> | void;
  focusTerminal(): void;
}

export interface PaneBox {
  getBoundingClientRect(): { left: number; top: number; right: number; bottom: number };
}

/** Whether a drop at the physical position lies inside the pane. */
export function dropIsInside(position: { x: number; y: number }, ratio: number, pane: PaneBox): boolean {
  const r = ratio > 0 ? ratio : 1;
  const x = position.x / r;
  const y = position.y / r;
  const box = pane.getBoundingClientRect();
  return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
}

export class FileDrop {
  private watch: { unsubscribe(): void } | null = null;

  constructor(private readonly deps: FileDropDeps) {}

  initialize(pane: PaneBox): Disposable {
    this.watch?.unsubscribe();
    const watch = this.deps.drops$.subscribe((e) => {
      if (e.type !== 'drop' || e.paths.length === 0) return;
      if (!dropIsInside(e.position, this.deps.devicePixelRatio(), pane)) return;
      this.deps.insertPaths([...e.paths]);
      void Promise.resolve(this.deps.focusWindow())
        .catch(() => undefined)
        .then(() => this.deps.focusTerminal());
    });
    this.watch = watch;
    return { dispose: () => this.dispose() };
  }

  dispose(): void {
    this.watch?.unsubscribe();
    this.watch = null;
  }
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

/**
 * The paths typed for a drop: each rendered for insertion by the shell context, joined by blanks;
 * a path that does not render, or holds a control character the shell would read as a key, is left
 * out. The empty text when none is left.
 */
export function insertionText(paths: readonly string[], render: (path: string) => string | null): string {
  return paths
    .filter((p) => p.length > 0 && !CONTROL.test(p))
    .map(render)
    .filter((p): p is string => p !== null && p.length > 0)
    .join(' ');
}
