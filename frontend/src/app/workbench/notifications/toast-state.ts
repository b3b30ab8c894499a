// The toast's life: one at a time, through the phases enter, open, closing and exit on timers. A
// new toast while one is on screen takes over its shape; clicks within half a second after a
// take-over are ignored, so that a click meant for the old toast does not hit the new one.
import { BehaviorSubject, Observable } from 'rxjs';
import type { NotificationRecord, NotificationType } from '../../ground/notification-record.js';

export type ToastPhase = 'enter' | 'open' | 'closing' | 'exit';

export interface ToastState {
  id: number;
  /** The toast whose shape is on screen. */
  pillId: number;
  header: string;
  body?: string;
  target?: NotificationRecord['target'];
  type: NotificationType;
  phase: ToastPhase;
  shownAt: number;
}

export const ENTER_MS = 450;
export const CLOSING_MS = 340;
export const EXIT_MS = 220;
export const CLICK_GUARD_MS = 500;
export const DEFAULT_DURATION_SECONDS = 5;

/** Seconds the toast stays open: "unlimited", a number, else 5; null for none at all. */
export function toastDuration(setting: unknown): number | 'unlimited' | null {
  if (setting === 'unlimited') return 'unlimited';
  const n =
    typeof setting === 'number'
      ? setting
      : typeof setting === 'string' && setting.trim() !== ''
        ? Number(setting)
        : NaN;
  const seconds = Number.isFinite(n) ? n : DEFAULT_DURATION_SECONDS;
  return seconds > 0 ? seconds : null;
}

export class ToastController {
  private readonly states = new BehaviorSubject<ToastState | null>(null);
  private counter = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private phaseEndsAt = 0;
  private takenOverAt = -Infinity;
  private duration: number | 'unlimited' = DEFAULT_DURATION_SECONDS;

  readonly state$: Observable<ToastState | null> = this.states.asObservable();

  constructor(private readonly now: () => number = Date.now) {}

  get state(): ToastState | null {
    return this.states.value;
  }

  /** Shows the notification for the duration (seconds or "unlimited"); none for a duration of 0 or less. */
  show(notification: NotificationRecord, durationSetting: unknown): void {
    const duration = toastDuration(durationSetting);
    if (duration === null) return;
    this.duration = duration;
    const id = ++this.counter;
    const old = this.state;
    const base = {
      id,
      header: notification.header,
      body: notification.body,
      target: notification.target,
      type: notification.type ?? 'info',
      shownAt: this.now(),
    };
    if (old && old.phase !== 'exit') {
      this.takenOverAt = this.now();
      if (old.phase === 'enter') {
        // keeps the time the old one still had to enter
        this.set({ ...base, pillId: old.pillId, phase: 'enter' }, Math.max(0, this.phaseEndsAt - this.now()));
      } else {
        this.set({ ...base, pillId: old.pillId, phase: 'open' });
      }
    } else {
      this.set({ ...base, pillId: id, phase: 'enter' });
    }
  }

  dismiss(): void {
    const s = this.state;
    if (s && (s.phase === 'enter' || s.phase === 'open')) this.set({ ...s, phase: 'closing' });
  }

  /** Whether a click on the toast's buttons counts now. */
  clicksAllowed(): boolean {
    return this.now() - this.takenOverAt >= CLICK_GUARD_MS;
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private set(state: ToastState | null, ms?: number): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.states.next(state);
    if (!state) return;
    const wait = ms ?? this.phaseLength(state.phase);
    if (wait === null) return;
    this.phaseEndsAt = this.now() + wait;
    this.timer = setTimeout(() => this.next(state), wait);
  }

  private phaseLength(phase: ToastPhase): number | null {
    switch (phase) {
      case 'enter':
        return ENTER_MS;
      case 'open':
        return this.duration === 'unlimited' ? null : this.duration * 1000;
      case 'closing':
        return CLOSING_MS;
      case 'exit':
        return EXIT_MS;
    }
  }

  private next(state: ToastState): void {
    this.timer = null;
    switch (state.phase) {
      case 'enter':
        return this.set({ ...state, phase: 'open' });
      case 'open':
        return this.set({ ...state, phase: 'closing' });
      case 'closing':
        return this.set({ ...state, phase: 'exit' });
      case 'exit':
        return this.set(null);
    }
  }
}
