// An update installed through the real executable: a local HTTPS feed (a CA and a minisign key made
// for this run) offers a package, the front end's page in Chromium answers the quit negotiation,
// and the executable is replaced by the package and started again in place, where it serves the
// page again without taking any descriptor of the old program along.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, statSync, writeFileSync } from 'node:fs';
import { createServer, Server } from 'node:https';
import { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { sleep } from './app_fixture';
import { ZeltoApp } from './zelto_app';

const app = new ZeltoApp('zelto-updater-install-');
const bin = join(app.home, 'bin');
const feedDir = join(app.home, 'feed');
const installed = join(bin, 'zelto');
let pkg: Buffer;
let server: Server;
const served: string[] = [];
let page: Page;

// The page's own bridge socket, taken as the front end opens it: the test calls commands over it
// (`__call`) and answers every quit request with a receipt and `__accept` (yes unless the test
// says otherwise), as a window does.
const PAGE_SPY = `(() => {
  const w = window; const Native = w.WebSocket;
  w.__quit = []; w.__open = false; w.__accept = true;
  let next = 1e9; const pending = new Map();
  const send = (cmd, args) => { const id = next++; w.__socket.send(JSON.stringify({ t: 'invoke', id, cmd, args })); return id; };
  w.__call = (cmd, args = {}) => new Promise((resolve, reject) => pending.set(send(cmd, args), { resolve, reject }));
  w.WebSocket = class extends Native {
    constructor(url, protocols) {
      super(url, protocols);
      if (!String(url).endsWith('/bridge')) return;
      w.__socket = this;
      this.addEventListener('open', () => { w.__open = true; });
      this.addEventListener('message', (e) => {
        if (typeof e.data !== 'string') return;
        const m = JSON.parse(e.data);
        if (m.t === 'reply' && pending.has(m.id)) {
          const p = pending.get(m.id); pending.delete(m.id);
          m.ok ? p.resolve(m.value) : p.reject(m.error);
        } else if (m.t === 'event' && m.event === 'zelto-prepare-quit') {
          const { requestId, phase } = m.payload;
          w.__quit.push(phase);
          send('window_receive_quit', { requestId });
          send('window_answer_quit', { requestId, accepted: w.__accept });
        }
      });
    }
  };
})();`;

function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return page.evaluate(
    ([c, a]) => (window as unknown as { __call: (c: string, a: unknown) => Promise<T> }).__call(c as string, a),
    [command, args] as const,
  );
}

async function until<T>(what: string, probe: () => T | undefined | Promise<T | undefined>, ms = 60000): Promise<T> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await Promise.resolve()
      .then(probe)
      .catch(() => undefined);
    if (v !== undefined) return v;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}; the log ends ${app.log().slice(-2000)}`);
}

async function openPage(url: string): Promise<void> {
  await page.goto(url);
  await until('the page connected', () =>
    page.evaluate(() => (window as unknown as { __open: boolean }).__open || undefined),
  );
}

const mainUrls = (): string[] =>
  (existsSync(app.urlsFile) ? readFileSync(app.urlsFile, 'utf8') : '')
    .split('\n')
    .map((l) => l.split(' '))
    .filter(([l, u]) => l === 'main' && u)
    .map(([, u]) => u);

const sha256 = (bytes: Buffer): string => createHash('sha256').update(bytes).digest('hex');

// What each descriptor above 2 of the process is: sockets and pipes by their inode (which a
// descriptor carried across exec keeps), files by their path.
function descriptors(pid: number): string[] {
  return readdirSync(`/proc/${pid}/fd`)
    .filter((fd) => Number(fd) > 2)
    .flatMap((fd) => {
      try {
        return [readlinkSync(`/proc/${pid}/fd/${fd}`)];
      } catch {
        return []; // closed meanwhile
      }
    });
}

before(async () => {
  mkdirSync(bin);
  mkdirSync(feedDir);
  // The installed program is the build without its debug sections; the package the same program
  // with a few bytes more at its end, so that the replaced file can be told apart.
  execFileSync('strip', ['--strip-debug', '-o', installed, process.env['ZELTO_EXE']!]);
  pkg = Buffer.concat([readFileSync(installed), Buffer.from('\nzelto update test package\n')]);
  writeFileSync(join(feedDir, 'package'), pkg);
  const sh = (command: string) =>
    execFileSync('sh', ['-c', command], { cwd: feedDir, stdio: ['ignore', 'ignore', 'ignore'] });
  sh("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Zelto test CA' -keyout ca-key.pem -out ca.pem");
  sh("openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout key.pem -out req.pem");
  sh(
    "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && openssl x509 -req -in req.pem -CA ca.pem -CAkey ca-key.pem " +
      '-CAcreateserial -days 2 -extfile ext.cnf -out cert.pem',
  );
  sh('minisign -G -W -p k.pub -s k.key');
  sh("minisign -S -s k.key -m package -t 'timestamp:1 file:zelto'");
  const signature = readFileSync(join(feedDir, 'package.minisig')).toString('base64');

  server = createServer({ cert: readFileSync(join(feedDir, 'cert.pem')), key: readFileSync(join(feedDir, 'key.pem')) });
  server.on('request', (req, res) => {
    served.push(req.url ?? '');
    const port = (server.address() as AddressInfo).port;
    if (req.url === '/update/release/linux/x86_64/executable/0.5.1') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(
        JSON.stringify({
          version: '0.6.0',
          notes: 'n',
          pub_date: '2026-01-01T00:00:00Z',
          platforms: { 'linux-x86_64': { url: `https://127.0.0.1:${port}/package`, signature } },
        }),
      );
    } else if (req.url === '/package') {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      res.end(pkg);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));

  app.start({
    executable: installed,
    env: {
      ZELTO_UPDATE_BASE_URL: `https://127.0.0.1:${(server.address() as AddressInfo).port}`,
      ZELTO_UPDATE_PUBKEY: readFileSync(join(feedDir, 'k.pub')).toString('base64'),
      ZELTO_UPDATE_CA_FILE: join(feedDir, 'ca.pem'),
    },
  });
  page = await (await app.browser()).newPage();
  await page.addInitScript(PAGE_SPY);
});

after(async () => {
  await app.stop();
  server?.close();
});

test('an agreed update replaces the executable and the program starts again in place', async () => {
  await openPage(await app.windowUrl());
  const pid = app.pid!;
  assert.equal(readlinkSync(`/proc/${pid}/exe`), installed);
  const hostFile = join(app.dataDir, 'host.json');
  const hostBefore = await until('host.json', () =>
    existsSync(hostFile) ? readFileSync(hostFile, 'utf8') : undefined,
  );

  assert.equal(await call('updater_check', { force: true, download: true }), null);
  assert.deepEqual(await call('updater_state'), {
    phase: 'ready',
    currentVersion: '0.5.1',
    version: '0.6.0',
    installable: true,
    checkable: true,
  });
  const quitPhases = () => page.evaluate(() => (window as unknown as { __quit: string[] }).__quit);

  // A window that refuses: nothing is installed, the package stays ready.
  const original = sha256(readFileSync(installed));
  await page.evaluate(() => {
    (window as unknown as { __accept: boolean }).__accept = false;
  });
  assert.equal(await call('updater_install'), null);
  assert.deepEqual(await quitPhases(), ['confirm']);
  assert.equal((await call<{ phase: string }>('updater_state')).phase, 'ready');
  assert.equal(sha256(readFileSync(installed)), original);
  await page.evaluate(() => {
    const w = window as unknown as { __accept: boolean; __quit: string[] };
    w.__accept = true;
    w.__quit = [];
  });

  const before = descriptors(pid);

  // The answer may never come: the process is replaced while it is on its way.
  void page.evaluate(() => {
    void (window as unknown as { __call: (c: string) => Promise<unknown> }).__call('updater_install').catch(() => {});
  });
  const newUrl = await until('a second main window address', () => mainUrls()[1]);
  assert.deepEqual(await quitPhases(), ['confirm', 'persist']);

  // The same process runs the new file: exec in place keeps the pid.
  assert.equal(app.pid, pid);
  assert.equal(readlinkSync(`/proc/${pid}/exe`), installed);
  assert.equal(statSync(`/proc/${pid}/exe`).ino, statSync(installed).ino);
  assert.equal(sha256(readFileSync(installed)), sha256(pkg));
  assert.equal(statSync(installed).mode & 0o777, 0o755);
  assert.deepEqual(readdirSync(bin), ['zelto'], 'nothing left beside the executable');
  assert.equal(served.filter((u) => u === '/package').length, 1);

  // It serves again: a connection file of its own, and the page's calls, on a fresh record.
  const hostAfter = await until('a new host.json', () => {
    const text = existsSync(hostFile) ? readFileSync(hostFile, 'utf8') : '';
    return text && text !== hostBefore ? text : undefined;
  });
  assert.match(hostAfter, /"port":\d+/);

  // No descriptor of the old program came along: none of its sockets or pipes, and none of its
  // files held more often than the old program held it.
  const after = descriptors(pid);
  const carried = after.filter((d) => /^(socket|pipe):/.test(d) && before.includes(d));
  assert.deepEqual(carried, [], `before ${JSON.stringify(before)} after ${JSON.stringify(after)}`);
  const count = (list: string[], d: string) => list.filter((x) => x === d).length;
  const doubled = after.filter((d) => d.startsWith('/') && count(before, d) > 0 && count(after, d) > count(before, d));
  assert.deepEqual(doubled, [], `before ${JSON.stringify(before)} after ${JSON.stringify(after)}`);

  await openPage(newUrl);
  assert.deepEqual(await call('updater_state'), {
    phase: 'idle',
    currentVersion: '0.5.1',
    version: null,
    installable: true,
    checkable: true,
  });
  assert.match(app.log(), /exiting with code 2147483647/);
});
