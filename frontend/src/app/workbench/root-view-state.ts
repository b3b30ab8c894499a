// What the root view shows besides its fixed parts: while the welcome asks its questions, the
// workbench is hidden behind it.
import { Injectable, signal } from '@angular/core';

@Injectable({ providedIn: 'root' })
export class RootViewState {
  /** Set by the welcome while it is on screen. */
  readonly welcomeActive = signal(false);
}
