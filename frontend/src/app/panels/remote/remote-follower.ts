// Keeps pairing switched on with the configured relay and tells the profile offer whether paired
// machines may start shells here, while the remote machines feature is on.

export interface RemoteFollowerDeps {
  enable(relay: string | null): Promise<void>;
  disable(): Promise<void>;
  setNewShells(on: boolean): void;
  log(message: string, error: unknown): void;
}

/** The relay of `feature.remote.relay`: none when unset, empty or "off". */
export function relayOf(setting: unknown): string | null {
  if (typeof setting !== 'string') return null;
  const value = setting.trim();
  return value === '' || value === 'off' ? null : value;
}

export class RemoteFollower {
  private relay: string | null | undefined = undefined;
  private newShells: boolean | undefined = undefined;
  private running = false;

  constructor(private readonly deps: RemoteFollowerDeps) {}

  /** The current settings (called on start and on every change). */
  follow(settings: { relay: unknown; newShells: unknown }): void {
    this.running = true;
    const relay = relayOf(settings.relay);
    if (relay !== this.relay) {
      this.relay = relay;
      this.deps.enable(relay).catch((e: unknown) => this.deps.log('[remote] could not switch pairing:', e));
    }
    const newShells = settings.newShells === 'on';
    if (newShells !== this.newShells) {
      this.newShells = newShells;
      this.deps.setNewShells(newShells);
    }
  }

  stop(): void {
    if (!this.running) return;
    this.running = false;
    this.relay = undefined;
    this.newShells = undefined;
    this.deps.setNewShells(false);
    this.deps.disable().catch((e: unknown) => this.deps.log('[remote] could not switch pairing:', e));
  }
}
