import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BehaviorSubject, Subject } from 'rxjs';
import type { ConfigTree } from '../../config/config-tree';
import type { UpdaterState } from '../../ports/app.port';
import { CHECK_INTERVAL_MS, UpdaterService, announcement, updaterView } from './updater.service';

const state = (phase: UpdaterState['phase'], version: string | null = null, installable = true): UpdaterState => ({
  phase,
  currentVersion: '1.2.0',
  version,
  installable,
  checkable: true,
});

describe('the About view of an updater state', () => {
  it.each([
    [state('idle'), 'Zelto 1.2.0', 'Not checked for updates yet', 'Check for updates'],
    [state('checking'), 'Zelto 1.2.0', 'Checking for updates...', null],
    [state('upToDate'), 'Zelto 1.2.0', 'Up to date', 'Check for updates'],
    [
      state('available', '1.3.0'),
      'Zelto 1.3.0 is available',
      'You have 1.2.0. Running processes will end.',
      'Update now',
    ],
    [state('available', '1.3.0', false), 'Zelto 1.3.0 is available', 'You have 1.2.0.', 'Download'],
    [state('downloading', '1.3.0'), 'Downloading Zelto 1.3.0...', 'You have 1.2.0.', null],
    [
      state('ready', '1.3.0'),
      'Zelto 1.3.0 is ready',
      'You have 1.2.0. Running processes will end.',
      'Restart to update',
    ],
    [state('failed', '1.3.0'), 'The update to 1.3.0 failed', 'You still have 1.2.0.', 'Try again'],
    [state('failed'), 'Could not check for updates', 'You still have 1.2.0.', 'Try again'],
    [
      { ...state('idle', null, false), checkable: false },
      'Zelto 1.2.0',
      'This build of Zelto does not look for updates.',
      null,
    ],
  ])('%o', (s, title, detail, button) => {
    const view = updaterView(s);
    expect([view.title, view.detail, view.button?.label ?? null]).toEqual([title, detail, button]);
  });

  it('announces a downloaded update as ready, with the install body when installable', () => {
    expect(announcement(state('ready', '1.3.0'))).toMatchObject({
      header: 'Zelto 1.3.0 is ready',
      body: 'Open About Zelto in the side menu to install it.',
      type: 'info',
    });
    expect(announcement(state('available', '1.3.0', false)).body).toBe(
      'Open About Zelto in the side menu to download it.',
    );
  });
});

describe('the updater schedule', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function updater(first: ConfigTree, native = new Subject<UpdaterState>()) {
    const config = new BehaviorSubject<ConfigTree>(first);
    const calls: string[] = [];
    const logged: string[] = [];
    const opened: string[] = [];
    let failCheck = false;
    const service = new UpdaterService({
      port: {
        state$: native,
        announcement$: new Subject(),
        setPrereleases: async (on) => void calls.push(`pre ${on}`),
        check: async (force, download) => {
          calls.push(`check force=${force} download=${download}`);
          if (failCheck) throw new Error('offline');
        },
        install: async () => {
          throw new Error('No downloaded update to install.');
        },
      },
      config$: config,
      bus: { publish: () => undefined },
      openUrl: async (url) => void opened.push(url),
      log: { error: (m) => logged.push(m) },
      platform: 'linux',
    });
    return { service, config, calls, logged, opened, failing: () => (failCheck = true) };
  }

  const general = (g: Record<string, unknown>): ConfigTree => ({ general: { update_install: 'background', ...g } });

  it('tells the prerelease choice, checks at once and every 360 minutes; "ask" does not download', async () => {
    const { service, calls, config } = updater(general({ update_check: true, update_install: 'ask' }));
    service.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual(['pre false', 'check force=false download=false']);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(calls).toHaveLength(3);

    // a change of the choices replaces the schedule
    config.next(general({ update_check: true, update_prereleases: true }));
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.slice(3)).toEqual(['pre true', 'check force=false download=true']);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS - 1);
    expect(calls).toHaveLength(5);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(6);
    await service.checkNow();
    expect(calls.at(-1)).toBe('check force=true download=true');
  });

  it('switching the check off stops the checks; another setting changing does not start them again', async () => {
    const { service, calls, config } = updater(general({ update_check: true }));
    service.start();
    await vi.advanceTimersByTimeAsync(0);
    config.next(general({ update_check: false }));
    config.next({ ...general({ update_check: false }), font: { size: 20 } });
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 3);
    expect(calls).toEqual(['pre false', 'check force=false download=true', 'pre false']);
  });

  it('a build without an update feed is never asked to check', async () => {
    const native = new BehaviorSubject<UpdaterState>({ ...state('idle', null, false), checkable: false });
    const { service, calls, logged } = updater(general({ update_check: true }), native);
    service.start();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    await service.checkNow();
    expect(calls).toEqual(['pre false']);
    expect(logged).toEqual([]);
  });

  it('logs failures and opens the download page of the channel', async () => {
    const { service, logged, opened, config, failing } = updater(general({ update_check: false }));
    service.start();
    failing();
    await service.checkNow();
    await service.install();
    expect(logged).toEqual([
      '[Updater] Check failed: offline',
      '[Updater] Install failed: No downloaded update to install.',
    ]);
    await service.openDownloadPage();
    config.next(general({ update_prereleases: true }));
    await service.openDownloadPage();
    expect(opened).toEqual(['https://zelto.dev/download/linux', 'https://zelto.dev/download/linux?channel=prerelease']);
  });
});
