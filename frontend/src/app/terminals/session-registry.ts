// The live session hosts of one window, by terminal id, with their facts and runtimes merged into
// streams that name the terminal.
import { Observable, Subject, Subscription } from 'rxjs';
import type { ShellProfile } from '../ports/pty.port.js';
import type { SessionFact, SessionHost } from './session-host.js';
import type { Runtime } from './session-runtime.js';

export interface RegistryEntry {
  terminalId: string;
  profile: ShellProfile;
  host: SessionHost;
}

export class SessionRegistry {
  private readonly map = new Map<string, RegistryEntry & { subscription: Subscription }>();
  private readonly facts = new Subject<{ terminalId: string; fact: SessionFact }>();
  private readonly runtimes = new Subject<{ terminalId: string; runtime: Runtime }>();
  private readonly changes = new Subject<void>();

  readonly facts$: Observable<{ terminalId: string; fact: SessionFact }> = this.facts.asObservable();
  readonly runtimes$: Observable<{ terminalId: string; runtime: Runtime }> = this.runtimes.asObservable();
  readonly changes$: Observable<void> = this.changes.asObservable();

  /** A terminal registered again replaces its earlier session host. */
  register(terminalId: string, profile: ShellProfile, host: SessionHost): void {
    this.drop(terminalId);
    const subscription = new Subscription();
    subscription.add(host.facts$.subscribe((fact) => this.facts.next({ terminalId, fact })));
    subscription.add(host.runtime$.subscribe((runtime) => this.runtimes.next({ terminalId, runtime })));
    this.map.set(terminalId, { terminalId, profile, host, subscription });
    this.changes.next();
  }

  unregister(terminalId: string): void {
    if (this.drop(terminalId)) this.changes.next();
  }

  get(terminalId: string): SessionHost | undefined {
    return this.map.get(terminalId)?.host;
  }

  has(terminalId: string): boolean {
    return this.map.has(terminalId);
  }

  entries(): RegistryEntry[] {
    return [...this.map.values()].map(({ terminalId, profile, host }) => ({ terminalId, profile, host }));
  }

  private drop(terminalId: string): boolean {
    const entry = this.map.get(terminalId);
    if (!entry) return false;
    entry.subscription.unsubscribe();
    this.map.delete(terminalId);
    return true;
  }
}
