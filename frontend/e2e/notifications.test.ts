// Notifications, the side menu and the feature registry in the real application with a real bash:
// an uncaught error reported once as a toast, a log line and an overview card; the refused OS
// permission; a pinned, widened panel that comes back after a restart; a feature switched off and
// on in the file. Escape closes a floating panel.
import { test, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { sleep, until } from './app_fixture';
import { ZeltoApp } from './zelto_app';

async function openPage(app: ZeltoApp, width = 1400): Promise<Page> {
  const page = await (await app.browser()).newPage({ viewport: { width, height: 800 } });
  await page.goto(await app.windowUrl());
  await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
  return page;
}

// The executable started a second time in the application's environment; it hands its command
// line to the running one and ends.
function secondStart(app: ZeltoApp, args: string[]): Promise<void> {
  const env = {
    HOME: app.home,
    PATH: '/usr/bin:/bin',
    ZELTO_WINDOW_BACKEND: 'browser',
    ZELTO_BROWSER_URLS: app.urlsFile,
    XDG_RUNTIME_DIR: join(app.home, 'run'),
    XDG_CONFIG_HOME: join(app.home, 'config'),
    XDG_STATE_HOME: join(app.home, 'state'),
    XDG_DATA_HOME: join(app.home, 'data'),
  };
  return new Promise((resolve) => execFile(process.env['ZELTO_EXE']!, args, { env, timeout: 15000 }, () => resolve()));
}

const toastText = (page: Page): Promise<string> =>
  page.evaluate(() => document.querySelector('app-notification-toast .pill')?.textContent ?? '');

const railLabels = (page: Page): Promise<string[]> =>
  page.evaluate(() =>
    Array.from(document.querySelectorAll('app-side-menu .rail-button')).map((b) => b.getAttribute('aria-label') ?? ''),
  );

// Throws the same uncaught error twice within a second, from one function.
const THROW_TWICE = () => {
  const fail = () => {
    throw new Error('e2e-boom');
  };
  setTimeout(fail, 0);
  setTimeout(fail, 100);
};

describe('notifications and the side menu', () => {
  const apps: ZeltoApp[] = [];
  after(async () => {
    for (const app of apps) await app.stop();
  });

  function app(prefix: string): ZeltoApp {
    const a = new ZeltoApp(prefix);
    apps.push(a);
    return a;
  }

  test('an uncaught error thrown twice within a second gives one toast, one log line and one card', async () => {
    const a = app('zelto-notif-error-');
    a.start({ settings: 'notification.source.errors.unhandled.enabled = true\n' });
    const page = await openPage(a);
    await page.evaluate(THROW_TWICE);
    const text = await until('the toast', async () => {
      const t = await toastText(page);
      return t.includes('Unhandled exception') && t;
    });
    assert.match(text, /e2e-boom/);
    assert.match(text, /Source: window\.onerror/);
    await sleep(1000);
    const lines = a
      .log()
      .split('\n')
      .filter((l) => l.includes('[window.onerror] unhandled exception: Error: e2e-boom'));
    assert.equal(lines.length, 1, a.log().slice(-2000));

    // the overview is unread until its panel opens
    const dot = () => page.$('app-side-menu .rail-button[aria-label="Notification"] .dot');
    await until('the unread dot', async () => (await dot()) !== null);
    await page.click('app-side-menu .rail-button[aria-label="Notification"]');
    await until('the dot gone', async () => (await dot()) === null);
    const cards = await until('the overview card', async () => {
      const c = await page.$$eval('app-notification-side .card', (els) => els.map((e) => e.textContent ?? ''));
      return c.length > 0 && c;
    });
    assert.equal(cards.filter((c) => c.includes('Unhandled exception')).length, 1, JSON.stringify(cards));
    assert.equal(await page.$$eval('app-notification-side .card .count', (els) => els.length), 0);
  });

  test('with the OS channel on, the refused permission is told in the window', async () => {
    const a = app('zelto-notif-os-');
    a.start({
      settings: 'notification.channel.os.enabled = true\nnotification.source.errors.unhandled.enabled = true\n',
    });
    const page = await openPage(a);
    await page.evaluate(THROW_TWICE);
    await until('the OS notice', async () => (await toastText(page)).includes('OS notifications disabled'));
    assert.match(await toastText(page), /Enable notifications for Zelto in your operating system settings\./);
  });

  test('the Notification panel pinned and widened to 500 px comes back so after a restart', async () => {
    const a = app('zelto-notif-panel-');
    a.start();
    let page = await openPage(a);
    // Escape dismisses the floating panel that has the keyboard
    await page.click('app-side-menu .rail-button[aria-label="Notification"]');
    await page.waitForSelector('aside.floating[data-panel-label="Notification"]');
    await until('the panel focused', async () =>
      page.evaluate(() => !!document.activeElement?.closest('aside[data-panel-label]')),
    );
    await page.keyboard.press('Escape');
    await until('the panel closed', async () => (await page.$('aside[data-panel-label="Notification"]')) === null);
    await page.click('app-side-menu .rail-button[aria-label="Notification"]');
    await page.click('aside[data-panel-label="Notification"] button[aria-label="Pin panel"]');
    await page.waitForSelector('aside.standing[data-panel-label="Notification"]');
    const handle = (await page.$('aside[data-panel-label="Notification"] .resize'))!;
    const box = (await handle.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 - 70, box.y + 100, { steps: 5 });
    await page.mouse.move(box.x + box.width / 2 - 140, box.y + 100, { steps: 5 });
    await page.mouse.up();
    const width = () =>
      page.$eval('aside[data-panel-label="Notification"]', (el) => Math.round(el.getBoundingClientRect().width));
    assert.equal(await width(), 500);
    await sleep(1500);

    await a.restart();
    page = await openPage(a);
    await page.waitForSelector('aside.standing[data-panel-label="Notification"]', { timeout: 20000 });
    assert.equal(await width(), 500);
    assert.equal(
      await page.$$eval('aside[data-panel-label="Notification"] button[aria-label="Unpin panel"]', (els) => els.length),
      1,
    );
  });

  test('a pinned panel dragged by its header past its neighbour changes places with it; a 3 px press moves nothing', async () => {
    const a = app('zelto-notif-panel-drag-');
    a.start();
    const page = await openPage(a);
    for (const label of ['Notification', 'Workspace']) {
      await page.click(`app-side-menu .rail-button[aria-label="${label}"]`);
      await page.click(`aside[data-panel-label="${label}"] button[aria-label="Pin panel"]`);
      await page.waitForSelector(`aside.standing[data-panel-label="${label}"]`);
    }
    const standing = () =>
      page.$$eval('aside.standing[data-panel-label]', (els) =>
        els
          .map((e) => ({ label: e.getAttribute('data-panel-label') ?? '', left: e.getBoundingClientRect().left }))
          .sort((x, y) => x.left - y.left)
          .map((x) => x.label),
      );
    const before = await standing();
    assert.equal(before.length, 2, JSON.stringify(before));
    const [first, second] = before;
    const header = (label: string) => page.locator(`aside[data-panel-label="${label}"] .panel-header`).boundingBox();
    const from = (await header(first!))!;
    const start = { x: from.x + from.width / 2, y: from.y + from.height / 2 };
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.mouse.move(start.x + 3, start.y);
    await page.mouse.up();
    await sleep(200);
    assert.deepEqual(await standing(), before, 'a 3 px press moved the panel');
    const to = (await header(second!))!;
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    for (const f of [0.25, 0.5, 0.75, 1])
      await page.mouse.move(start.x + (to.x + to.width * 0.9 - start.x) * f, start.y, { steps: 3 });
    await page.mouse.up();
    await until(
      'the panels changed places',
      async () => JSON.stringify(await standing()) === JSON.stringify([second, first]),
    );
  });

  test('switching the notification overview off in the file removes its entry and action; on brings both back', async () => {
    const a = app('zelto-notif-feature-');
    a.start();
    const page = await openPage(a);
    await until('the rail entry', async () => (await railLabels(page)).includes('Notification'));
    const inactive = () =>
      a
        .log()
        .split('\n')
        .filter((l) => l.includes('CLI action "open_notification" is not active.')).length;

    writeFileSync(join(a.dataDir, 'zelto.config'), 'feature.notification_overview.mode = off\n');
    await until('the entry gone', async () => !(await railLabels(page)).includes('Notification'));
    await secondStart(a, ['action', 'run', 'open_notification']);
    await until('the action reported inactive', async () => inactive() === 1);
    assert.equal(await page.$('aside[data-panel-label="Notification"]'), null);

    writeFileSync(join(a.dataDir, 'zelto.config'), 'feature.notification_overview.mode = on\n');
    await until('the entry back', async () => (await railLabels(page)).includes('Notification'));
    await secondStart(a, ['action', 'run', 'open_notification']);
    await until(
      'the panel opened by the action',
      async () => (await page.$('aside[data-panel-label="Notification"]')) !== null,
    );
    assert.equal(inactive(), 1);
  });

  // Choosing "New Window" runs new_window, which opens a second window of this instance.
  test('the workbench menu lists the bash profile with its key and "New Window", which opens a second window', async () => {
    const a = app('zelto-notif-menu-');
    a.start();
    const page = await openPage(a);
    await page.click('app-tab-list app-menu-button button');
    const items = await until('the menu', async () => {
      const texts = await page.$$eval('.menu [role="menuitem"], .menu [role="separator"]', (els) =>
        els.map((e) =>
          e.getAttribute('role') === 'separator' ? '---' : (e.textContent ?? '').replace(/\s+/g, ' ').trim(),
        ),
      );
      return texts.length > 0 && texts;
    });
    assert.equal(items.at(-2), '---', JSON.stringify(items));
    assert.match(items.at(-1)!, /^New Window/);
    // the profiles in shortcut order, each with the key of its open_shell_N
    const profiles = items.slice(0, -2);
    const bash = profiles.findIndex((t) => /^bash\s*Ctrl\+Shift\+\d$/.test(t));
    assert.ok(bash >= 0, JSON.stringify(items));
    assert.match(profiles[bash]!, new RegExp(`Ctrl\\+Shift\\+${bash + 1}$`));
    await page.click('.menu [role="menuitem"]:has-text("New Window")');
    await until('the menu closed', async () => (await page.$('.menu')) === null);
    assert.doesNotMatch(a.log(), /Action definition new_window not found/);
    const second = await a.windowUrl((label) => label !== 'main');
    assert.match(second, /^http/);
  });
});
