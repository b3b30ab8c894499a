// Hands the settings that live in the native side (tray with start at login, keeping the computer
// awake) over whenever the configured value changes, the first loaded one included.
import { Subscription } from 'rxjs';
import type { ConfigTree } from '../config/config-tree.js';
import { getAt } from '../config/config-tree.js';
import type { Logger } from '../ports/log.js';
import { errorText } from '../ports/log.js';

export interface BackgroundFollowerDeps {
  config$: { subscribe(next: (config: ConfigTree) => void): Subscription };
  background: { set(on: boolean): Promise<void> };
  keepAwake: { set(on: boolean): Promise<void> };
  log: Pick<Logger, 'warn'>;
}

type Key = 'background' | 'keep_awake';

export class BackgroundFollower {
  private readonly sent = new Map<Key, boolean>();
  private readonly subscription: Subscription;

  constructor(private readonly deps: BackgroundFollowerDeps) {
    this.subscription = deps.config$.subscribe((config) => {
      this.follow(config, 'background', deps.background);
      this.follow(config, 'keep_awake', deps.keepAwake);
    });
  }

  dispose(): void {
    this.subscription.unsubscribe();
  }

  private follow(config: ConfigTree, key: Key, port: { set(on: boolean): Promise<void> }): void {
    const on = getAt(config, ['general', key]) === true;
    if (this.sent.get(key) === on) return;
    this.sent.set(key, on);
    let sending: Promise<void>;
    try {
      sending = port.set(on);
    } catch (e) {
      sending = Promise.reject(e);
    }
    sending.catch((e: unknown) => this.deps.log.warn(`Could not change general.${key}: ${errorText(e)}`));
  }
}
