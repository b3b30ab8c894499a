// Starts the window shell's test application with the browser window backend and reads the
// addresses of its windows.
import { spawn, ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import WebSocket from 'ws';
import { Bridge, BridgeHandoff, SocketLike } from '../src/app/ports/bridge/bridge';

/**
 * Removes a test's folder. The shells of a killed application hang up a moment later and may still
 * write into it (their history, say), so a removal that finds new entries is tried again, for 10 s.
 */
export function removeFolder(path: string): void {
  const until = Date.now() + 10_000;
  for (;;) {
    try {
      rmSync(path, { recursive: true, force: true });
      return;
    } catch (e) {
      const code = (e as NodeJS.ErrnoException).code;
      if ((code !== 'ENOTEMPTY' && code !== 'EBUSY') || Date.now() > until) throw e;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 100);
    }
  }
}

export interface WindowAddress extends BridgeHandoff {
  url: string;
}

export class TestApp {
  readonly dir: string;
  readonly urlsFile: string;
  readonly reportFile: string;
  private child: ChildProcess | null = null;
  exitCode: Promise<number | null> = Promise.resolve(null);

  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), 'zelto-window-'));
    this.urlsFile = join(this.dir, 'urls');
    this.reportFile = join(this.dir, 'report');
  }

  /** The application's process id, once started. */
  get pid(): number | undefined {
    return this.child?.pid;
  }

  start(args: string[] = []): void {
    const exe = process.env['ZELTO_WINDOW_TEST_APP'];
    if (!exe) throw new Error('ZELTO_WINDOW_TEST_APP is not set');
    this.child = spawn(exe, ['--report', this.reportFile, ...args], {
      env: { ...process.env, ZELTO_WINDOW_BACKEND: 'browser', ZELTO_BROWSER_URLS: this.urlsFile },
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    const child = this.child;
    this.exitCode = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  }

  /** The window's address once the application has written it. */
  async window(label: string, timeoutMs = 10000): Promise<WindowAddress> {
    const until = Date.now() + timeoutMs;
    while (Date.now() < until) {
      if (existsSync(this.urlsFile)) {
        for (const line of readFileSync(this.urlsFile, 'utf8').split('\n')) {
          const [l, url] = line.split(' ');
          if (l !== label || !url) continue;
          const u = new URL(url);
          const fragment = new URLSearchParams(u.hash.slice(1)).get('zelto-bridge');
          const handoff = JSON.parse(fragment ?? '{}') as { label: string; secret: string; assetKey?: string };
          return {
            label: handoff.label,
            secret: handoff.secret,
            assetKey: handoff.assetKey,
            port: Number(u.port),
            url,
          };
        }
      }
      await sleep(25);
    }
    throw new Error(`window ${label} did not appear`);
  }

  reports(): Record<string, unknown>[] {
    if (!existsSync(this.reportFile)) return [];
    return readFileSync(this.reportFile, 'utf8')
      .split('\n')
      .filter((l) => l)
      .map((l) => JSON.parse(l) as Record<string, unknown>);
  }

  async stop(): Promise<void> {
    if (this.child && this.child.exitCode === null) this.child.kill('SIGKILL');
    await this.exitCode;
    removeFolder(this.dir);
  }
}

/** A bridge from Node, sending the Origin a page of the browser backend has. */
export function connect(w: BridgeHandoff, origin = `http://127.0.0.1:${w.port}`): Bridge {
  return new Bridge(w, (url, protocols) => new WebSocket(url, protocols, { origin }) as unknown as SocketLike);
}

export function sleep(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

export async function eventually<T>(probe: () => T | undefined, what: string, timeoutMs = 5000): Promise<T> {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    const v = probe();
    if (v !== undefined) return v;
    await sleep(10);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The first truthy value of `probe` (a probe that throws has not held yet); fails after `ms` with
// `what` and the last value or error.
export async function until<T>(
  what: string,
  probe: () => Promise<T | undefined | null | false>,
  ms = 20000,
): Promise<T> {
  const end = Date.now() + ms;
  let last: unknown;
  while (Date.now() < end) {
    last = await probe().catch((e: unknown) => e);
    if (last && !(last instanceof Error)) return last as T;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what} (${String(last)})`);
}
