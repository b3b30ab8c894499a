// A key the settings panel is asked to show; the panel takes it (clears it) when it sees it.
import { Injectable, signal } from '@angular/core';

@Injectable({ providedIn: 'root' })
export class SettingsRequest {
  private readonly pending = signal<string | null>(null);
  readonly requested = this.pending.asReadonly();

  request(key: string): void {
    this.pending.set(key);
  }

  /** The pending key, cleared. */
  take(): string | null {
    const key = this.pending();
    if (key !== null) this.pending.set(null);
    return key;
  }
}
