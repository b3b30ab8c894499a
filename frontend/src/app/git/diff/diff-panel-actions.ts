// What the diff panel's buttons do, given by the window's git actions.
import { InjectionToken } from '@angular/core';
import type { StatusEntry } from '../git-model.js';
import type { DiffSource } from './diff-model.js';
import type { Patch } from './patch.js';

export interface DiffPanelActions {
  stageFile(file: StatusEntry): Promise<unknown>;
  unstageFile(file: StatusEntry): Promise<unknown>;
  hunk(kind: 'stage' | 'unstage' | 'discard', patch: Patch, hunk: number, lines: readonly number[]): Promise<unknown>;
  /** False when the terminal is on another machine. */
  canOpenFile(): boolean;
  openFile(source: DiffSource): void;
}

export const DIFF_PANEL_ACTIONS = new InjectionToken<DiffPanelActions>('DIFF_PANEL_ACTIONS');
