// The window's configuration in the real application: the settings file created on the first start
// with the installed shells, the open terminal following saves of the file (by rename and in place),
// a burst of saves read at most twice, the default shell of a new window, `--set` overrides that never
// reach the file, diagnostics shown as a notification, and a watch switched off in the file. A file of
// the user's own (comments, blank lines, ten profiles, an unknown key, a refused value) keeps every
// byte through the start and a reload, loses only the changed line to a change in the settings panel,
// and has every refused line reported with its number; a save is announced once; a default named
// without profiles stays the default; the welcome's answers go into a file that appeared meanwhile as
// lines of their own.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { connect, sleep } from './app_fixture';
import { ZeltoApp } from './zelto_app';

interface ShellInfo {
  name: string;
  path: string;
  shell_type: string;
}

// Records what the page asks of the application and the shell capability messages its widget gets.
const RECORDER = `(() => {
  const w = window; w.__invokes = []; w.__caps = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (d) {
    if (typeof d === 'string' && d.includes('"invoke"')) {
      try {
        const m = JSON.parse(d);
        if (m.t === 'invoke') w.__invokes.push({
          cmd: m.cmd, at: performance.now(),
          profile: m.cmd === 'pty_spawn' ? m.args.options.profile : undefined,
          message: m.cmd === 'plugin:log|log' ? m.args.message : undefined,
        });
      } catch {}
    }
    return send.call(this, d);
  };
  const seen = new MutationObserver(() => {
    const pane = document.querySelector('app-terminal');
    const term = pane && pane.zeltoTerminal;
    if (!term) return;
    seen.disconnect();
    term.parser.registerOscHandler(733, (data) => {
      if (data.startsWith('ZELTO:CAPS;')) w.__caps.push(data);
      return false;
    });
  });
  seen.observe(document, { childList: true, subtree: true });
})();`;

interface Invoke {
  cmd: string;
  at: number;
  profile?: { shell_type: string; path: string; env?: Record<string, string> };
  message?: string;
}

interface Hook {
  config: Record<string, Record<string, unknown>> | null;
  diagnostics: { level: string; message: string }[];
  notifications: { header: string; body?: string; type?: string }[];
}

async function openWindow(app: ZeltoApp, want?: (label: string) => boolean, welcome = false): Promise<Page> {
  const url = new URL(await app.windowUrl(want));
  url.search = 'zelto-test-hooks';
  const page = await (await app.browser()).newPage();
  await page.addInitScript(RECORDER);
  await page.goto(url.toString());
  if (welcome) {
    // the first start asks first; its starting answers are taken as they are
    await page.getByRole('heading', { name: 'Welcome to Zelto' }).waitFor({ timeout: 30000 });
    for (const step of ['Next', 'Next', 'Next']) await page.getByRole('button', { name: step, exact: true }).click();
    await page.getByRole('button', { name: 'Start', exact: true }).click();
  }
  await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
  return page;
}

const invokes = (page: Page): Promise<Invoke[]> =>
  page.evaluate(() => (window as unknown as { __invokes: Invoke[] }).__invokes);
const reads = async (page: Page) => (await invokes(page)).filter((i) => i.cmd === 'plugin:fs|read_text_file').length;
const hook = (page: Page): Promise<Hook> =>
  page.evaluate(() => JSON.parse(JSON.stringify((window as unknown as { zeltoTest: Hook }).zeltoTest)) as Hook);
const caps = (page: Page): Promise<string[]> => page.evaluate(() => (window as unknown as { __caps: string[] }).__caps);

/** The widget's font size and the height of one row. */
function font(page: Page): Promise<{ size: number; rowHeight: number }> {
  return page.evaluate(() => {
    type Term = {
      options: { fontSize: number };
      _core: { _renderService: { dimensions: { css: { cell: { height: number } } } } };
    };
    const t = (document.querySelector('app-terminal') as unknown as { zeltoTerminal: Term }).zeltoTerminal;
    return { size: t.options.fontSize, rowHeight: t._core._renderService.dimensions.css.cell.height };
  });
}

async function until<T>(what: string, probe: () => Promise<T | undefined>, ms = 15000): Promise<T> {
  const end = Date.now() + ms;
  let last: unknown;
  while (Date.now() < end) {
    try {
      const v = await probe();
      if (v !== undefined) return v;
    } catch (e) {
      last = e;
    }
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`);
}

async function untilFontSize(page: Page, size: number): Promise<{ size: number; rowHeight: number }> {
  try {
    return await until(`font size ${size}`, async () => {
      const f = await font(page);
      return f.size === size ? f : undefined;
    });
  } catch (e) {
    const h = await hook(page);
    const fsCalls = (await invokes(page)).filter((i) => i.cmd.startsWith('plugin:fs|')).map((i) => i.cmd.slice(10));
    throw new Error(
      `${(e as Error).message}; the page's configuration has ${JSON.stringify(h.config?.['font'])}, ` +
        `diagnostics ${JSON.stringify(h.diagnostics)}, file calls ${fsCalls.join(' ')}`,
    );
  }
}

/**
 * The installed shells as the application finds them, and a second window opened. Asked from Node
 * before the main window's page connects: a connection from here takes the window's bridge over, and
 * the page's watch goes with its connection.
 */
async function shellsAndSecondWindow(app: ZeltoApp): Promise<ShellInfo[]> {
  const bridge = connect(await app.window());
  try {
    const shells = await bridge.invoke<ShellInfo[]>('list_shells');
    await bridge.invoke('new_window');
    return shells;
  } finally {
    bridge.close();
  }
}

function profileLines(name: string, shell: ShellInfo, args: string): string[] {
  return [
    `shell.profiles.${name}.args = ${args}`,
    `shell.profiles.${name}.enable_shell_integration = true`,
    `shell.profiles.${name}.inject_zelto_cli = true`,
    `shell.profiles.${name}.load_user_rc = true`,
    `shell.profiles.${name}.path = ${shell.path}`,
    `shell.profiles.${name}.shell_type = ${shell.shell_type}`,
    `shell.profiles.${name}.working_dir = ~`,
  ];
}

/** The settings a first start writes for this machine's bash and zsh, the welcome left as it starts. */
function firstStartText(shells: ShellInfo[]): string {
  const zsh = shells.find((s) => s.shell_type === 'ZSH');
  const bash = shells.find((s) => s.shell_type === 'Bash');
  assert.ok(zsh && bash, `bash and zsh must be installed: ${JSON.stringify(shells)}`);
  return [
    'general.update_check = true',
    'shell.default = zsh',
    'shell.order = [zsh,bash]',
    ...profileLines('bash', bash, '[]'),
    ...profileLines('zsh', zsh, '[-l,-i]'),
    '',
  ].join('\n');
}

const field = (caps: string, key: string) => new RegExp(`;${key}=([^;]*);`).exec(caps)?.[1];

describe('a first start, saves of the file and a new window', () => {
  const app = new ZeltoApp('zelto-config-');
  const file = join(app.dataDir, 'zelto.config');
  let page: Page;
  let shells: ShellInfo[];
  let text = '';

  before(async () => {
    app.start({ firstStart: true });
    shells = await shellsAndSecondWindow(app);
    page = await openWindow(app, undefined, true);
  });

  after(() => app.stop());

  test('the first start writes only the shells, sorted, and the terminal is zsh', async () => {
    text = readFileSync(file, 'utf8');
    assert.equal(text, firstStartText(shells));
    const spawn = (await invokes(page)).find((i) => i.cmd === 'pty_spawn');
    assert.equal(spawn?.profile?.shell_type, 'ZSH');
    const [capabilities] = await until('the capabilities of the shell', async () =>
      (await caps(page)).length ? caps(page) : undefined,
    );
    assert.equal(field(capabilities!, 'shell'), 'zsh');
    assert.equal((await font(page)).size, 14);
  });

  test('the open terminal follows a save by rename, then one in place, without a reload', async () => {
    const at14 = await font(page);
    const beside = join(app.dataDir, '.zelto.config.swp');
    writeFileSync(beside, `${text}font.size = 20\n`);
    renameSync(beside, file);
    const at20 = await untilFontSize(page, 20);
    assert.ok(at20.rowHeight > at14.rowHeight, `row height ${at20.rowHeight} at 20 after ${at14.rowHeight} at 14`);
    writeFileSync(file, `${text}font.size = 22\n`);
    const at22 = await untilFontSize(page, 22);
    assert.ok(at22.rowHeight > at20.rowHeight, `row height ${at22.rowHeight} at 22 after ${at20.rowHeight} at 20`);
    assert.equal(await page.evaluate(() => performance.getEntriesByType('navigation').length), 1);
  });

  test('twenty saves within half a second are read at most twice', async () => {
    const before = await reads(page);
    for (let i = 0; i < 20; i++) {
      writeFileSync(file, `${text}font.size = ${i === 19 ? 16 : 30 + i}\n`);
      await sleep(24);
    }
    await untilFontSize(page, 16);
    // the settle delay and the watch's quiet time have passed twice over
    await sleep(2600);
    const count = (await reads(page)) - before;
    assert.ok(count >= 1 && count <= 2, `${count} reads of the file`);
    assert.equal((await font(page)).size, 16);
  });

  test('a new window starts the default shell saved in the file', async () => {
    writeFileSync(file, text.replace('shell.default = zsh', 'shell.default = bash'));
    const second = await openWindow(app, (l) => l.startsWith('win-'));
    const spawn = (await invokes(second)).find((i) => i.cmd === 'pty_spawn');
    assert.equal(spawn?.profile?.shell_type, 'Bash');
    const token = spawn?.profile?.env?.['ZELTO_SESSION_TOKEN'];
    assert.match(token ?? '', /^[0-9a-f]{32}$/);
    const [capabilities] = await until('the capabilities of bash', async () =>
      (await caps(second)).length ? caps(second) : undefined,
    );
    assert.equal(field(capabilities!, 'shell'), 'bash');
    assert.equal(field(capabilities!, 'token'), token);
  });
});

describe('overrides given with --set', () => {
  const app = new ZeltoApp('zelto-config-set-');

  after(() => app.stop());

  test('the terminal draws at 18 and the file keeps its bytes', async () => {
    const settings =
      '# my own settings\ncolor.theme = paper\nshell.default = b\n' +
      'shell.profiles.b.shell_type = Bash\nshell.profiles.b.path = /bin/bash\n';
    app.start({ settings, args: ['--set', 'font.size=18'] });
    const page = await openWindow(app);
    await untilFontSize(page, 18);
    const config = (await hook(page)).config!;
    assert.equal(config['font']?.['size'], 18);
    assert.equal(config['cursor']?.['color'], '1d63c9cc');
    assert.equal(readFileSync(join(app.dataDir, 'zelto.config'), 'utf8'), settings);
    // The time of one read: from asking for the defaults to installing the integration files, the
    // step right after the file, the overrides and the theme are read and checked.
    const log = await invokes(page);
    const ensure = log.find((i) => i.cmd === 'host_install_shell_integration')!;
    const start = log.filter((i) => i.cmd === 'get_default_config' && i.at < ensure.at).at(-1)!;
    console.log(`one read of the configuration took ${(ensure.at - start.at).toFixed(1)} ms`);
  });
});

describe('diagnostics and a watch switched off', () => {
  const app = new ZeltoApp('zelto-config-watch-');
  const file = join(app.dataDir, 'zelto.config');
  const settings = 'shell.default = b\nshell.profiles.b.shell_type = Bash\nshell.profiles.b.path = /bin/bash\n';
  let page: Page;

  before(async () => {
    app.start({ settings });
    page = await openWindow(app);
  });

  after(() => app.stop());

  test('a size of 0 is reported as an error and the terminal keeps the default 14', async () => {
    writeFileSync(file, `${settings}font.size = 0\n`);
    const shown = await until('the notification of the errors', async () =>
      (await hook(page)).notifications.find((n) => n.header === 'Config errors'),
    );
    assert.equal(shown.type, 'error');
    assert.equal(shown.body, "Errors: 1\n- 'font.size': Font size must be at least 1 (line 4)");
    assert.equal((await font(page)).size, 14);
  });

  test('with the watch switched off, a later edit is not read', async () => {
    writeFileSync(file, `${settings}general.enable_watch_config = false\n`);
    await until('the read that switches the watch off', async () =>
      (await hook(page)).config?.['general']?.['enable_watch_config'] === false ? true : undefined,
    );
    const watchCalls = (await invokes(page)).filter(
      (i) => i.cmd === 'plugin:fs|watch' || i.cmd === 'plugin:fs|unwatch',
    );
    assert.equal(watchCalls.at(-1)?.cmd, 'plugin:fs|unwatch');
    const before = await reads(page);
    writeFileSync(file, `${settings}general.enable_watch_config = false\nfont.size = 30\n`);
    // twice the settle delay and the watch's quiet time
    await sleep(2600);
    assert.equal(await reads(page), before);
    assert.equal((await font(page)).size, 14);
  });
});

/** The lines only `before` has and the lines only `after` has, by their longest common run. */
function lineDiff(before: string, after: string): { removed: string[]; added: string[] } {
  const a = before.split('\n');
  const b = after.split('\n');
  const lcs = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      lcs[i]![j] = a[i] === b[j] ? lcs[i + 1]![j + 1]! + 1 : Math.max(lcs[i + 1]![j]!, lcs[i]![j + 1]!);
    }
  }
  const removed: string[] = [];
  const added: string[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) {
      i++;
      j++;
    } else if (j < b.length && (i === a.length || lcs[i]![j + 1]! >= lcs[i + 1]![j]!)) {
      added.push(b[j++]!);
    } else {
      removed.push(a[i++]!);
    }
  }
  return { removed, added };
}

const configErrors = (page: Page) =>
  until('the notification of the errors', async () =>
    (await hook(page)).notifications.find((n) => n.header === 'Config errors'),
  );

describe('a settings file of the user, with what this version refuses', () => {
  const app = new ZeltoApp('zelto-config-own-');
  const file = join(app.dataDir, 'zelto.config');
  const own = [
    '# my settings, kept by hand',
    '',
    'font.size = 15',
    '',
    ...Array.from({ length: 10 }, (_, i) => [
      `# shell ${i}`,
      `shell.profiles.p${i}.shell_type = Bash`,
      `shell.profiles.p${i}.path = /bin/bash`,
      '',
    ]).flat(),
    'shell.default = p0',
    '',
    '# from another version',
    'editor.tabs = 4',
    'cursor.width = 11',
    '',
  ].join('\n');
  let page: Page;

  before(async () => {
    app.start({ settings: own });
    page = await (await app.browser()).newPage({ viewport: { width: 1400, height: 900 } });
    await page.addInitScript(RECORDER);
    const url = new URL(await app.windowUrl());
    url.search = 'zelto-test-hooks';
    await page.goto(url.toString());
    await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
  });

  after(() => app.stop());

  test('the start keeps every byte and reports every refused line with its number', async () => {
    const shown = await configErrors(page);
    assert.equal(readFileSync(file, 'utf8'), own);
    assert.equal(
      shown.body,
      [
        'Errors: 2',
        'Warnings: 3',
        "- 'cursor.width': Cursor-With must be at most 10 (line 49)",
        "- 'shell.profiles': At most 9 shell profiles may be defined. (line 6)",
        "- 'shell.profiles': Removed setting (no default available). (line 6)",
        "- Unrecognized setting(s) in the config file: 'editor' — these will be ignored (line 48)",
        '- No shell profile is left. Zelto looks for your shells again.',
      ].join('\n'),
    );
    // the refused profiles leave the detected shells to this run
    assert.equal((await font(page)).size, 15);
  });

  test('the whole report can be read in the notification overview', async () => {
    await page.click('app-side-menu .rail-button[aria-label="Notification"]');
    const body = page.locator('app-notification-side .card .body', { hasText: 'Config' }).first();
    await body.waitFor();
    await body.hover();
    await page.mouse.wheel(0, 400);
    await until('the end of the report in view', () =>
      body.evaluate((e) => e.scrollTop + e.clientHeight >= e.scrollHeight - 1 || undefined),
    );
    await page.click('app-side-menu .rail-button[aria-label="Notification"]');
  });

  test('a live reload leaves the file as it was written', async () => {
    const edited = own.replace('font.size = 15', 'font.size = 16');
    writeFileSync(file, edited);
    await untilFontSize(page, 16);
    assert.equal(readFileSync(file, 'utf8'), edited);
  });

  test('a change in the settings panel changes its line alone', async () => {
    const before = readFileSync(file, 'utf8');
    await page.locator('app-terminal').click();
    await page.keyboard.press('Control+Comma');
    await page.locator('app-settings-panel input.search').fill('font.size');
    const field = page.locator('app-settings-panel .row[data-key="font.size"] input[type="number"]');
    await field.fill('17');
    await field.press('Enter');
    await untilFontSize(page, 17);
    assert.deepEqual(lineDiff(before, readFileSync(file, 'utf8')), {
      removed: ['font.size = 16'],
      added: ['font.size = 17'],
    });
  });

  test('a save is announced once: the watch that sees the write reads nothing new', async () => {
    const loaded = async () => (await hook(page)).notifications.filter((n) => n.body === 'Config loaded').length;
    const overrideCalls = async () =>
      (await invokes(page)).filter((i) => i.cmd === 'get_cli_config_set_overrides').length;
    const [shown, asked] = [await loaded(), await overrideCalls()];
    const field = page.locator('app-settings-panel .row[data-key="font.size"] input[type="number"]');
    await field.fill('18');
    await field.press('Enter');
    await untilFontSize(page, 18);
    // the write's read, then the watch's once the file settled
    await until('the read after the watch', async () => ((await overrideCalls()) >= asked + 2 ? true : undefined));
    await sleep(500);
    assert.equal(await loaded(), shown + 1);
  });
});

describe('a default shell named without profiles', () => {
  const app = new ZeltoApp('zelto-config-default-');
  after(() => app.stop());

  test('stays the default, the terminal is bash, and the file only gains the profiles', async () => {
    const own = '# only my default\nshell.default = bash\n\nfont.size = 13\n';
    app.start({ settings: own });
    const page = await openWindow(app);
    const spawn = (await invokes(page)).find((i) => i.cmd === 'pty_spawn');
    assert.equal(spawn?.profile?.shell_type, 'Bash');
    const [capabilities] = await until('the capabilities of the shell', async () =>
      (await caps(page)).length ? caps(page) : undefined,
    );
    assert.equal(field(capabilities!, 'shell'), 'bash');
    const { removed, added } = lineDiff(own, readFileSync(join(app.dataDir, 'zelto.config'), 'utf8'));
    assert.deepEqual(removed, []);
    assert.ok(
      added.includes('shell.order = [zsh,bash]') && added.includes('shell.profiles.bash.shell_type = Bash'),
      added.join('\n'),
    );
    assert.ok(!added.some((l) => l.startsWith('shell.default')), added.join('\n'));
  });
});

describe('the welcome while a settings file appears', () => {
  const app = new ZeltoApp('zelto-config-welcome-');
  after(() => app.stop());

  test('its answers go into the file as lines of their own', async () => {
    app.start({ firstStart: true });
    const url = new URL(await app.windowUrl());
    url.search = 'zelto-test-hooks';
    const page = await (await app.browser()).newPage();
    await page.goto(url.toString());
    await page.getByRole('heading', { name: 'Welcome to Zelto' }).waitFor({ timeout: 30000 });
    const own = '# written in an editor meanwhile\nfont.size = 13\n\n# the end\n';
    writeFileSync(join(app.dataDir, 'zelto.config'), own);
    for (const step of ['Next', 'Next', 'Next']) await page.getByRole('button', { name: step, exact: true }).click();
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
    const { removed, added } = lineDiff(own, readFileSync(join(app.dataDir, 'zelto.config'), 'utf8'));
    assert.deepEqual(removed, []);
    assert.ok(added.includes('general.update_check = true') && added.includes('shell.default = zsh'), added.join('\n'));
    assert.equal((await font(page)).size, 13);
  });
});
