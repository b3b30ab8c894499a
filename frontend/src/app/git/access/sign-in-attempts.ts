// The window's view of the application's sign-ins: the statuses the native side reports, and the
// sign-in attempts this window started, per origin.
import { Signal, signal } from '@angular/core';
import type { Provider, SignInStatus } from '../../ports/questions.port.js';

/** What of `SignInsPort` the attempts use. */
export interface SignInCommands {
  signIn(origin: string, provider: Provider): Promise<unknown>;
  cancel(origin: string): Promise<void>;
  signOut(origin: string): Promise<void>;
  originOf(remote: string): Promise<string | null>;
  list(): Promise<SignInStatus[]>;
  onChanged(handler: (signIns: SignInStatus[]) => void): Promise<() => void>;
}

export interface SignInAttempt {
  waiting: boolean;
  failure?: string;
}

function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

export class SignInAttempts {
  private readonly statusList = signal<SignInStatus[]>([]);
  private readonly attempts = signal<ReadonlyMap<string, SignInAttempt>>(new Map());
  private readonly backedOut = new Set<string>();
  private changedSeen = false;
  private unlisten: (() => void) | undefined;
  private disposed = false;

  readonly statuses: Signal<SignInStatus[]> = this.statusList.asReadonly();

  constructor(private readonly port: SignInCommands) {
    void port
      .onChanged((list) => {
        this.changedSeen = true;
        this.statusList.set(list);
      })
      .then((off) => (this.disposed ? off() : (this.unlisten = off)))
      .catch(() => undefined);
    port.list().then(
      // A change event that came first is newer than the list.
      (list) => {
        if (!this.changedSeen) this.statusList.set(list);
      },
      () => undefined,
    );
  }

  status(origin: string): SignInStatus | null {
    return this.statusList().find((s) => s.origin === origin) ?? null;
  }

  attempt(origin: string): SignInAttempt | undefined {
    return this.attempts().get(origin);
  }

  async originOf(remote: string): Promise<string | null> {
    try {
      return (await this.port.originOf(remote)) ?? null;
    } catch {
      return null;
    }
  }

  /** The failure text, or null when the sign-in went through or was cancelled. */
  async signIn(origin: string, provider: Provider): Promise<string | null> {
    this.backedOut.delete(origin);
    this.setAttempt(origin, { waiting: true });
    let failure: string | undefined;
    try {
      await this.port.signIn(origin, provider);
    } catch (error) {
      failure = failureText(error);
    }
    if (this.backedOut.has(origin)) failure = undefined;
    this.setAttempt(origin, failure === undefined ? { waiting: false } : { waiting: false, failure });
    return failure ?? null;
  }

  async cancel(origin: string): Promise<void> {
    if (!this.attempt(origin)?.waiting) return;
    this.backedOut.add(origin);
    await this.port.cancel(origin);
  }

  signOut(origin: string): Promise<void> {
    return this.port.signOut(origin);
  }

  dispose(): void {
    this.disposed = true;
    this.unlisten?.();
  }

  private setAttempt(origin: string, attempt: SignInAttempt): void {
    const next = new Map(this.attempts());
    next.set(origin, attempt);
    this.attempts.set(next);
  }
}
