import { InjectionToken } from '@angular/core';
import type { WindowLayout } from './window-layout.js';

// The window's one layout (its tab rows and pane trees); the window's providers build it with the
// effects that start and end sessions, and the grid and tab services read and change it.
export const WINDOW_LAYOUT = new InjectionToken<WindowLayout>('WindowLayout');
