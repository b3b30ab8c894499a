// The real executable for end-to-end tests: the browser window backend, a temporary HOME with its
// own XDG folders, an optional settings file written before the start, extra arguments and
// environment, Debian's chromium for the windows, the log file, and a clean stop.
import { spawn, ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, Browser, Page } from 'playwright-core';
import { Bridge } from '../src/app/ports/bridge/bridge';
import { WindowAddress, connect, removeFolder, sleep } from './app_fixture';

export const CHROMIUM_FLAGS = [
  '--headless',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export interface ZeltoAppOptions {
  /** The text of ~/.zelto/zelto.config, written before the start. */
  settings?: string;
  /**
   * Leaves a data folder without a settings file as it is, so that the window's first start shows
   * the welcome. Otherwise a start without `settings` finds an empty settings file.
   */
  firstStart?: boolean;
  args?: string[];
  env?: Record<string, string>;
  /** The program to start in place of ZELTO_EXE. */
  executable?: string;
}

export class ZeltoApp {
  readonly home: string;
  readonly urlsFile: string;
  private child: ChildProcess | null = null;
  private exited: Promise<void> = Promise.resolve();
  private launched: Browser | null = null;
  private readonly bridges: Bridge[] = [];

  constructor(prefix = 'zelto-e2e-') {
    this.home = mkdtempSync(join(tmpdir(), prefix));
    this.urlsFile = join(this.home, 'urls');
    mkdirSync(join(this.home, 'run'));
    chmodSync(join(this.home, 'run'), 0o700);
  }

  /** The data folder in HOME. */
  get dataDir(): string {
    return join(this.home, '.zelto');
  }

  get logFile(): string {
    return join(this.home, 'state', 'zelto', 'logs', 'zelto.log');
  }

  start(options: ZeltoAppOptions = {}): void {
    const exe = options.executable ?? process.env['ZELTO_EXE'];
    if (!exe) throw new Error('ZELTO_EXE is not set');
    const file = join(this.dataDir, 'zelto.config');
    if (options.settings !== undefined || (!options.firstStart && !existsSync(file))) {
      mkdirSync(this.dataDir, { recursive: true });
      writeFileSync(file, options.settings ?? '');
    }
    const child = spawn(exe, ['run', '--background', ...(options.args ?? [])], {
      env: {
        HOME: this.home,
        PATH: '/usr/bin:/bin',
        ZELTO_WINDOW_BACKEND: 'browser',
        ZELTO_BROWSER_URLS: this.urlsFile,
        XDG_RUNTIME_DIR: join(this.home, 'run'),
        XDG_CONFIG_HOME: join(this.home, 'config'),
        XDG_STATE_HOME: join(this.home, 'state'),
        XDG_DATA_HOME: join(this.home, 'data'),
        ...options.env,
      },
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    this.child = child;
    this.exited = new Promise((resolve) => child.once('exit', () => resolve()));
  }

  /** The process id while the application runs. */
  get pid(): number | undefined {
    const child = this.child;
    return child && child.exitCode === null && child.signalCode === null ? child.pid : undefined;
  }

  /** The address of the first window whose label `want` accepts, once the application wrote it. */
  async windowUrl(want: (label: string) => boolean = (l) => l === 'main', timeoutMs = 20000): Promise<string> {
    const until = Date.now() + timeoutMs;
    while (Date.now() < until) {
      if (existsSync(this.urlsFile)) {
        for (const line of readFileSync(this.urlsFile, 'utf8').split('\n')) {
          const [label, url] = line.split(' ');
          if (label && url && want(label)) return url;
        }
      }
      await sleep(20);
    }
    throw new Error('the window did not appear');
  }

  async window(want?: (label: string) => boolean): Promise<WindowAddress> {
    const url = await this.windowUrl(want);
    const u = new URL(url);
    const handoff = JSON.parse(new URLSearchParams(u.hash.slice(1)).get('zelto-bridge') ?? '{}') as {
      label: string;
      secret: string;
    };
    return { label: handoff.label, secret: handoff.secret, port: Number(u.port), url };
  }

  /** A bridge from Node as the window's page has it; closed by `stop`. */
  async bridge(want?: (label: string) => boolean): Promise<Bridge> {
    const b = connect(await this.window(want));
    this.bridges.push(b);
    return b;
  }

  /** A page of the main window (or the first window `want` accepts) with the test hooks, once its terminal is live. */
  async testPage(viewport?: { width: number; height: number }, want?: (label: string) => boolean): Promise<Page> {
    const url = new URL(await this.windowUrl(want));
    url.search = 'zelto-test-hooks';
    const page = await (await this.browser()).newPage();
    if (viewport) await page.setViewportSize(viewport);
    await page.goto(url.toString());
    await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
    return page;
  }

  async browser(): Promise<Browser> {
    this.launched ??= await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
    return this.launched;
  }

  log(): string {
    return existsSync(this.logFile) ? readFileSync(this.logFile, 'utf8') : '';
  }

  /** Ends the process and closes the browser; the data folder stays for a later `start`. */
  async kill(): Promise<void> {
    for (const b of this.bridges.splice(0)) b.close();
    await this.launched?.close();
    this.launched = null;
    const child = this.child;
    if (child && child.exitCode === null && child.signalCode === null) {
      child.kill('SIGKILL');
      await this.exited;
    }
    rmSync(this.urlsFile, { force: true });
  }

  /** Ends the process and starts it again in the same HOME, whose data folder stays. */
  async restart(options: ZeltoAppOptions = {}): Promise<void> {
    await this.kill();
    this.start(options);
  }

  async stop(): Promise<void> {
    for (const b of this.bridges) b.close();
    await this.launched?.close();
    const child = this.child;
    if (child && child.exitCode === null && child.signalCode === null) {
      child.kill('SIGKILL');
      await this.exited;
    }
    removeFolder(this.home);
  }
}
