// The settings panel and the agents' settings tools in the real application with a real bash:
// Ctrl+, opens the panel; a search lists its sections with counts; a refused value leaves the file
// alone, a good one writes one line that the terminal follows, and the reset removes it;
// `action run open_settings <key>` opens the key's section. Over `zelto mcp` with the MCP client
// SDK: change_setting writes the file, a value with a line break is refused, get_state from outside
// a terminal marks no pane as own, and read_settings finds the cursor colour.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { until } from './app_fixture';
import { ZeltoApp } from './zelto_app';

type ClientModule = typeof import('../node_modules/@modelcontextprotocol/sdk/dist/cjs/client/index.js');
type StdioModule = typeof import('../node_modules/@modelcontextprotocol/sdk/dist/cjs/client/stdio.js');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js') as ClientModule;
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js') as StdioModule;

const SETTINGS = 'shell.default = bash\nshell.profiles.bash.path = /bin/bash\nshell.profiles.bash.shell_type = Bash\n';

function appEnv(app: ZeltoApp): Record<string, string> {
  return {
    HOME: app.home,
    PATH: '/usr/bin:/bin',
    ZELTO_WINDOW_BACKEND: 'browser',
    ZELTO_BROWSER_URLS: app.urlsFile,
    XDG_RUNTIME_DIR: join(app.home, 'run'),
    XDG_CONFIG_HOME: join(app.home, 'config'),
    XDG_STATE_HOME: join(app.home, 'state'),
    XDG_DATA_HOME: join(app.home, 'data'),
  };
}

/** What a second start printed. */
function secondStart(app: ZeltoApp, args: string[]): Promise<string> {
  return new Promise((resolve) =>
    execFile(process.env['ZELTO_EXE']!, args, { env: appEnv(app), timeout: 15000 }, (_e, out, err) =>
      resolve(`${out}${err}`),
    ),
  );
}

const fontSize = (page: Page): Promise<number> =>
  page.evaluate(() => {
    type Term = { options: { fontSize: number } };
    return (document.querySelector('app-terminal') as unknown as { zeltoTerminal: Term }).zeltoTerminal.options
      .fontSize;
  });

const sectionButtons = (page: Page): Promise<string[]> =>
  page.evaluate(() =>
    Array.from(document.querySelectorAll('app-settings-panel .section')).map(
      (b) => `${b.querySelector('.section-title')?.textContent ?? ''} ${b.querySelector('.count')?.textContent ?? ''}`,
    ),
  );

describe('the settings panel', () => {
  const app = new ZeltoApp('zelto-settings-');
  let page: Page;
  const file = () => readFileSync(join(app.dataDir, 'zelto.config'), 'utf8');
  const row = (key: string) => page.locator(`app-settings-panel .row[data-key="${key}"]`);

  before(async () => {
    app.start({ settings: SETTINGS });
    page = await (await app.browser()).newPage({ viewport: { width: 1400, height: 900 } });
    await page.goto(await app.windowUrl());
    await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
  });
  after(async () => {
    await app.stop();
  });

  test('Ctrl+, opens the panel and "opacity" lists three sections with counts', async () => {
    await page.locator('app-terminal').click();
    await page.keyboard.press('Control+Comma');
    await page.waitForSelector('app-settings-panel .row', { timeout: 15000 });
    await page.locator('app-settings-panel input.search').fill('opacity');
    const sections = await until('three sections', async () => {
      const s = await sectionButtons(page);
      return s.length === 3 && s;
    });
    assert.deepEqual(sections, ['Background image 1', 'Menu 1', 'Terminal 1']);
    const headings = await page.locator('app-settings-panel .group.level-0').allTextContents();
    assert.deepEqual(
      headings.map((h) => h.trim()),
      ['Background image', 'Menu', 'Terminal'],
    );
  });

  test('refused font sizes leave the file alone; 16 writes one line the terminal follows; the reset removes it', async () => {
    await page.locator('app-settings-panel input.search').fill('font.size');
    const before = file();
    const field = row('font.size').locator('input[type="number"]');
    await field.fill('5.5');
    await field.press('Enter');
    await until(
      'the parse error',
      async () => (await row('font.size').locator('.error').textContent()) === 'A whole number',
    );
    assert.equal(file(), before);
    // a whole number out of range reaches the configuration service, which refuses it
    await field.fill('0');
    await field.press('Enter');
    await until('the refusal', async () =>
      /Font size must be at least 1/.test((await row('font.size').locator('.error').textContent()) ?? ''),
    );
    assert.equal(file(), before);

    const size = await fontSize(page);
    assert.notEqual(size, 16);
    await field.fill('16');
    await field.press('Enter');
    await until('the line in the file', async () => file().split('\n').includes('font.size = 16'));
    await until('the terminal font at 16', async () => (await fontSize(page)) === 16);
    assert.equal(await row('font.size').locator('.error').count(), 0);

    await row('font.size').locator('button.reset').click();
    await until('the line removed', async () => !file().includes('font.size'));
    await until('the terminal font back', async () => (await fontSize(page)) === size);
  });

  test('open_settings with a key opens its section with an empty search', async () => {
    // the command line takes the action's arguments after its name
    const said = await secondStart(app, ['action', 'run', 'open_settings', 'feature.git']);
    await until(
      `the Feature section (the command said ${JSON.stringify(said)})`,
      async () =>
        (await page.locator('app-settings-panel').getAttribute('data-active-section')) === 'Feature' &&
        (await page.locator('app-settings-panel h2.section-heading').textContent()) === 'Feature',
    );
    assert.equal(await page.locator('app-settings-panel input.search').inputValue(), '');
    assert.ok(await row('feature.git.mode').isVisible());
  });

  test("picking a theme writes it, and the colour rows show the theme's values as defaults", async () => {
    await secondStart(app, ['action', 'run', 'open_settings', 'color.background']);
    await until(
      'the Color section',
      async () => (await page.locator('app-settings-panel').getAttribute('data-active-section')) === 'Color',
    );
    await page.locator('app-settings-panel app-theme-picker [data-theme="paper"]').click();
    await until('the theme line', async () => file().split('\n').includes('color.theme = paper'));
    await until(
      'the paper background as default',
      async () => (await row('color.background').locator('.default code').textContent()) === 'f5f1e8',
    );
  });

  test('a narrow panel offers the sections as a drop-down', async () => {
    await page.setViewportSize({ width: 700, height: 900 });
    await page.evaluate(() => {
      const panel = document.querySelector('app-settings-panel') as HTMLElement;
      panel.style.width = '400px';
    });
    const select = page.locator('app-settings-panel select.section-select');
    await select.waitFor();
    await select.selectOption('Cursor');
    await until(
      'the Cursor section',
      async () => (await page.locator('app-settings-panel h2.section-heading').textContent()) === 'Cursor',
    );
    await page.setViewportSize({ width: 1400, height: 900 });
  });

  test('the MCP tools answer from the window', async () => {
    const client = new Client({ name: 'zelto-e2e', version: '1.0.0' });
    const transport = new StdioClientTransport({ command: process.env['ZELTO_EXE']!, args: ['mcp'], env: appEnv(app) });
    await client.connect(transport);
    try {
      const call = async (name: string, args: Record<string, unknown>) => {
        const r = (await client.callTool({ name, arguments: args })) as {
          content: { text: string }[];
          isError?: boolean;
        };
        return { text: r.content[0]!.text, isError: r.isError === true };
      };
      const changed = await call('change_setting', { key: 'font.size', value: 16 });
      assert.deepEqual(JSON.parse(changed.text), { changed: 'font.size', value: '16' });
      await until('the line in the file', async () => file().split('\n').includes('font.size = 16'));

      const withBreak = await call('change_setting', { key: 'font.family', value: '12\nfont.family = x' });
      assert.equal(withBreak.isError, true);
      assert.match(withBreak.text, /font\.family/);
      assert.ok(!file().includes('font.family'));

      const state = JSON.parse((await call('get_state', {})).text) as {
        workspaces: { tabs?: { panes: object[] }[] }[];
      };
      const panes = state.workspaces.flatMap((w) => w.tabs ?? []).flatMap((t) => t.panes);
      assert.ok(panes.length > 0);
      assert.ok(panes.every((p) => !('own' in p)));

      const read = JSON.parse((await call('read_settings', { query: 'cursor color' })).text) as {
        settings: { key: string }[];
      };
      assert.ok(read.settings.some((s) => s.key === 'cursor.color'));
    } finally {
      await client.close();
    }
  });
});
