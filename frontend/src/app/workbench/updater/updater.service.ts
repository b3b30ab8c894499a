// The window's side of the updater: the native state followed, new versions announced, checks run
// at once and every six hours while the settings ask for them (a change of the settings starts the
// schedule anew), installing, and the download page for this platform.
import { signal } from '@angular/core';
import { Observable, Subscription, distinctUntilChanged, map } from 'rxjs';
import type { ConfigTree } from '../../config/config-tree.js';
import { getAt } from '../../config/config-tree.js';
import type { UpdaterState } from '../../ports/app.port.js';
import { NOTIFICATION, NotificationRecord } from '../../ground/notification-record.js';

export const CHECK_INTERVAL_MS = 360 * 60 * 1000;

// Deployment constants: the pages of the product's site opened in the browser.
export const DOWNLOAD_PAGE_URL = 'https://zelto.dev/download/';
export const CHANGE_NOTES_URL = 'https://zelto.dev/releases/';
export const PRIVACY_URL = 'https://zelto.dev/privacy';

/** The About panel's text in a build without an update feed. */
export const NO_UPDATE_FEED = 'This build of Zelto does not look for updates.';

export type UpdaterAction = 'check' | 'install' | 'download';

export interface UpdaterView {
  title: string;
  detail: string;
  button: { label: string; action: UpdaterAction } | null;
}

/** What the About panel shows for a state. */
export function updaterView(state: UpdaterState): UpdaterView {
  const current = state.currentVersion;
  const next = state.version ?? '';
  const have = `You have ${current}.`;
  const ends = ' Running processes will end.';
  const check = { label: 'Check for updates', action: 'check' as const };
  if (state.checkable === false) return { title: `Zelto ${current}`, detail: NO_UPDATE_FEED, button: null };
  switch (state.phase) {
    case 'idle':
      return { title: `Zelto ${current}`, detail: 'Not checked for updates yet', button: check };
    case 'checking':
      return { title: `Zelto ${current}`, detail: 'Checking for updates...', button: null };
    case 'upToDate':
      return { title: `Zelto ${current}`, detail: 'Up to date', button: check };
    case 'available':
      return state.installable
        ? {
            title: `Zelto ${next} is available`,
            detail: have + ends,
            button: { label: 'Update now', action: 'install' },
          }
        : { title: `Zelto ${next} is available`, detail: have, button: { label: 'Download', action: 'download' } };
    case 'downloading':
      return { title: `Downloading Zelto ${next}...`, detail: have, button: null };
    case 'ready':
      return {
        title: `Zelto ${next} is ready`,
        detail: have + ends,
        button: { label: 'Restart to update', action: 'install' },
      };
    case 'failed':
      return {
        title: state.version ? `The update to ${state.version} failed` : 'Could not check for updates',
        detail: `You still have ${current}.`,
        button: { label: 'Try again', action: 'check' },
      };
  }
}

/** The notification for an announced version. */
export function announcement(state: UpdaterState): NotificationRecord {
  const verb = state.installable ? 'install' : 'download';
  return {
    header: `Zelto ${state.version ?? ''}${state.phase === 'ready' ? ' is ready' : ' is available'}`,
    body: `Open About Zelto in the side menu to ${verb} it.`,
    type: 'info',
  };
}

/** Whether the phase names an update the user can act on (the side menu's badge). */
export function hasUpdate(state: UpdaterState | null): boolean {
  return state?.phase === 'available' || state?.phase === 'ready';
}

export interface UpdaterServiceDeps {
  port: {
    readonly state$: Observable<UpdaterState>;
    readonly announcement$: Observable<UpdaterState>;
    setPrereleases(on: boolean): Promise<void>;
    check(force: boolean, download: boolean): Promise<void>;
    install(): Promise<void>;
  };
  config$: Observable<ConfigTree>;
  bus: { publish(message: { type: typeof NOTIFICATION; payload: NotificationRecord }): unknown };
  openUrl(url: string): Promise<void>;
  log: { error(message: string): void };
  /** "windows", "macos" or "linux". */
  platform: string;
  setInterval?: (run: () => void, ms: number) => unknown;
  clearInterval?: (id: unknown) => void;
}

interface Choices {
  check: boolean;
  prereleases: boolean;
}

const text = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export class UpdaterService {
  readonly state = signal<UpdaterState | null>(null);
  private readonly subscriptions = new Subscription();
  private config: ConfigTree | null = null;
  private timer: unknown = null;
  private schedule = 0;
  private started = false;

  constructor(private readonly deps: UpdaterServiceDeps) {}

  start(): void {
    if (this.started) return;
    this.started = true;
    const { port } = this.deps;
    this.subscriptions.add(port.state$.subscribe((s) => this.state.set(s)));
    this.subscriptions.add(
      port.announcement$.subscribe((s) => this.deps.bus.publish({ type: NOTIFICATION, payload: announcement(s) })),
    );
    this.subscriptions.add(this.deps.config$.subscribe((c) => (this.config = c)));
    this.subscriptions.add(
      this.deps.config$
        .pipe(
          map((c): Choices => ({
            check: getAt(c, ['general', 'update_check']) === true,
            prereleases: getAt(c, ['general', 'update_prereleases']) === true,
          })),
          distinctUntilChanged((a, b) => a.check === b.check && a.prereleases === b.prereleases),
        )
        .subscribe((choices) => void this.follow(choices)),
    );
  }

  dispose(): void {
    this.subscriptions.unsubscribe();
    this.stopChecks();
    this.schedule++;
  }

  checkNow(): Promise<void> {
    return this.check(true);
  }

  async install(): Promise<void> {
    try {
      await this.deps.port.install();
    } catch (e) {
      this.deps.log.error(`[Updater] Install failed: ${text(e)}`);
    }
  }

  openDownloadPage(): Promise<void> {
    const pre = getAt(this.config, ['general', 'update_prereleases']) === true;
    return this.deps.openUrl(`${DOWNLOAD_PAGE_URL}${this.deps.platform}${pre ? '?channel=prerelease' : ''}`);
  }

  private async follow(choices: Choices): Promise<void> {
    const mine = ++this.schedule;
    this.stopChecks();
    try {
      await this.deps.port.setPrereleases(choices.prereleases);
    } catch (e) {
      this.deps.log.error(`[Updater] Choosing prereleases failed: ${text(e)}`);
    }
    if (mine !== this.schedule || !choices.check) return;
    void this.check(false);
    this.timer = (this.deps.setInterval ?? setInterval)(() => void this.check(false), CHECK_INTERVAL_MS);
  }

  private stopChecks(): void {
    if (this.timer !== null)
      (this.deps.clearInterval ?? ((id) => clearInterval(id as ReturnType<typeof setInterval>)))(this.timer);
    this.timer = null;
  }

  private async check(force: boolean): Promise<void> {
    // A build without a feed would only be refused.
    if (this.state()?.checkable === false) return;
    const download = (getAt(this.config, ['general', 'update_install']) ?? 'background') === 'background';
    try {
      await this.deps.port.check(force, download);
    } catch (e) {
      this.deps.log.error(`[Updater] Check failed: ${text(e)}`);
    }
  }
}
