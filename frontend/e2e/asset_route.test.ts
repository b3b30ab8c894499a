// The page's local-file route in the real application (browser window backend, Debian's Chromium):
// a script that another user of the machine leaves where the page can read it does not run in the
// page, and the application's own secrets (its endpoint file with the host's token, the process's
// environment) are not served through it; a picture still shows. The other user is a throwaway one
// made here, which needs root.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ZeltoApp } from './zelto_app';

const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
  'base64',
);

const asRoot = process.getuid?.() === 0;

test(
  'a script planted by another user does not run through the file route, and no secret is served',
  { skip: asRoot ? false : 'making another user needs root' },
  async () => {
    const user = `zg${randomBytes(6).toString('hex')}`;
    execFileSync('useradd', ['--system', '--no-create-home', '--user-group', '--shell', '/bin/sh', user]);
    const dir = mkdtempSync('/tmp/zelto-planted-');
    const app = new ZeltoApp('zelto-asset-route-');
    try {
      chmodSync(dir, 0o1777);
      const uid = execFileSync('id', ['-u', user], { encoding: 'utf8' }).trim();
      const gid = execFileSync('id', ['-g', user], { encoding: 'utf8' }).trim();
      execFileSync('/usr/bin/setpriv', [
        `--reuid=${uid}`,
        `--regid=${gid}`,
        '--clear-groups',
        '--',
        '/bin/sh',
        '-c',
        `printf 'window.__planted = true;' > ${dir}/evil.js && chmod 644 ${dir}/evil.js`,
      ]);
      writeFileSync(join(dir, 'pixel.png'), PIXEL);

      app.start();
      const window = await app.window();
      const key = JSON.parse(new URLSearchParams(new URL(window.url).hash.slice(1)).get('zelto-bridge') ?? '{}')
        .assetKey as string;
      const route = (path: string) => `http://127.0.0.1:${window.port}/__asset/${key}/${encodeURIComponent(path)}`;
      const page = await (await app.browser()).newPage();
      await page.goto(window.url);
      await page.waitForSelector('app-root');

      const script = await page.evaluate(
        (src) =>
          new Promise<{ loaded: boolean; ran: boolean }>((resolve) => {
            const w = window as unknown as { __planted?: boolean };
            const s = document.createElement('script');
            s.src = src;
            s.onload = () => resolve({ loaded: true, ran: w.__planted === true });
            s.onerror = () => resolve({ loaded: false, ran: w.__planted === true });
            document.head.appendChild(s);
          }),
        route(join(dir, 'evil.js')),
      );
      assert.deepEqual(script, { loaded: false, ran: false });

      const statuses = await page.evaluate(
        async (urls) => Promise.all(urls.map(async (u) => (await fetch(u)).status)),
        [route(join(app.dataDir, 'host.json')), route('/proc/self/environ'), route(join(dir, 'evil.js'))],
      );
      assert.deepEqual(statuses, [404, 404, 200]);

      const width = await page.evaluate(
        (src) =>
          new Promise<number>((resolve) => {
            const img = new Image();
            img.onload = () => resolve(img.naturalWidth);
            img.onerror = () => resolve(-1);
            img.src = src;
          }),
        route(join(dir, 'pixel.png')),
      );
      assert.equal(width, 1);
    } finally {
      await app.stop();
      rmSync(dir, { recursive: true, force: true });
      execFileSync('userdel', [user]);
    }
  },
);
