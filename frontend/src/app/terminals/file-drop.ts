// Files dropped onto a terminal's pane: a drop with paths at a position (the window's physical
// pixels divided by the device pixel ratio) inside the pane types the paths into the terminal,
// then the window and the terminal get the focus. Enter, over and leave do nothing.
import type { Observable } from 'rxjs';
import type { DragDropEvent } from '../ports/window.port.js';
import type { ShellType } from '../ports/pty.port.js';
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
      void Promise.resolve(this.deps.focusWindow()).catch(() => undefined).then(() => this.deps.focusTerminal());
    });
    this.watch = watch;
    return { dispose: () => this.dispose() };
  }

  dispose(): void {
    this.watch?.unsubscribe();
    this.watch = null;
  }
}

// Characters that the shells read as something else than part of a word.
const POSIX_SPECIAL = /[\\\s"'$`!*?|&;<>()[\]{}]/g;
const POWERSHELL_SPECIAL = /[`\s"'$]/g;

/**
 * A path as it is typed into the shell: escaped for the shell's words; null for a path with control
 * characters, which the shell would read as keys.
 */
export function pathForInsertion(shell: ShellType, path: string): string | null {
  // eslint-disable-next-line no-control-regex
  if (path.length === 0 || /[\u0000-\u001f\u007f-\u009f]/.test(path)) return null;
  if (shell === 'PowerShell') return path.replace(POWERSHELL_SPECIAL, (c) => `\`${c}`);
  return path.replace(POSIX_SPECIAL, (c) => `\\${c}`);
}

/** The paths typed for a drop: each rendered, joined by blanks; the empty text when none renders. */
export function insertionText(shell: ShellType, paths: readonly string[]): string {
  return paths.map((p) => pathForInsertion(shell, p)).filter((p): p is string => p !== null).join(' ');
}
