// The window shell's services through the browser window backend: file watches in Debian's
// Chromium as the front end's FileSystemPort.watchChanges$ uses them, the watch as a resource of
// its page, and the clipboard, which holds no image here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium, Browser, Page } from 'playwright-core';
import { mkdirSync, readdirSync, readlinkSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Channel } from '../src/app/ports/bridge/bridge';
import { TestApp, WindowAddress, connect, eventually, sleep } from './app_fixture';
import { CHROMIUM_FLAGS } from './zelto_app';

const app = new TestApp();
let browser: Browser;
let mainWindow: WindowAddress;
let dataDir: string;

// Longer than the watch's delay and the port's 300 ms debounce together: a notification that is
// coming has come by then.
const SETTLED_MS = 1200;

interface TestWindow {
  zeltoPorts: {
    answered: { command: string; ok: boolean; value: unknown }[];
    files: { watchChanges$(p: string): { subscribe(o: object): { unsubscribe(): void } } };
  };
  __changes: number;
  __error: string | undefined;
  __sub: { unsubscribe(): void } | undefined;
}

before(async () => {
  dataDir = join(app.dir, 'webview');
  app.start(['--page', 'services.html', '--data-dir', dataDir, '--second-window']);
  mainWindow = await app.window('main');
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
});

after(async () => {
  await browser?.close();
  await app.stop();
});

async function openPage(): Promise<Page> {
  const page = await browser.newPage();
  await page.goto(mainWindow.url);
  await page.waitForFunction(() => 'zeltoPorts' in window, null, { timeout: 15000 });
  return page;
}

async function answered(page: Page, command: string): Promise<{ ok: boolean; value: unknown }> {
  const end = Date.now() + 10000;
  while (Date.now() < end) {
    const got = await answers(page, command);
    if (got[0]) return got[0];
    await sleep(25);
  }
  throw new Error(`${command} was not answered`);
}

const answers = (page: Page, command: string) =>
  page.evaluate((c) => (window as unknown as TestWindow).zeltoPorts.answered.filter((a) => a.command === c), command);

function subscribe(page: Page, path: string): Promise<void> {
  return page.evaluate((p) => {
    const w = window as unknown as TestWindow;
    w.__changes = 0;
    w.__error = undefined;
    w.__sub = w.zeltoPorts.files.watchChanges$(p).subscribe({
      next: () => w.__changes++,
      error: (e: unknown) => (w.__error = String(e)),
    });
  }, path);
}

const changes = (page: Page) => page.evaluate(() => (window as unknown as TestWindow).__changes);

async function changesSettleAt(page: Page, want: number): Promise<void> {
  const end = Date.now() + 10000;
  while ((await changes(page)) < want && Date.now() < end) await sleep(50);
  await sleep(SETTLED_MS);
  assert.equal(await changes(page), want);
}

/** The application's open inotify instances: one per file watch it runs. */
function inotifyCount(): number {
  const dir = `/proc/${app.pid}/fd`;
  return readdirSync(dir).filter((fd) => {
    try {
      return readlinkSync(join(dir, fd)) === 'anon_inode:inotify';
    } catch {
      return false;
    }
  }).length;
}

test('a write and a save by rename each notify once, the watch outlives the rename, and nothing comes after unsubscribing', async () => {
  const folder = join(app.dir, 'notes');
  mkdirSync(folder);
  const file = join(folder, 'todo.txt');
  writeFileSync(file, 'one');
  const page = await openPage();
  await subscribe(page, file);
  const watched = await answered(page, 'plugin:fs|watch');
  assert.equal(watched.ok, true, String(watched.value));

  writeFileSync(file, 'two');
  await changesSettleAt(page, 1);
  // An editor's save: a new file beside it, renamed over it. Changes to the other file do not count.
  writeFileSync(join(folder, '.todo.txt.swp'), 'three');
  renameSync(join(folder, '.todo.txt.swp'), file);
  await changesSettleAt(page, 2);
  writeFileSync(file, 'four');
  await changesSettleAt(page, 3);

  await page.evaluate(() => (window as unknown as TestWindow).__sub!.unsubscribe());
  assert.equal((await answered(page, 'plugin:fs|unwatch')).ok, true);
  writeFileSync(file, 'five');
  await changesSettleAt(page, 3);
  await page.close();
});

test('a watch in the webview data folder is refused, and a missing path fails with the system text', async () => {
  mkdirSync(dataDir, { recursive: true });
  const page = await openPage();
  const cases: [string, string][] = [
    [join(dataDir, 'data'), `forbidden path: ${join(dataDir, 'data')}`],
    [join(app.dir, 'missing.txt'), `failed to watch ${join(app.dir, 'missing.txt')}: No such file or directory`],
  ];
  for (const [path, error] of cases) {
    await subscribe(page, path);
    await page.waitForFunction(() => (window as unknown as TestWindow).__error !== undefined, null, { timeout: 10000 });
    assert.equal(await page.evaluate(() => (window as unknown as TestWindow).__error), error);
  }
  await page.close();
});

// From Node, as two pages: a watch sends its changes on the channel and belongs to its page only;
// it ends with resources|close, when its page goes, and when its window goes.
test('a watch is a resource of its page', async () => {
  const folder = join(app.dir, 'tree');
  mkdirSync(join(folder, 'deep'), { recursive: true });
  const other = connect(await app.window('win-1'));
  const watchOn = async (bridge: ReturnType<typeof connect>, options: object) => {
    const events: unknown[] = [];
    const channel = new Channel<unknown>((m) => events.push(m), bridge);
    const rid = await bridge.invoke<number>('plugin:fs|watch', { paths: [folder], options, onEvent: channel });
    return { rid, events };
  };
  const before = inotifyCount();

  let main = connect(mainWindow);
  const { rid, events } = await watchOn(main, { recursive: true, delayMs: 500 });
  assert.equal(inotifyCount(), before + 1);
  writeFileSync(join(folder, 'deep', 'a.txt'), 'x');
  writeFileSync(join(folder, 'deep', 'a.txt'), 'xy');
  renameSync(join(folder, 'deep', 'a.txt'), join(folder, 'b.txt'));
  await eventually(() => (events.length >= 4 ? true : undefined), 'the changes', 10000);
  await sleep(300);
  const a = join(folder, 'deep', 'a.txt');
  const b = join(folder, 'b.txt');
  assert.deepEqual(events, [
    { type: { create: { kind: 'file' } }, paths: [a] },
    { type: { modify: { kind: 'data', mode: 'content' } }, paths: [a] },
    { type: { modify: { kind: 'rename', mode: 'from' } }, paths: [a] },
    { type: { modify: { kind: 'rename', mode: 'to' } }, paths: [b] },
  ]);

  const unknown = `resource id ${rid} is unknown`;
  assert.equal(await other.invoke('plugin:resources|close', { rid }).catch((e: unknown) => e), unknown);
  assert.equal(await other.invoke('plugin:fs|unwatch', { rid }).catch((e: unknown) => e), unknown);
  assert.equal(await main.invoke('plugin:resources|close', { rid }), null);
  assert.equal(inotifyCount(), before);
  assert.equal(await main.invoke('plugin:fs|unwatch', { rid }).catch((e: unknown) => e), unknown);

  // The page goes (as on a reload): its watch ends.
  await watchOn(main, {});
  assert.equal(inotifyCount(), before + 1);
  main.close();
  await eventually(() => (inotifyCount() === before ? true : undefined), 'the watch to end with its page', 10000);

  // The window goes: its page's watch ends.
  await watchOn(other, {});
  assert.equal(inotifyCount(), before + 1);
  main = connect(mainWindow);
  await main.invoke('plugin:window|destroy', { label: 'win-1' });
  await eventually(() => (inotifyCount() === before ? true : undefined), 'the watch to end with its window', 10000);
  main.close();
  other.close();
});

test('the in-process clipboard holds no image, and its image ids are refused', async () => {
  const main = connect(mainWindow);
  assert.equal(
    await main.invoke('plugin:clipboard-manager|read_image').catch((e: unknown) => e),
    'The clipboard holds no image',
  );
  for (const command of ['plugin:image|size', 'plugin:image|rgba', 'plugin:resources|close', 'plugin:fs|unwatch']) {
    assert.equal(
      await main.invoke(command, { rid: 4000000000 }).catch((e: unknown) => e),
      'resource id 4000000000 is unknown',
      command,
    );
    assert.equal(
      await main.invoke(command, { rid: 1.5 }).catch((e: unknown) => e),
      `invalid args \`rid\` for command \`${command}\`: 1.5 is not a resource id`,
      command,
    );
  }
  main.close();
});
