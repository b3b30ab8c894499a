// Throughput of a large `cat` into the window's terminal through the whole application (bash, pty,
// host, host client, window bridge, page, xterm) against the same bytes written straight into an
// xterm of the same page, which is as fast as the front end can go: in 900-byte writes, a data-channel
// message each, and in 256 KiB writes, the most the page joins. Prints MB/s (10^6 bytes) of each,
// the median of a few runs, and the ratios.
//
//   ZELTO_EXE=build/release/zelto NODE_PATH=frontend/node_modules node frontend_throughput.bench.js
//   (FRONTEND_THROUGHPUT_MB and FRONTEND_THROUGHPUT_RUNS tune it; ZELTO_CHROMIUM names the browser;
//   FRONTEND_THROUGHPUT_PROFILE=FILE records the page's CPU profile of the first measured run into
//   FILE, loadable in Chromium's DevTools, and prints the functions with the most self time;
//   FRONTEND_THROUGHPUT_TRACE=FILE records Chromium's timeline of the first system run into
//   FILE.system.json and of its direct feed into FILE.direct.json: the page's main thread task by
//   task, for where parsing, rendering and the socket's delivery take turns)
//
// FRONTEND_THROUGHPUT_WEBVIEW=webkitgtk runs the same in the application's own webview instead: the
// GTK backend with WebKitGTK on an Xvfb display of its own. The script reaches that page through
// WebKit's remote inspector (the webview's developer extras, which ZELTO_DEVTOOLS turns on, and
// WEBKIT_INSPECTOR_HTTP_SERVER), and types through the widget's own input, so nothing of the
// application is added for it.
import { spawn, spawnSync, ChildProcess } from 'node:child_process';
import { createServer } from 'node:net';
import type { Readable } from 'node:stream';
import WebSocket from 'ws';
import { mkdtempSync, mkdirSync, chmodSync, readFileSync, existsSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, Browser, CDPSession, Page } from 'playwright-core';
import type { Terminal } from '@xterm/xterm';

const CHROMIUM_FLAGS = [
  '--headless',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The payload of one data-channel message: the native side cuts host output frames into pieces of
// this size (src/host_client/output_relay.h), and the page writes each piece on its own.
const MESSAGE_BYTES = 900;
// The most the page hands the widget in one write (src/app/terminals/terminal-connector.ts): the
// direct feed in pieces this size too, since a webview whose cost is per write (WebKit's) parses
// large writes faster than the 900-byte ones.
const JOINED_BYTES = 256 * 1024;
// Bytes the direct feed keeps written but not yet parsed: enough that the widget never waits, well
// below the 50 MB at which xterm throws written data away.
const DIRECT_IN_FLIGHT = 8 * 1024 * 1024;
// Even Chromium's software WebGL carries the 64 MiB in well under this.
const RUN_TIMEOUT_MS = 2 * 60 * 1000;
// Lines of the warm-up round, at least: twice what the scrollback holds.
const WARM_LINES = 20000;

function sleep(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

function positiveInt(name: string, fallback: number): number {
  const text = process.env[name];
  if (text === undefined || text === '') return fallback;
  const n = Number(text);
  if (!Number.isInteger(n) || n <= 0) throw new Error(`${name} must be a whole number above 0, not "${text}"`);
  return n;
}

// Deterministic text of about `bytes` bytes in whole lines: prose, log lines with paths and numbers,
// coloured words, tabs, accented and wide characters, blank lines and lines longer than the widget
// is wide. No carriage returns, so the pty's LF → CRLF is the only change on the way.
export function benchText(bytes: number): string {
  let seed = 0x2545f491;
  const next = (): number => {
    seed = (seed + 0x6d2b79f5) >>> 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = <T>(xs: readonly T[]): T => xs[Math.floor(next() * xs.length)]!;
  const words = [
    'the',
    'output',
    'of',
    'a',
    'build',
    'scrolls',
    'past',
    'quickly',
    'while',
    'terminal',
    'renders',
    'every',
    'line',
    'session',
    'host',
    'window',
    'buffer',
    'parser',
    'cursor',
    'scrollback',
  ];
  const intl = ['café', 'naïve', 'Grüße', 'señal', 'ĳssel', '→', '✓', '│', '─┼─', '日本語', '終端', '😀'];
  const colours = [31, 32, 33, 34, 35, 36, 90, 1];
  const prose = (n: number): string => {
    const out: string[] = [];
    for (let i = 0; i < n; i++) out.push(next() < 0.06 ? pick(intl) : pick(words));
    return out.join(' ');
  };
  const lines: string[] = [];
  let size = 0;
  let n = 0;
  while (size < bytes) {
    const r = next();
    let line: string;
    if (r < 0.35) line = prose(1 + Math.floor(next() * 18));
    else if (r < 0.6) {
      const ms = (n * 37) % 1000;
      line =
        `2026-12-31T12:${String(n % 60).padStart(2, '0')}:${String((n * 7) % 60).padStart(2, '0')}.` +
        `${String(ms).padStart(3, '0')} [${pick(['INFO', 'WARN', 'DEBUG'])}] src/${pick(words)}/${pick(words)}.cpp:` +
        `${Math.floor(next() * 2000)}: ${prose(3 + Math.floor(next() * 8))}`;
    } else if (r < 0.75) {
      const parts: string[] = [];
      for (let i = 0, k = 2 + Math.floor(next() * 8); i < k; i++)
        parts.push(`\x1b[${pick(colours)}m${prose(1 + Math.floor(next() * 3))}\x1b[0m`);
      line = parts.join(' ');
    } else if (r < 0.85) line = `${n}\t${Math.floor(next() * 1e6)}\t${pick(words)}\t${prose(2)}`;
    else if (r < 0.9) line = '';
    else line = prose(25 + Math.floor(next() * 20));
    lines.push(line);
    size += Buffer.byteLength(line) + 1;
    n++;
  }
  return lines.join('\n') + '\n';
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m]! : (s[m - 1]! + s[m]!) / 2;
}

async function windowUrl(home: string, want = 'main'): Promise<string> {
  const file = join(home, 'urls');
  for (let i = 0; i < 1500; i++) {
    if (existsSync(file)) {
      for (const line of readFileSync(file, 'utf8').split('\n')) {
        const [label, url] = line.split(' ');
        if (label === want && url) return url;
      }
    }
    await sleep(20);
  }
  throw new Error(`window ${want} did not appear`);
}

interface Probe {
  arm(marker: string): void;
  system: Promise<number> | null;
  load(b64: string, offset: number, total: number): void;
  direct(chunk: number, inFlight: number, length: number): Promise<{ ms: number; frames: number }>;
  tail(which: 'system' | 'direct', count: number): string[];
  shape: { visibility: string; scrollback: number; cols: number; rows: number };
  // Typing through the widget's input, where no keyboard can be driven: the text, then an Enter that
  // starts the clock and resolves with the time until the marker is parsed.
  type(text: string): void;
  enter(marker: string): Promise<number>;
}

// Installed in the page: the marker watch on the window's terminal, the second terminal and its feed.
function installProbe(webgl: boolean): void {
  type Xterm = Terminal & { constructor: new (o: object) => Terminal };
  const pane = document.querySelector('app-terminal') as unknown as { zeltoTerminal?: Xterm } | null;
  const term = pane?.zeltoTerminal;
  if (!term) throw new Error('the terminal pane has no zeltoTerminal');
  const box = (term.element?.parentElement ?? document.body).getBoundingClientRect();
  const holder = document.createElement('div');
  // Beneath the page at the same place rather than off-screen: xterm stops rendering a terminal
  // outside the viewport, and the window's terminal renders while it parses.
  holder.style.cssText =
    `position:fixed;left:${box.left}px;top:${box.top}px;z-index:-1;pointer-events:none;` +
    `width:${Math.ceil(box.width)}px;height:${Math.ceil(box.height)}px;`;
  document.body.appendChild(holder);
  const direct = new term.constructor({ cols: term.cols, rows: term.rows, scrollback: term.options.scrollback });
  direct.open(holder);
  if (webgl) {
    // The same WebGL add-on as the window's terminal draws with (its class taken from the loaded one).
    type Loaded = {
      instance: { onContextLoss?: unknown; constructor: new () => { activate(t: Terminal): void; dispose(): void } };
    };
    const loaded = (term as unknown as { _addonManager?: { _addons?: Loaded[] } })._addonManager?._addons ?? [];
    const gl = loaded.find((a) => a.instance.onContextLoss !== undefined);
    if (!gl) throw new Error("the window's terminal does not draw with WebGL");
    direct.loadAddon(new gl.instance.constructor() as never);
  }

  const rowOf = (t: Terminal, marker: string | null): number => {
    const b = t.buffer.active;
    const y = b.baseY + b.cursorY;
    if (marker === null) return y;
    for (let i = Math.max(0, y - 3); i <= y; i++) {
      if (b.getLine(i)?.translateToString(true) === marker) return i;
    }
    return -1;
  };
  let renders = 0;
  direct.onRender(() => {
    renders++;
  });
  let data = new Uint8Array(0);
  let armed: { marker: string; start: number; done: (ms: number) => void } | null = null;
  let pendingMarker: string | null = null;
  let lastMarker: string | null = null;

  // The keystroke that runs the command starts the clock; the parse that brings the marker stops it.
  window.addEventListener(
    'keydown',
    (e) => {
      if (e.key !== 'Enter' || pendingMarker === null) return;
      const marker = pendingMarker;
      pendingMarker = null;
      const start = performance.now();
      probe.system = new Promise<number>((resolve) => {
        armed = { marker, start, done: resolve };
      });
    },
    { capture: true },
  );
  term.onWriteParsed(() => {
    if (!armed) return;
    const row = rowOf(term, armed.marker);
    if (row < 0) return;
    lastMarker = armed.marker;
    const { start, done } = armed;
    armed = null;
    done(performance.now() - start);
  });

  const probe: Probe = {
    arm(marker) {
      pendingMarker = marker;
      lastMarker = null;
      probe.system = null;
    },
    system: null,
    load(b64, offset, total) {
      if (data.length !== total) data = new Uint8Array(total);
      const s = atob(b64);
      for (let i = 0; i < s.length; i++) data[offset + i] = s.charCodeAt(i);
    },
    direct(chunk, inFlight, length) {
      const total = Math.min(length, data.length);
      return new Promise((resolve) => {
        const start = performance.now();
        const framesBefore = renders;
        let sent = 0;
        let unparsed = 0;
        let parsed = 0;
        const feed = (): void => {
          while (sent < total && unparsed < inFlight) {
            const piece = data.subarray(sent, Math.min(sent + chunk, total));
            sent += piece.length;
            unparsed += piece.length;
            direct.write(piece, () => {
              unparsed -= piece.length;
              parsed += piece.length;
              if (parsed === total) resolve({ ms: performance.now() - start, frames: renders - framesBefore });
              else feed();
            });
          }
        };
        feed();
      });
    },
    // The lines just above the marker (the window's terminal) or the cursor (the direct one).
    tail(which, count) {
      const t = which === 'system' ? term : direct;
      // Looked up again: a full scrollback moves the rows up by the lines added since.
      const end = which === 'system' ? (lastMarker === null ? -1 : rowOf(term, lastMarker)) : rowOf(direct, null);
      if (end < 0) return ['(no marker)'];
      const out: string[] = [];
      for (let i = Math.max(0, end - count); i < end; i++)
        out.push(t.buffer.active.getLine(i)?.translateToString(true) ?? '');
      return out;
    },
    shape: {
      visibility: document.visibilityState,
      scrollback: direct.options.scrollback ?? 0,
      cols: direct.cols,
      rows: direct.rows,
    },
    type(text) {
      term.input(text, true);
    },
    enter(marker) {
      lastMarker = null;
      const ran = new Promise<number>((resolve) => {
        armed = { marker, start: performance.now(), done: resolve };
      });
      term.input('\r', true);
      return ran;
    },
  };
  (window as unknown as { zeltoBench: Probe }).zeltoBench = probe;
}

interface ProfileNode {
  id: number;
  callFrame: { functionName: string; url: string; lineNumber: number };
  hitCount?: number;
}
interface CpuProfile {
  nodes: ProfileNode[];
  samples?: number[];
  timeDeltas?: number[];
}

// The functions with the most self time in a CPU profile, as "share% name (file:line)".
function profileSummary(profile: CpuProfile, top = 15): string[] {
  const self = new Map<string, number>();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const deltas = profile.timeDeltas ?? [];
  let total = 0;
  (profile.samples ?? []).forEach((id, i) => {
    const n = byId.get(id);
    if (!n) return;
    const f = n.callFrame;
    const file = f.url.split('/').pop() || '(native)';
    const key = `${f.functionName || '(anonymous)'} (${file}:${f.lineNumber + 1})`;
    const dt = deltas[i] ?? 0;
    self.set(key, (self.get(key) ?? 0) + dt);
    total += dt;
  });
  return [...self.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, top)
    .map(([k, v]) => `${((100 * v) / Math.max(1, total)).toFixed(1).padStart(5)}% ${k}`);
}

async function withTimeout<T>(p: Promise<T>, ms: number, what: string): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const t = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
  });
  try {
    return await Promise.race([p, t]);
  } finally {
    clearTimeout(timer);
  }
}

// Runs `command` in the window's shell and times it until the marker it echoes has been parsed.
async function systemRun(page: Page, command: string, name: string): Promise<number> {
  const marker = `zelto-bench-${name}-done`;
  await page.click('app-terminal');
  // The quotes keep the typed line from holding the marker itself.
  await page.keyboard.type(`${command}; echo zelto-bench-${name}-""done`);
  await sleep(200); // the typed line's echo is in before the clock starts
  await page.evaluate((m) => (window as unknown as { zeltoBench: Probe }).zeltoBench.arm(m), marker);
  await page.keyboard.press('Enter');
  const ms = await withTimeout(
    page.evaluate(async () => {
      const probe = (window as unknown as { zeltoBench: Probe }).zeltoBench;
      for (let i = 0; !probe.system; i++) {
        if (i > 500) throw new Error('the Enter key did not reach the page');
        await new Promise((r) => setTimeout(r, 10));
      }
      return probe.system;
    }),
    RUN_TIMEOUT_MS,
    `the marker of ${name}`,
  );
  await sleep(300); // the prompt after the marker
  return ms;
}

// What the measurement needs of a page, in Chromium through playwright or in WebKitGTK through its
// remote inspector.
interface BenchPage {
  evaluate<R, A>(fn: (arg: A) => R | Promise<R>, arg: A): Promise<R>;
  // Runs `command` in the window's shell and times it until the marker it echoes has been parsed.
  system(command: string, name: string): Promise<number>;
}

function chromiumPage(page: Page): BenchPage {
  return {
    // The arguments here are plain JSON values, which playwright hands over unchanged.
    evaluate: <R, A>(fn: (arg: A) => R | Promise<R>, arg: A) =>
      page.evaluate(fn as (arg: unknown) => R | Promise<R>, arg as unknown),
    system: (command, name) => systemRun(page, command, name),
  };
}

// The page of one WebKit webview through WebKit's remote inspector protocol: the page target's
// socket forwards commands to the page and hands their answers back.
class InspectorPage implements BenchPage {
  private next = 0;
  closed = false;
  private readonly pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();

  private constructor(
    private readonly ws: WebSocket,
    private readonly target: string,
  ) {
    ws.on('message', (data) => {
      const m = JSON.parse(data.toString()) as { method?: string; params?: { message?: string } };
      if (m.method !== 'Target.dispatchMessageFromTarget' || !m.params?.message) return;
      const inner = JSON.parse(m.params.message) as { id?: number; result?: unknown; error?: { message: string } };
      const waiter = inner.id === undefined ? undefined : this.pending.get(inner.id);
      if (!waiter) return;
      this.pending.delete(inner.id!);
      if (inner.error) waiter.reject(new Error(inner.error.message));
      else waiter.resolve(inner.result);
    });
    ws.on('close', () => {
      this.closed = true;
      for (const w of this.pending.values()) w.reject(new Error('the inspector connection closed'));
      this.pending.clear();
    });
  }

  // Waits for the inspector's list to show the webview's page, then opens its socket.
  static async open(port: number, exited: Promise<never>): Promise<InspectorPage> {
    let path: string | null = null;
    for (let i = 0; i < 1500 && !path; i++) {
      const listed = await Promise.race([
        fetch(`http://127.0.0.1:${port}/`)
          .then((r) => r.text())
          .catch(() => ''),
        exited,
      ]);
      path = /\/socket\/\d+\/\d+\/WebPage/.exec(listed)?.[0] ?? null;
      if (!path) await sleep(20);
    }
    if (!path) throw new Error('the webview did not appear in the remote inspector');
    const ws = new WebSocket(`ws://127.0.0.1:${port}${path}`);
    const target = await Promise.race([
      exited,
      new Promise<string>((resolve, reject) => {
        ws.once('error', reject);
        ws.on('message', (data) => {
          const m = JSON.parse(data.toString()) as {
            method?: string;
            params?: { targetInfo?: { targetId: string; type: string } };
          };
          if (m.method === 'Target.targetCreated' && m.params?.targetInfo?.type === 'page')
            resolve(m.params.targetInfo.targetId);
        });
      }),
    ]);
    return new InspectorPage(ws, target);
  }

  private send(method: string, params: object): Promise<unknown> {
    const id = ++this.next;
    if (this.closed) return Promise.reject(new Error('the inspector connection closed'));
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.ws.send(
        JSON.stringify({
          id,
          method: 'Target.sendMessageToTarget',
          params: { targetId: this.target, message: JSON.stringify({ id, method, params }) },
        }),
      );
    });
  }

  async evaluate<R, A>(fn: (arg: A) => R | Promise<R>, arg: A): Promise<R> {
    type Remote = { result: { objectId?: string; value?: unknown; description?: string }; wasThrown?: boolean };
    // Always a promise, so that one way gives the value back.
    const expression = `Promise.resolve((${fn.toString()})(${JSON.stringify(arg)}))`;
    const made = (await this.send('Runtime.evaluate', { expression, objectGroup: 'bench' })) as Remote;
    if (made.wasThrown || !made.result.objectId)
      throw new Error(`in the page: ${made.result.description ?? 'no result'}`);
    const done = (await this.send('Runtime.awaitPromise', {
      promiseObjectId: made.result.objectId,
      returnByValue: true,
    })) as Remote;
    await this.send('Runtime.releaseObjectGroup', { objectGroup: 'bench' });
    if (done.wasThrown) throw new Error(`in the page: ${done.result.description ?? 'an exception'}`);
    return done.result.value as R;
  }

  async system(command: string, name: string): Promise<number> {
    const marker = `zelto-bench-${name}-done`;
    await this.evaluate(
      (t) => (window as unknown as { zeltoBench: Probe }).zeltoBench.type(t),
      `${command}; echo zelto-bench-${name}-""done`,
    );
    await sleep(200); // the typed line's echo is in before the clock starts
    const ms = await withTimeout(
      this.evaluate((m) => (window as unknown as { zeltoBench: Probe }).zeltoBench.enter(m), marker),
      RUN_TIMEOUT_MS,
      `the marker of ${name}`,
    );
    await sleep(300); // the prompt after the marker
    return ms;
  }

  close(): void {
    this.ws.close();
  }
}

// A port nobody listens on now, for the remote inspector.
function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() =>
        typeof address === 'object' && address ? resolve(address.port) : reject(new Error('no port')),
      );
    });
  });
}

// An Xvfb display of its own: the number it chose, read from the descriptor it writes it to.
async function startXvfb(): Promise<{ display: string; process: ChildProcess }> {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'inherit', 'pipe'],
  });
  const number = await withTimeout(
    new Promise<string>((resolve, reject) => {
      let text = '';
      xvfb.once('error', reject);
      xvfb.once('exit', () => reject(new Error('Xvfb ended before it chose a display')));
      (xvfb.stdio[3] as Readable).on('data', (chunk: Buffer) => {
        text += chunk.toString();
        if (text.includes('\n')) resolve(text.trim());
      });
    }),
    30000,
    'the Xvfb display',
  );
  return { display: `:${number}`, process: xvfb };
}

type Webview = 'chromium' | 'webkitgtk';

async function main(): Promise<void> {
  const exe = process.env['ZELTO_EXE'];
  if (!exe) throw new Error('ZELTO_EXE is not set');
  const mib = positiveInt('FRONTEND_THROUGHPUT_MB', 64);
  const runs = positiveInt('FRONTEND_THROUGHPUT_RUNS', 5);
  const chromiumPath = process.env['ZELTO_CHROMIUM'] ?? '/usr/bin/chromium';
  const webviewName = process.env['FRONTEND_THROUGHPUT_WEBVIEW'] ?? 'chromium';
  if (webviewName !== 'chromium' && webviewName !== 'webkitgtk') {
    throw new Error(`FRONTEND_THROUGHPUT_WEBVIEW must be chromium or webkitgtk, not "${webviewName}"`);
  }
  const webview: Webview = webviewName;
  // The terminal's renderer, in the window and in the direct terminal alike.
  const renderer = process.env['FRONTEND_THROUGHPUT_RENDERER'] ?? 'dom';
  if (renderer !== 'dom' && renderer !== 'webgl') {
    throw new Error(`FRONTEND_THROUGHPUT_RENDERER must be dom or webgl, not "${renderer}"`);
  }

  let child: ChildProcess | null = null;
  let browser: Browser | null = null;
  let xvfb: ChildProcess | null = null;
  let inspector: InspectorPage | null = null;
  const home = mkdtempSync(join(tmpdir(), 'zelto-febench-'));
  // The shell writes its history into the folder when the application's end hangs it up, so the
  // removal may meet a file that was not there a moment ago: it retries.
  const cleanup = (): void => {
    if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    if (xvfb && xvfb.exitCode === null && xvfb.signalCode === null) xvfb.kill('SIGTERM');
    rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 });
  };
  // Once the browser runs, playwright's own handlers close it and end the process after this one.
  const onSignal = (signal: NodeJS.Signals): void => {
    cleanup();
    if (!browser) process.exit(signal === 'SIGINT' ? 130 : 143);
  };
  const signals: NodeJS.Signals[] = ['SIGINT', 'SIGTERM', 'SIGHUP'];
  for (const signal of signals) process.once(signal, onSignal);
  try {
    mkdirSync(join(home, 'run'));
    mkdirSync(join(home, '.zelto'));
    writeFileSync(join(home, '.zelto', 'zelto.config'), `terminal.webgl = ${renderer === 'webgl'}\n`);
    chmodSync(join(home, 'run'), 0o700);
    const text = benchText(mib * 1024 * 1024);
    const file = join(home, 'bench.txt');
    writeFileSync(file, text);
    // What the pty delivers for it: every LF as CRLF.
    const delivered = Buffer.from(text.replaceAll('\n', '\r\n'));

    const env: NodeJS.ProcessEnv = {
      HOME: home,
      PATH: '/usr/bin:/bin',
      XDG_RUNTIME_DIR: join(home, 'run'),
      XDG_CONFIG_HOME: join(home, 'config'),
      ZELTO_LOG_LEVEL: process.env['ZELTO_LOG_LEVEL'] ?? 'warn',
    };
    let args = ['run', '--background'];
    let inspectorPort = 0;
    if (webview === 'chromium') {
      Object.assign(env, { ZELTO_WINDOW_BACKEND: 'browser', ZELTO_BROWSER_URLS: join(home, 'urls') });
    } else {
      const x = await startXvfb();
      xvfb = x.process;
      inspectorPort = await freePort();
      Object.assign(env, {
        ZELTO_WINDOW_BACKEND: 'gtk',
        DISPLAY: x.display,
        NO_AT_BRIDGE: '1',
        ZELTO_DEVTOOLS: '1',
        WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}`,
      });
      args = ['run']; // the window shown: a hidden page does not render
    }
    const started = (child = spawn(exe, args, { env, stdio: ['ignore', 'inherit', 'inherit'] }));
    const exited = new Promise<never>((_, reject) => {
      started.once('error', (e) => reject(new Error(`the application did not start: ${e.message}`)));
      started.once('exit', (code, signal) =>
        reject(new Error(`the application ended (${signal ?? code}) during the benchmark`)),
      );
    });
    exited.catch(() => {});

    let bench: BenchPage;
    let page: Page | null = null;
    // Frames the page's bridge socket received, for telling how the output was batched.
    const socketFrames = { count: 0, bytes: 0 };
    if (webview === 'chromium') {
      browser = await chromium.launch({ executablePath: chromiumPath, args: CHROMIUM_FLAGS });
      page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      page.on('websocket', (ws) =>
        ws.on('framereceived', (f) => {
          socketFrames.count++;
          socketFrames.bytes += typeof f.payload === 'string' ? f.payload.length : f.payload.byteLength;
        }),
      );
      await page.goto(await Promise.race([windowUrl(home), exited]));
      await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
      bench = chromiumPage(page);
    } else {
      const live = (): boolean => document.querySelector('app-terminal[data-state="live"]') !== null;
      // The page may still be loading, or load again, which takes its evaluations and at times its
      // inspector connection with it.
      for (let i = 0; ; i++) {
        if (i > 1500) throw new Error('the terminal did not go live');
        if (!inspector || inspector.closed) {
          inspector?.close();
          inspector = await InspectorPage.open(inspectorPort, exited);
        }
        if (await Promise.race([inspector.evaluate(live, undefined).catch(() => false), exited])) break;
        await sleep(20);
      }
      bench = inspector;
      // The size of the Chromium row's page, where the display has a tool for it: the application's
      // visible windows, less the tiny ones GTK keeps for itself.
      const xdotool = (...a: string[]) =>
        spawnSync('xdotool', a, { env: { ...process.env, DISPLAY: String(env['DISPLAY']) }, encoding: 'utf8' });
      let resized = false;
      for (const id of (xdotool('search', '--onlyvisible', '--pid', String(started.pid)).stdout ?? '')
        .split('\n')
        .filter(Boolean)) {
        const width = Number(/WIDTH=(\d+)/.exec(xdotool('getwindowgeometry', '--shell', id).stdout ?? '')?.[1] ?? 0);
        if (width >= 100) resized = xdotool('windowsize', id, '1280', '800').status === 0 || resized;
      }
      if (resized) await sleep(1000);
    }
    await bench.evaluate(installProbe, renderer === 'webgl');
    const { visibility, scrollback, cols, rows } = await bench.evaluate(
      () => (window as unknown as { zeltoBench: Probe }).zeltoBench.shape,
      undefined,
    );

    // A multiple of 3, so base64 pieces join without padding.
    // (The remote inspector closes its socket on a message of a megabyte.)
    const piece = webview === 'chromium' ? 3 * 1024 * 1024 : 3 * 64 * 1024;
    for (let off = 0; off < delivered.length; off += piece) {
      const b64 = delivered.subarray(off, off + piece).toString('base64');
      await bench.evaluate(([b, o, t]) => (window as unknown as { zeltoBench: Probe }).zeltoBench.load(b, o, t), [
        b64,
        off,
        delivered.length,
      ] as [string, number, number]);
    }

    // An unmeasured first round fills both scrollbacks and warms the page's code up, so that every
    // measured run meets the terminals in the same state.
    const warmLines = Math.max(WARM_LINES, 2 * scrollback);
    let warmBytes = 0;
    for (let i = 0; i < warmLines; i++) {
      const end = delivered.indexOf(0x0a, warmBytes);
      if (end < 0) {
        warmBytes = delivered.length;
        break;
      }
      warmBytes = end + 1;
    }
    await Promise.race([bench.system(`head -n ${warmLines} ${file}`, 'warm'), exited]);
    await withTimeout(
      bench.evaluate(
        ([c, f, n]) => (window as unknown as { zeltoBench: Probe }).zeltoBench.direct(c, f, n),
        [MESSAGE_BYTES, DIRECT_IN_FLIGHT, warmBytes],
      ),
      RUN_TIMEOUT_MS,
      'the direct warm-up',
    );

    const profileFile = process.env['FRONTEND_THROUGHPUT_PROFILE'];
    let cdp: CDPSession | null = null;
    if (profileFile && page) {
      cdp = await page.context().newCDPSession(page);
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    }
    const system: number[] = [];
    const direct: number[] = [];
    const joined: number[] = [];
    const mbs = (ms: number): number => delivered.length / 1e6 / (ms / 1000);
    // Runs take turns, so a change of the machine's load falls on both alike.
    const traceFile = process.env['FRONTEND_THROUGHPUT_TRACE'];
    const tracing = async (what: string | null): Promise<void> => {
      if (!browser || !page || !traceFile) return;
      if (what === null) await browser.stopTracing();
      else
        await browser.startTracing(page, {
          path: `${traceFile}.${what}.json`,
          categories: ['devtools.timeline', 'toplevel'],
        });
    };
    for (let run = 0; run < runs; run++) {
      if (run === 0) await tracing('system');
      if (cdp && run === 0) await cdp.send('Profiler.start');
      const framesBefore = { ...socketFrames };
      const s = await Promise.race([bench.system(`cat ${file}`, String(run + 1)), exited]);
      if (cdp && run === 0) {
        const n = socketFrames.count - framesBefore.count;
        console.log(
          `frontend_throughput run 1: ${n} socket frames, ${((socketFrames.bytes - framesBefore.bytes) / Math.max(1, n)).toFixed(0)} bytes each`,
        );
        const { profile } = (await cdp.send('Profiler.stop')) as { profile: CpuProfile };
        writeFileSync(profileFile!, JSON.stringify(profile));
        console.log(`frontend_throughput profile of run 1 (self time) in ${profileFile}:`);
        for (const line of profileSummary(profile)) console.log(`  ${line}`);
      }
      if (run === 0) {
        await tracing(null);
        await tracing('direct');
      }
      if (cdp && run === 0) await cdp.send('Profiler.start');
      const { ms: d, frames } = await withTimeout(
        bench.evaluate(
          ([c, f, n]) => (window as unknown as { zeltoBench: Probe }).zeltoBench.direct(c, f, n),
          [MESSAGE_BYTES, DIRECT_IN_FLIGHT, delivered.length],
        ),
        RUN_TIMEOUT_MS,
        `the direct feed of run ${run + 1}`,
      );
      if (cdp && run === 0) {
        const { profile } = (await cdp.send('Profiler.stop')) as { profile: CpuProfile };
        console.log('frontend_throughput profile of the direct feed of run 1 (self time):');
        for (const line of profileSummary(profile)) console.log(`  ${line}`);
      }
      if (run === 0) await tracing(null);
      const { ms: j, frames: joinedFrames } = await withTimeout(
        bench.evaluate(
          ([c, f, n]) => (window as unknown as { zeltoBench: Probe }).zeltoBench.direct(c, f, n),
          [JOINED_BYTES, DIRECT_IN_FLIGHT, delivered.length],
        ),
        RUN_TIMEOUT_MS,
        `the joined direct feed of run ${run + 1}`,
      );
      // A terminal that never drew would measure the parser alone.
      if (frames === 0 || joinedFrames === 0) throw new Error('the direct terminal did not render while it was fed');
      system.push(mbs(s));
      direct.push(mbs(d));
      joined.push(mbs(j));
      console.log(
        `frontend_throughput webview=${webview} renderer=${renderer} run=${run + 1} system_mb_s=${mbs(s).toFixed(1)} ` +
          `direct_mb_s=${mbs(d).toFixed(1)} direct_joined_mb_s=${mbs(j).toFixed(1)}`,
      );
      // Both terminals hold the same last lines, or the two did not get the same bytes.
      const [a, b] = await bench.evaluate(() => {
        const p = (window as unknown as { zeltoBench: Probe }).zeltoBench;
        return [p.tail('system', 8), p.tail('direct', 8)];
      }, undefined);
      if (JSON.stringify(a) !== JSON.stringify(b)) {
        throw new Error(
          `the terminals differ after run ${run + 1}:\n system ${JSON.stringify(a)}\n direct ${JSON.stringify(b)}`,
        );
      }
    }
    const s = median(system);
    const d = median(direct);
    const jd = median(joined);
    console.log(
      `frontend_throughput webview=${webview} renderer=${renderer} bytes=${delivered.length} runs=${runs} message_bytes=${MESSAGE_BYTES} ` +
        `terminal=${cols}x${rows} page=${visibility} system_mb_s=${s.toFixed(1)} direct_mb_s=${d.toFixed(1)} ratio=${(s / d).toFixed(2)} ` +
        `direct_joined_mb_s=${jd.toFixed(1)} ratio_joined=${(s / jd).toFixed(2)}`,
    );
  } finally {
    for (const signal of signals) process.removeListener(signal, onSignal);
    inspector?.close();
    await browser?.close().catch(() => {});
    const running = child as ChildProcess | null;
    if (running && running.exitCode === null && running.signalCode === null) {
      const gone = new Promise((r) => running.once('exit', r));
      running.kill('SIGKILL');
      await Promise.race([gone, sleep(5000)]);
      await sleep(200);
    }
    const display = xvfb as ChildProcess | null;
    if (display && display.exitCode === null && display.signalCode === null) {
      const gone = new Promise((r) => display.once('exit', r));
      display.kill('SIGTERM');
      await Promise.race([gone, sleep(5000)]);
    }
    cleanup();
  }
}

if (require.main === module) {
  main().catch((e: unknown) => {
    console.error(`frontend_throughput: ${e instanceof Error ? e.message : String(e)}`);
    process.exitCode = 1;
  });
}
