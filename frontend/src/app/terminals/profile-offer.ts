// Offers this machine's shell profiles to paired machines: whenever the settings or the new-shells
// flag change, and only when the offer differs from the last one sent.
import { Subscription, type Observable } from 'rxjs';
import { getAt, type ConfigTree } from '../config/config-tree.js';
import type { ShellProfile } from '../ports/pty.port.js';
import { NamedProfile, ProfileOfferBody, ProfileOfferSender, profileOffer } from './remote-rules.js';

export interface ProfileOfferDeps {
  config$: Observable<ConfigTree>;
  /** The configured profile of that name. */
  profileOf(config: ConfigTree, name: string): ShellProfile;
  send(body: ProfileOfferBody): Promise<void>;
  report(e: unknown): void;
}

export class ProfileOffer {
  private newShells = false;
  private config: ConfigTree | null = null;
  private readonly sender: ProfileOfferSender;
  private readonly subscription = new Subscription();

  constructor(private readonly deps: ProfileOfferDeps) {
    this.sender = new ProfileOfferSender(deps.send, deps.report);
  }

  start(): void {
    this.subscription.add(
      this.deps.config$.subscribe((c) => {
        this.config = c;
        this.offer();
      }),
    );
  }

  stop(): void {
    this.subscription.unsubscribe();
  }

  /** Whether paired machines may start shells here. */
  setNewShells(on: boolean): void {
    this.newShells = on;
    this.offer();
  }

  private offer(): void {
    const config = this.config;
    if (!config) return;
    const raw = getAt(config, ['shell', 'profiles']);
    const names = raw && typeof raw === 'object' && !Array.isArray(raw) ? Object.keys(raw) : [];
    const profiles: NamedProfile[] = [];
    for (const name of names) {
      try {
        profiles.push({ name, profile: this.deps.profileOf(config, name) });
      } catch {
        // a profile that cannot be read is not offered
      }
    }
    const order = getAt(config, ['shell', 'order']);
    this.sender.offer(
      profileOffer(this.newShells, profiles, Array.isArray(order) ? order : [], getAt(config, ['shell', 'default'])),
    );
  }
}
