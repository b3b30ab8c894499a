// The agents' MCP block in chromium, on the test page's "?agents" view with fake agent programs:
// hidden with no agent installed; an entry per installed agent with its state; adding and removing
// through the agent's own commands; a program that does not answer offers to ask again.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import type { Server } from 'node:http';
import { AddressInfo } from 'node:net';
import { Browser, Page, chromium } from 'playwright-core';
import { CHROMIUM_FLAGS } from './zelto_app';
import { serve } from './static_server';

interface Fake {
  installed: string[];
  registered: string[];
  silent: string[];
  ran: string[];
}

describe('the agents MCP block in chromium', () => {
  let server: Server;
  let browser: Browser;
  let base: string;

  before(async () => {
    const dir = process.env['ZELTO_GALLERY_DIR'];
    if (!dir) throw new Error('ZELTO_GALLERY_DIR is not set');
    server = await serve(dir);
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/?agents`;
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
  });

  after(async () => {
    await browser?.close();
    await new Promise((r) => server?.close(r));
  });

  async function page(fake: Partial<Fake>): Promise<Page> {
    const p = await browser.newPage({ viewport: { width: 700, height: 400 } });
    await p.goto(base);
    await p.waitForSelector('#show');
    await p.evaluate((f) => Object.assign((window as unknown as { agents: Fake }).agents, f), fake);
    await p.click('#show');
    return p;
  }
  const ran = (p: Page) => p.evaluate(() => (window as unknown as { agents: Fake }).agents.ran);

  test('is hidden when no agent program is installed', async () => {
    const p = await page({});
    await p.waitForFunction(() => (window as unknown as { agents: Fake }).agents.ran.length === 2);
    await p.waitForTimeout(200);
    assert.equal(await p.locator('app-agent-mcp-settings app-settings-entries').count(), 0);
    await p.close();
  });

  test('adds Zelto to an agent and removes it again', async () => {
    const p = await page({ installed: ['claude'] });
    await p.getByText('Let agents work Zelto').waitFor();
    assert.equal(await p.getByText('An agent can then open tabs, switch workspaces and change settings.').count(), 1);
    await p.getByRole('button', { name: 'Add Zelto to Claude Code' }).click();
    await p.getByRole('button', { name: 'Remove Zelto from Claude Code' }).waitFor();
    assert.ok((await ran(p)).includes('claude mcp add --scope user zelto -- /opt/zelto/bin/zelto mcp'));
    await p.getByRole('button', { name: 'Remove Zelto from Claude Code' }).click();
    await p.getByRole('button', { name: 'Add Zelto to Claude Code' }).waitFor();
    assert.ok((await ran(p)).includes('claude mcp remove zelto'));
    assert.equal(await p.locator('app-agent-mcp-settings .entry').count(), 1);
    await p.close();
  });

  test('an agent that does not answer shows why and can be asked again', async () => {
    const p = await page({ installed: ['codex'], silent: ['codex'] });
    await p.getByText('Codex did not answer.').waitFor();
    await p.evaluate(() => {
      const a = (window as unknown as { agents: Fake }).agents;
      a.silent = [];
      a.registered = ['codex'];
    });
    await p.getByRole('button', { name: 'Ask Codex again' }).click();
    await p.getByRole('button', { name: 'Remove Zelto from Codex' }).waitFor();
    assert.equal(await p.getByText('Codex did not answer.').count(), 0);
    await p.close();
  });
});
