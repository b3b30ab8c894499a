// The window's drag state as the side menu drags its panels among each other. It belongs to the
// workspaces (tabs, panes and panels share one drag), which provide it.
import { InjectionToken } from '@angular/core';

export interface PanelDrag {
  readonly dragged: { kind: string } | undefined;
  aim(target: { kind: 'panel'; label: string; side: 'before' | 'after' } | undefined): unknown;
  start(press: MouseEvent, item: { kind: 'panel'; label: string }): void;
}

export const PANEL_DRAG = new InjectionToken<PanelDrag>('PanelDrag');
